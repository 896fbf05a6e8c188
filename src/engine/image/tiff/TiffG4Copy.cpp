#include "image/tiff/TiffG4Copy.h"

#include "image/LosslessEncoder.h"
#include "image/tiff/TiffCopyFile.h"

#include <tiffio.h>

#include <algorithm>
#include <new>
#include <vector>

namespace pagrim::image {

namespace {

// One page's facts, from its tags.
struct Bilevel {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t compression = 0;
    std::uint16_t photometric = 0;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    std::uint32_t t6 = 0;
};

// Whether the current page is one of black and white pixels this reader takes.
bool ReadBilevel(TIFF* tif, const DecodeLimits& limits, Bilevel& b)
{
    std::uint16_t bits = 1, samples = 1, orientation = ORIENTATION_TOPLEFT;
    if (TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &b.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &b.height) ||
        !TIFFGetField(tif, TIFFTAG_COMPRESSION, &b.compression) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &b.photometric))
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &b.fillOrder);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (b.compression == COMPRESSION_CCITTFAX4)
        TIFFGetField(tif, TIFFTAG_T6OPTIONS, &b.t6);
    return bits == 1 && samples == 1 &&
           (b.photometric == PHOTOMETRIC_MINISWHITE || b.photometric == PHOTOMETRIC_MINISBLACK) &&
           orientation == ORIENTATION_TOPLEFT && b.width > 0 && b.height > 0 && b.width <= 65535 &&
           b.height <= 65535 && static_cast<std::uint64_t>(b.width) * b.height <= limits.maxPixelsPerFrame;
}

// A page of one Group 4 strip that PDF readers take as it is: uncompressed runs (T6Options bit
// 1) are a TIFF extension they need not know.
bool CopiesAsItIs(TIFF* tif, const Bilevel& b, std::uint64_t fileSize, ImageStream& stream)
{
    if (b.compression != COMPRESSION_CCITTFAX4 || b.fillOrder != FILLORDER_MSB2LSB ||
        (b.t6 & GROUP4OPT_UNCOMPRESSED) || TIFFNumberOfStrips(tif) != 1)
        return false;
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts || counts[0] == 0 ||
        offsets[0] + counts[0] > fileSize)
        return false;
    stream.offset = offsets[0];
    stream.length = counts[0];
    return true;
}

// Whether the page's one strip decodes to its every row without a complaint from libtiff: a
// damaged code would otherwise be copied and drawn as a blank or black page, where the decoder
// refuses the file. Row by row, one packed row in memory.
bool StripDecodes(TIFF* tif, const Bilevel& b, bool& complained)
{
    const tmsize_t rowBytes = TIFFScanlineSize(tif);
    if (rowBytes <= 0 || static_cast<std::uint64_t>(rowBytes) != (static_cast<std::uint64_t>(b.width) + 7) / 8)
        return false;
    std::vector<std::uint8_t> row;
    try {
        row.resize(static_cast<std::size_t>(rowBytes));
    } catch (const std::bad_alloc&) {
        return false;
    }
    complained = false;
    for (std::uint32_t y = 0; y < b.height; ++y)
        if (TIFFReadScanline(tif, row.data(), y, 0) != 1 || complained)
            return false;
    return true;
}

// The page's strips as packed rows, decoded by libtiff (no 8-bit pixels are made), then encoded
// as one Group 4 stream into `streamPath`. False when libtiff complained while reading them
// (`complained`, set by the handlers) or the stream could not be written. A profile is left to
// the decoder, which converts the page's colours by it.
bool EncodeStrips(TIFF* tif, const Bilevel& b, bool& complained, const std::string& streamPath,
                  ImageStream& stream)
{
    std::uint32_t profileSize = 0;
    void* profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &profileSize, &profile))
        return false;
    std::uint32_t rowsPerStrip = b.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, b.height);
    const std::uint32_t strips = (b.height - 1) / rowsPerStrip + 1;
    const std::size_t rowBytes = (static_cast<std::size_t>(b.width) + 7) / 8;
    if (TIFFScanlineSize64(tif) != rowBytes || TIFFNumberOfStrips(tif) < strips)
        return false;
    std::vector<std::uint8_t> rows;
    try {
        rows.resize(rowBytes * b.height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // What libtiff said about the tags is no concern here; about the pixels, it is.
    complained = false;
    for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint32_t y = s * rowsPerStrip;
        const tmsize_t want = static_cast<tmsize_t>(std::min(rowsPerStrip, b.height - y) * rowBytes);
        if (TIFFReadEncodedStrip(tif, s, rows.data() + y * rowBytes, want) != want || complained)
            return false;
    }
    std::string error;
    return WriteGroup4Stream(rows.data(), static_cast<int>(b.width), static_cast<int>(b.height), streamPath,
                             stream, error);
}

} // namespace

TiffG4Copy ReadTiffG4ForCopy(const std::string& path, int frame, const DecodeLimits& limits,
                             const std::string& streamPath, ImageStream& stream, int& frameCount)
{
    bool complained = false;
    std::uint64_t fileSize = 0;
    const TiffHandle tif = OpenTiffForCopy(path, frame, limits, complained, fileSize, frameCount);
    if (!tif)
        return TiffG4Copy::Decode;
    Bilevel b;
    if (!ReadBilevel(tif.get(), limits, b))
        return TiffG4Copy::Decode;
    ImageStream s;
    TiffG4Copy answer = TiffG4Copy::Copy;
    if (CopiesAsItIs(tif.get(), b, fileSize, s)) {
        if (!StripDecodes(tif.get(), b, complained))
            return TiffG4Copy::Decode; // the decoder's verdict, and its reason, stand
        s.filter = ImageStream::Filter::CcittG4;
        s.path = path;
        s.width = static_cast<int>(b.width);
        s.height = static_cast<int>(b.height);
        s.components = 1;
        s.bitsPerComponent = 1;
    } else if (EncodeStrips(tif.get(), b, complained, streamPath, s)) {
        answer = TiffG4Copy::Encoded;
    } else {
        return TiffG4Copy::Decode;
    }
    // The code's "white" runs are 0 bits; where 0 is black those are the black pixels.
    s.blackIs1 = b.photometric == PHOTOMETRIC_MINISBLACK;
    s.resolution = TiffStatedResolution(tif.get());
    stream = std::move(s);
    return answer;
}

} // namespace pagrim::image
