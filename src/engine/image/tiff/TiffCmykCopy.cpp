/*
 * Copies one CMYK page of a TIFF into a compressed stream file, keeping its four inks as stored
 * instead of turning them into RGB. The page's tags are checked first, then its strips are read
 * into memory and brought to one layout, chunky and big-endian, which is written out; the colour
 * profile, orientation and resolution are added last. A page that fails a check or a read gives
 * `TiffCmykCopy::Decode`, and the caller's `stream` is assigned only once everything has worked.
 */
#include "image/tiff/TiffCmykCopy.h"

#include "image/Buffers.h"
#include "image/ColourTransform.h"
#include "image/LosslessEncoder.h"
#include "image/tiff/TiffCopyFile.h"
#include "image/tiff/TiffSamples.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace pagrim::image {

namespace {

// One page's facts, from its tags.
struct CmykPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 8;
    bool planar = false;
    int orientation = 1;
};

// False means the page can't be copied as it stands; `p` may be partly filled by then.
bool ReadCmykPage(TIFF* tif, const DecodeLimits& limits, std::uint64_t fileSize, CmykPage& p)
{
    std::uint16_t photometric = 0, samples = 1, format = SAMPLEFORMAT_UINT, inkset = INKSET_CMYK;
    std::uint16_t planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT, compression = 0;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    // Width and height have no default, so a page without them is refused. So is one with extra
    // samples, since the rows are built for exactly four a pixel.
    if (TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_SEPARATED ||
        TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes))
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    p.planar = planar == PLANARCONFIG_SEPARATE;
    p.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    // A page whose samples could not come out of the whole file is left to the decoder, which
    // refuses it before allocating.
    const std::uint64_t ratio = TiffMaxExpansion(compression);
    // A ratio of 0 sets no bound. With a ratio of 1, a 1000 x 1000 page of 8-bit samples needs
    // 4,000,000 bytes, so the file must hold at least 3,995,904. Depths below 8 bits make the
    // product 0 and are refused by the return below.
    if (ratio && static_cast<std::uint64_t>(p.width) * p.height * samples * (p.bits / 8) > fileSize * ratio + 4096)
        return false;
    // Old-style JPEG pages come only through libtiff's RGBA interface, as the decoder reads them.
    return samples == 4 && inkset == INKSET_CMYK && format == SAMPLEFORMAT_UINT && (p.bits == 8 || p.bits == 16) &&
           compression != COMPRESSION_OJPEG && p.width > 0 && p.height > 0 && p.width <= 65535 &&
           p.height <= 65535 && static_cast<std::uint64_t>(p.width) * p.height <= limits.maxPixelsPerFrame;
}

// The page's samples as chunky rows of four samples a pixel (16-bit ones big-endian), read by
// libtiff strip by strip. False when libtiff complained while reading them or the page's layout
// is not what its tags say.
bool ReadSamples(TIFF* tif, const CmykPage& p, const DecodeLimits& limits, bool& complained,
                 std::vector<std::uint8_t>& rows)
{
    const std::size_t bytes = p.bits / 8;
    const int planes = p.planar ? 4 : 1;
    // A planar row holds one ink: 100 pixels of 16 bits take 200 bytes there, 800 when chunky.
    const std::size_t planeRowBytes = static_cast<std::size_t>(p.width) * bytes * (p.planar ? 1 : 4);
    const std::size_t planeBytes = planeRowBytes * p.height;
    std::uint32_t rowsPerStrip = p.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // Without the tag libtiff's default is a huge number, which becomes one strip of the whole
    // height. The lower bound keeps the division below from dividing by zero.
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, p.height);
    const std::uint32_t stripsPerPlane = (p.height - 1) / rowsPerStrip + 1;
    // Strips are placed by offsets computed from `planeRowBytes`, so libtiff's own row size must
    // agree with it exactly.
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != planeRowBytes ||
        TIFFNumberOfStrips(tif) < static_cast<std::uint64_t>(stripsPerPlane) * planes)
        return false;
    // The samples, then (planar pages) the chunky rows made of them, then the encoder's copy.
    if (planeBytes * planes * (p.planar ? 3 : 2) > limits.maxDecodedBytes)
        return false;
    std::vector<std::uint8_t> raw;
    if (!ResizeNoThrow(raw, planeBytes * planes))
        return false;
    // Complaints from opening the file or reading its tags don't count against the samples.
    complained = false;
    for (int plane = 0; plane < planes; ++plane)
        for (std::uint32_t s = 0; s < stripsPerPlane; ++s) {
            const std::uint32_t y = s * rowsPerStrip;
            // The last strip may be shorter: with 100 rows in strips of 32, the fourth starts at
            // row 96 and has 4.
            const tmsize_t want = static_cast<tmsize_t>(std::min(rowsPerStrip, p.height - y) * planeRowBytes);
            // Planar strips are numbered plane after plane: with 4 a plane, strip 1 of plane 2 is
            // number 9. `complained` is tested after the read, so a full-length strip is still
            // refused if libtiff objected to it.
            if (TIFFReadEncodedStrip(tif, static_cast<std::uint32_t>(plane) * stripsPerPlane + s,
                                     raw.data() + plane * planeBytes + y * planeRowBytes, want) != want ||
                complained)
                return false;
        }
    if (p.planar) {
        std::vector<std::uint8_t> chunky;
        if (!ResizeNoThrow(chunky, raw.size()))
            return false;
        const std::size_t pixels = static_cast<std::size_t>(p.width) * p.height;
        // For 16-bit samples, pixel 5 of plane 2 moves from byte 10 of its plane to byte 44 of the
        // chunky rows.
        for (int plane = 0; plane < 4; ++plane)
            for (std::size_t i = 0; i < pixels; ++i)
                std::memcpy(chunky.data() + (i * 4 + static_cast<std::size_t>(plane)) * bytes,
                            raw.data() + static_cast<std::size_t>(plane) * planeBytes + i * bytes, bytes);
        raw.swap(chunky);
    }
    if (bytes == 2) {
        // libtiff hands 16-bit samples over in the host's order.
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
            // Shifting the value rather than swapping bytes gives the same result on any host:
            // 0x1234 is stored as 12 34.
            std::uint16_t v;
            std::memcpy(&v, raw.data() + i, 2);
            raw[i] = static_cast<std::uint8_t>(v >> 8);
            raw[i + 1] = static_cast<std::uint8_t>(v);
        }
    }
    rows.swap(raw);
    return true;
}

} // namespace

TiffCmykCopy ReadTiffCmykForCopy(const std::string& path, int frame, const DecodeLimits& limits,
                                 const std::string& streamPath, ImageStream& stream, int& frameCount)
{
    bool complained = false;
    std::uint64_t fileSize = 0;
    const TiffHandle tif = OpenTiffForCopy(path, frame, limits, complained, fileSize, frameCount);
    CmykPage p;
    if (!tif || !ReadCmykPage(tif.get(), limits, fileSize, p))
        return TiffCmykCopy::Decode;
    std::vector<std::uint8_t> rows;
    if (!ReadSamples(tif.get(), p, limits, complained, rows))
        return TiffCmykCopy::Decode;
    ImageStream s;
    s.path = streamPath;
    s.width = static_cast<int>(p.width);
    s.height = static_cast<int>(p.height);
    std::string error;
    try {
        // A failed write, or memory running out during it, removes whatever was left at
        // `streamPath`.
        if (!WriteFlateSamples(rows.data(), static_cast<std::size_t>(p.width) * 4 * (p.bits / 8),
                               s.width, s.height, 4, p.bits, streamPath, s, error)) {
            ::unlink(streamPath.c_str());
            return TiffCmykCopy::Decode;
        }
    } catch (const std::bad_alloc&) {
        ::unlink(streamPath.c_str());
        return TiffCmykCopy::Decode;
    }
    std::uint32_t profileSize = 0;
    void* profile = nullptr;
    // The profile's bytes belong to libtiff, so they are copied while the file is still open.
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile) {
        const auto* bytes = static_cast<const std::uint8_t*>(profile);
        // Only a four-channel profile can describe these samples; without one the copy goes on
        // with no profile.
        if (EmbeddableIccChannels(bytes, profileSize) == 4)
            s.iccProfile.assign(bytes, bytes + profileSize);
    }
    // The rows stay in stored order; the orientation is passed on, not applied.
    s.orientation = p.orientation;
    s.resolution = TiffStatedResolution(tif.get());
    stream = std::move(s);
    return TiffCmykCopy::Encoded;
}

} // namespace pagrim::image
