#include "image/tiff/TiffG4Copy.h"

#include <tiffio.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace pagrim::image {

namespace {

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

bool LooksLikeTiff(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char m[4] = {};
    const bool read = std::fread(m, 1, 4, f) == 4;
    std::fclose(f);
    return read && ((m[0] == 'I' && m[1] == 'I' && m[2] == 42 && m[3] == 0) ||
                    (m[0] == 'M' && m[1] == 'M' && m[2] == 0 && m[3] == 42));
}

} // namespace

bool ReadTiffG4ForCopy(const std::string& path, int frame, const DecodeLimits& limits,
                       ImageStream& stream, int& frameCount)
{
    if (frame < 0 || !LooksLikeTiff(path))
        return false;
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > limits.maxFileBytes)
        return false;
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "rm"));
    if (!tif)
        return false;
    if (frame == 0) {
        const tdir_t pages = TIFFNumberOfDirectories(tif.get());
        if (pages == 0 || pages > limits.maxFrames)
            return false;
        frameCount = static_cast<int>(pages);
    }
    if (!TIFFSetDirectory(tif.get(), static_cast<tdir_t>(frame)) || TIFFIsTiled(tif.get()))
        return false;
    std::uint32_t width = 0, height = 0;
    std::uint16_t compression = 0, bits = 1, samples = 1, photometric = 0, fillOrder = FILLORDER_MSB2LSB,
                  orientation = ORIENTATION_TOPLEFT;
    std::uint32_t t6 = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) ||
        !TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression) ||
        !TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    if (compression != COMPRESSION_CCITTFAX4 || bits != 1 || samples != 1 ||
        (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK) ||
        fillOrder != FILLORDER_MSB2LSB || orientation != ORIENTATION_TOPLEFT || width == 0 ||
        height == 0 || width > 65535 || height > 65535 ||
        static_cast<std::uint64_t>(width) * height > limits.maxPixelsPerFrame ||
        TIFFNumberOfStrips(tif.get()) != 1)
        return false;
    // Uncompressed runs (T6Options bit 1) are a TIFF extension that PDF readers need not know.
    if (TIFFGetField(tif.get(), TIFFTAG_T6OPTIONS, &t6) && (t6 & GROUP4OPT_UNCOMPRESSED))
        return false;
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    if (!TIFFGetField(tif.get(), TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts ||
        counts[0] == 0 || offsets[0] + counts[0] > static_cast<std::uint64_t>(st.st_size))
        return false;
    stream = ImageStream{};
    stream.filter = ImageStream::Filter::CcittG4;
    stream.path = path;
    stream.offset = offsets[0];
    stream.length = counts[0];
    stream.width = static_cast<int>(width);
    stream.height = static_cast<int>(height);
    stream.components = 1;
    stream.bitsPerComponent = 1;
    // The code's "white" runs are 0 bits; where 0 is black those are the black pixels.
    stream.blackIs1 = photometric == PHOTOMETRIC_MINISBLACK;
    // The page's stated resolution, as the decoder reads it (aspect-ratio-only units state none).
    float xRes = 0;
    float yRes = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xRes) &&
        TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &yRes)) {
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
        if (unit == RESUNIT_INCH)
            stream.resolution = ResolutionPerInch(xRes, yRes);
        else if (unit == RESUNIT_CENTIMETER)
            stream.resolution = ResolutionPerCm(xRes, yRes);
    }
    return true;
}

} // namespace pagrim::image
