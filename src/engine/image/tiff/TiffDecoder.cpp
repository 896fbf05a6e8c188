// TIFF through libtiff. Every page of the top-level IFD chain is a frame (SubIFDs and EXIF IFDs
// are not pages); a frame is reached with TIFFSetDirectory, so earlier pages are never decoded.
//
// Three ways in, cheapest first:
//  - 8-bit grey or RGB strips: decoded by libtiff straight into the frame's rows.
//  - Any other grey, palette, RGB or CMYK page of 1..32-bit integer or 16/32/64-bit float
//    samples, chunky or planar, strips or tiles: the page's samples are decoded whole, then
//    scaled to 8 bits row by row. Integer samples scale by their full range (signed ones offset
//    by half of it): 16 bits and more keep their top 8 bits, fewer are scaled and rounded.
//    Keeping the source, grey and RGB samples of 9 to 16 bits are kept at 16 bits instead,
//    scaled by their depth the same way.
//    Floating-point samples run from 0 to 1, or from SMinSampleValue to SMaxSampleValue where
//    the page states them, clamped; as ImageMagick shows them. The values a page happens to
//    use never widen or narrow that range.
//    CIE L*a*b* pages (CIELab, ICCLab, ITULab encodings) are converted to sRGB by Little CMS:
//    libtiff's own Lab conversion skips the adaptation from Lab's D50 white to sRGB's D65 and
//    uses a plain 2.4 power for sRGB's curve, which gives a warm cast and crushed shadows.
//  - Whatever else libtiff's RGBA interface knows (subsampled YCbCr, old-style JPEG, LogLuv):
//    through TIFFRGBAImageGet.
// libtiff reports through per-handle handlers; nothing reaches stderr.

#include "image/Buffers.h"
#include "image/ColourTransform.h"
#include "image/ImageDecoder.h"
#include "image/tiff/TiffSamples.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <tiffio.h>

namespace pagrim::image {
namespace {

struct MemoryFile {
    const std::uint8_t* data;
    std::uint64_t size;
    std::uint64_t pos;
    char error[256];
    bool decoding;  // the page's tags are read; what goes wrong now is about its pixels
    bool damaged;   // an error or warning while decoding pixels
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemoryFile*>(h);
    if (n <= 0 || f->pos >= f->size)
        return 0;
    const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->size - f->pos);
    std::memcpy(buf, f->data + f->pos, count);
    f->pos += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemoryFile*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = f->pos;
    else if (whence == SEEK_END)
        base = f->size;
    if (off > std::numeric_limits<std::uint64_t>::max() - base)
        return static_cast<toff_t>(-1);
    f->pos = base + off;
    return f->pos;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }

// The file is already in memory: hand it to libtiff as a mapping so raw strips are not copied.
int MapProc(thandle_t h, void** base, toff_t* size)
{
    auto* f = static_cast<MemoryFile*>(h);
    *base = const_cast<std::uint8_t*>(f->data);
    *size = f->size;
    return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* f = static_cast<MemoryFile*>(user);
    if (f && f->decoding)
        f->damaged = true;
    if (f && f->error[0] == '\0') {
        char text[200];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::snprintf(f->error, sizeof f->error, "%s%s%s", module ? module : "", module ? ": " : "", text);
    }
    return 1; // handled: libtiff's global handler (stderr) is not called
}

// Codecs warn, and go on, about data that does not fit the page (a fax line of the wrong
// length, a strip without its end code); their module is the decode function. Such a page is
// refused as damaged. Warnings from setting a codec up, or about tags, are not about the pixels.
int OnWarning(TIFF* tif, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* f = static_cast<MemoryFile*>(user);
    const bool aboutPixels = module && std::strstr(module, "Decode") && !std::strstr(module, "PreDecode")
        && !std::strstr(module, "SetupDecode");
    if (f && f->decoding && aboutPixels)
        return OnError(tif, user, module, fmt, ap);
    return 1;
}

// Messages libtiff raises where no handle exists yet go to its process-wide handlers.
void SilenceGlobalHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

std::string Reason(const MemoryFile& f, const char* fallback)
{
    return f.error[0] ? std::string(f.error) : std::string(fallback);
}

// One page's layout, read from its tags.
struct Page {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bps = 1;
    std::uint16_t spp = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    int colours = 1;        // colour samples a pixel: 1 grey/palette, 3 RGB, 4 CMYK
    int alpha = -1;         // sample index of the alpha, or -1
    bool premultiplied = false;
    // The embedded profile's conversion: CMYK converts as samples become pixels, grey and RGB
    // once the page is decoded.
    std::shared_ptr<const ColourTransform> icc;
};

// The current page's XResolution and YResolution in its ResolutionUnit (inches when absent;
// RESUNIT_NONE states an aspect ratio only).
Resolution StatedResolution(TIFF* tif)
{
    float x = 0;
    float y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y))
        return {};
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_INCH)
        return ResolutionPerInch(x, y);
    if (unit == RESUNIT_CENTIMETER)
        return ResolutionPerCm(x, y);
    return {};
}

bool ReadPage(TIFF* tif, Page& p)
{
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height))
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &p.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &p.orientation);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric))
        p.photometric = p.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (p.spp == 1)
        p.planar = PLANARCONFIG_CONTIG;
    switch (p.photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
        p.colours = 3;
        break;
    case PHOTOMETRIC_SEPARATED:
        p.colours = 4;
        break;
    default:
        p.colours = 1;
        break;
    }
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0 && extraTypes
        && p.spp > p.colours
        && (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
        p.alpha = p.colours;
        p.premultiplied = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    return true;
}

bool LabPage(const Page& p)
{
    return p.photometric == PHOTOMETRIC_CIELAB || p.photometric == PHOTOMETRIC_ICCLAB
        || p.photometric == PHOTOMETRIC_ITULAB;
}

// Whether our own sample reader handles the page (after a JPEG YCbCr page was switched to RGB).
bool RawReadable(TIFF* tif, const Page& p)
{
    if (p.compression == COMPRESSION_OJPEG || p.spp < p.colours)
        return false;
    switch (p.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
        break;
    case PHOTOMETRIC_PALETTE:
        if (p.format != SAMPLEFORMAT_UINT || p.bps > 16)
            return false;
        break;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inkset = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
        if (inkset != INKSET_CMYK)
            return false;
        break;
    }
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
        return p.format != SAMPLEFORMAT_IEEEFP && (p.bps == 8 || p.bps == 16);
    default:
        return false;
    }
    if (p.format == SAMPLEFORMAT_IEEEFP)
        return p.bps == 16 || p.bps == 32 || p.bps == 64;
    return (p.format == SAMPLEFORMAT_UINT || p.format == SAMPLEFORMAT_INT) && p.bps >= 1 && p.bps <= 32;
}

// 8- and 16-bit grey stays grey; every other depth is shown as colour.
bool GreyPage(const Page& p)
{
    return (p.photometric == PHOTOMETRIC_MINISBLACK || p.photometric == PHOTOMETRIC_MINISWHITE)
        && (p.bps == 8 || p.bps == 16);
}

// --- decoding ------------------------------------------------------------------------------

// 8-bit grey or RGB strips decoded by libtiff straight into the frame.
bool DecodeDirect(TIFF* tif, const Page& p, MemoryFile& file, FrameBuilder& out)
{
    if (!out.Begin(static_cast<int>(p.width), static_cast<int>(p.height), p.colours, GreyPage(p)))
        return false;
    std::uint32_t rowsPerStrip = p.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, p.height);
    const std::size_t rowBytes = static_cast<std::size_t>(p.width) * p.colours;
    const std::uint32_t strips = (p.height - 1) / rowsPerStrip + 1;
    if (TIFFScanlineSize64(tif) != rowBytes || TIFFNumberOfStrips(tif) < strips)
        return out.Fail("inconsistent TIFF layout");
    for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint32_t y = s * rowsPerStrip;
        const std::uint32_t rows = std::min(rowsPerStrip, p.height - y);
        const tmsize_t want = static_cast<tmsize_t>(rows * rowBytes);
        if (TIFFReadEncodedStrip(tif, s, out.Row(static_cast<int>(y)), want) != want)
            return out.Fail(Reason(file, "TIFF strip unreadable"));
    }
    if (p.photometric == PHOTOMETRIC_MINISWHITE)
        for (int y = 0; y < out.Height(); ++y)
            for (std::size_t x = 0; x < rowBytes; ++x)
                out.Row(y)[x] = static_cast<std::uint8_t>(255 - out.Row(y)[x]);
    return true;
}

// Colormap entries are 16-bit; files from some old writers hold 8-bit values in them.
bool ReadColormap(TIFF* tif, int bps, std::vector<Rgb>& palette)
{
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
        return false;
    const std::size_t n = std::size_t(1) << bps;
    if (!ResizeNoThrow(palette, n))
        return false;
    bool eightBit = true;
    for (std::size_t i = 0; i < n && eightBit; ++i)
        eightBit = r[i] < 256 && g[i] < 256 && b[i] < 256;
    const int shift = eightBit ? 0 : 8;
    for (std::size_t i = 0; i < n; ++i)
        palette[i] = Rgb{static_cast<std::uint8_t>(r[i] >> shift), static_cast<std::uint8_t>(g[i] >> shift),
                         static_cast<std::uint8_t>(b[i] >> shift)};
    return true;
}

// One L*a*b* pixel from its three raw (unsigned) samples of `bits` bits.
//  - CIELab: L* over the full unsigned range, a* and b* two's complement (1/256 steps at 16 bits).
//  - ICCLab: L* over 0..255 (8 bits) or 0..0xff00 (16), a* and b* offset by half the range.
//  - ITULab: T.42's default ranges, L* 0..100, a* -85..85, b* -75..125 over the full range.
void LabFromSamples(std::uint16_t photometric, int bits, std::uint32_t l, std::uint32_t a, std::uint32_t b,
                    double* lab)
{
    const double full = bits == 8 ? 255.0 : 65535.0;
    const double half = bits == 8 ? 128.0 : 32768.0;
    const double step = bits == 8 ? 1.0 : 256.0;
    switch (photometric) {
    case PHOTOMETRIC_ICCLAB:
        lab[0] = l * 100.0 / (bits == 8 ? 255.0 : 65280.0);
        lab[1] = (a - half) / step;
        lab[2] = (b - half) / step;
        break;
    case PHOTOMETRIC_ITULAB:
        lab[0] = l * 100.0 / full;
        lab[1] = -85.0 + a * 170.0 / full;
        lab[2] = -75.0 + b * 200.0 / full;
        break;
    default: { // CIELab
        const auto sign = [&](std::uint32_t v) { return v >= half ? double(v) - 2 * half : double(v); };
        lab[0] = l * 100.0 / full;
        lab[1] = sign(a) / step;
        lab[2] = sign(b) / step;
        break;
    }
    }
}

// The rows of an L*a*b* page, from its raw samples to sRGB.
bool ConvertLabRows(TIFF* tif, const Page& p, const std::uint8_t* raw, std::uint64_t planeBytes,
                    std::uint64_t planeRowBytes, FrameBuilder& out)
{
    float* white = nullptr;
    const bool hasWhite = TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) && white;
    const std::unique_ptr<ColourTransform> transform =
        ColourTransform::LabToSrgb(hasWhite ? white[0] : 0.0, hasWhite ? white[1] : 0.0);
    if (!transform)
        return out.Fail("cannot convert CIE L*a*b*");
    const std::uint32_t w = p.width;
    const bool separate = p.planar == PLANARCONFIG_SEPARATE;
    const int perPlane = separate ? 1 : p.spp;
    std::vector<double> lab;
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> rgba;
    if (!ResizeNoThrow(lab, std::size_t(w) * 3) || !ResizeNoThrow(rgb, std::size_t(w) * 3)
        || !ResizeNoThrow(rgba, std::size_t(w) * 4))
        return out.Fail("out of memory");
    // Sample `s` of pixel x in row y.
    const auto sample = [&](std::uint32_t y, std::uint32_t x, int s) {
        const std::uint8_t* row = raw + (separate ? s * planeBytes : 0) + y * planeRowBytes;
        const std::size_t i = separate ? x : std::size_t(x) * perPlane + s;
        return static_cast<std::uint32_t>(SampleAt(row, i, p.bps, SAMPLEFORMAT_UINT));
    };
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < w; ++x)
            LabFromSamples(p.photometric, p.bps, sample(y, x, 0), sample(y, x, 1), sample(y, x, 2), &lab[3 * x]);
        const int row = static_cast<int>(y);
        if (p.alpha < 0) {
            transform->ApplyLab(lab.data(), out.Row(row), w);
            continue;
        }
        transform->ApplyLab(lab.data(), rgb.data(), w);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::copy_n(&rgb[3 * x], 3, &rgba[4 * x]);
            rgba[4 * x + 3] = static_cast<std::uint8_t>(sample(y, x, p.alpha) >> (p.bps - 8));
        }
        out.PutRgbaRow(row, rgba.data(), p.premultiplied);
    }
    return true;
}

// Where a page's raw samples sit once decoded whole: plane after plane (one plane unless the
// page is planar), each plane row after row, packed as the file stores them.
struct SampleLayout {
    bool separate = false;  // planar: one plane a sample
    int planes = 1;
    int perPlane = 1;       // samples a pixel within one plane
    std::uint64_t planeRowBytes = 0;
    std::uint64_t planeBytes = 0;
};

SampleLayout LayoutOf(const Page& p)
{
    SampleLayout l;
    l.separate = p.planar == PLANARCONFIG_SEPARATE;
    l.planes = l.separate ? p.spp : 1;
    l.perPlane = l.separate ? 1 : p.spp;
    const std::uint64_t w = p.width;
    const std::uint64_t h = p.height;
    l.planeRowBytes = (w * l.perPlane * p.bps + 7) / 8;
    l.planeBytes = l.planeRowBytes * h;
    return l;
}

// Declares the frame: palette indices, or grey or RGB samples. `colormap` is the caller's and
// is kept until the page is decoded.
bool BeginSampleFrame(TIFF* tif, const Page& p, std::vector<Rgb>& colormap, FrameBuilder& out)
{
    const std::uint64_t w = p.width;
    const std::uint64_t h = p.height;
    if (p.photometric == PHOTOMETRIC_PALETTE) {
        if (!ReadColormap(tif, p.bps, colormap))
            return out.Fail("TIFF colormap missing");
        return out.BeginIndexed(static_cast<int>(w), static_cast<int>(h), colormap.data(),
                                static_cast<int>(colormap.size()));
    }
    return out.Begin(static_cast<int>(w), static_cast<int>(h), p.colours == 1 ? 1 : 3, GreyPage(p));
}

// A tiled page's samples into `raw` (laid out as `l` says), through one tile-sized buffer.
bool ReadTiles(TIFF* tif, const Page& p, const SampleLayout& l, std::uint8_t* raw, MemoryFile& file,
               FrameBuilder& out)
{
    const std::uint64_t w = p.width;
    const std::uint64_t h = p.height;
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const std::uint64_t tileRowBytes = TIFFTileRowSize64(tif);
    const std::uint64_t tileBytes = TIFFTileSize64(tif);
    if (tw == 0 || th == 0 || (std::uint64_t(tw) * l.perPlane * p.bps) % 8 != 0 || tileRowBytes == 0
        || tileBytes < tileRowBytes * th)
        return out.Fail("bad TIFF tiles");
    std::vector<std::uint8_t> tile;
    if (!out.Reserve(tileBytes) || !ResizeNoThrow(tile, tileBytes))
        return out.Fail("image too large to decode");
    for (int plane = 0; plane < l.planes; ++plane)
        for (std::uint32_t ty = 0; ty < h; ty += th)
            for (std::uint32_t tx = 0; tx < w; tx += tw) {
                const std::uint32_t index = TIFFComputeTile(tif, tx, ty, 0, static_cast<std::uint16_t>(plane));
                if (TIFFReadEncodedTile(tif, index, tile.data(), static_cast<tmsize_t>(tileBytes)) < 0)
                    return out.Fail(Reason(file, "TIFF tile unreadable"));
                const std::uint64_t offset = std::uint64_t(tx) * l.perPlane * p.bps / 8;
                const std::uint64_t bytes = std::min(tileRowBytes, l.planeRowBytes - offset);
                const std::uint32_t rows = std::min<std::uint32_t>(th, static_cast<std::uint32_t>(h - ty));
                for (std::uint32_t r = 0; r < rows; ++r)
                    std::memcpy(raw + plane * l.planeBytes + (ty + r) * l.planeRowBytes + offset,
                                tile.data() + r * tileRowBytes, bytes);
            }
    return true;
}

// A stripped page's samples, decoded by libtiff straight into `raw` (laid out as `l` says).
bool ReadStrips(TIFF* tif, const Page& p, const SampleLayout& l, std::uint8_t* raw, MemoryFile& file,
                FrameBuilder& out)
{
    std::uint32_t rowsPerStrip = p.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, p.height);
    const std::uint32_t stripsPerPlane = (p.height - 1) / rowsPerStrip + 1;
    if (TIFFNumberOfStrips(tif) < std::uint64_t(stripsPerPlane) * l.planes)
        return out.Fail("inconsistent TIFF layout");
    for (int plane = 0; plane < l.planes; ++plane)
        for (std::uint32_t s = 0; s < stripsPerPlane; ++s) {
            const std::uint32_t y = s * rowsPerStrip;
            const std::uint32_t rows = std::min(rowsPerStrip, p.height - y);
            const tmsize_t want = static_cast<tmsize_t>(rows * l.planeRowBytes);
            if (TIFFReadEncodedStrip(tif, plane * stripsPerPlane + s,
                                     raw + plane * l.planeBytes + y * l.planeRowBytes, want) != want)
                return out.Fail(Reason(file, "TIFF strip unreadable"));
        }
    return true;
}

// The rows of a palette page, whose samples are indices.
bool PutIndexRows(const Page& p, const SampleLayout& l, const std::uint8_t* raw, FrameBuilder& out)
{
    const std::uint64_t w = p.width;
    const std::uint64_t h = p.height;
    std::vector<std::uint16_t> indices;
    std::vector<std::uint8_t> bytes;
    if (!ResizeNoThrow(indices, w) || !ResizeNoThrow(bytes, w))
        return out.Fail("out of memory");
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = raw + y * l.planeRowBytes;
        if (p.bps == 8 && p.spp == 1) {
            out.PutIndexRow(static_cast<int>(y), row);
            continue;
        }
        if (p.bps <= 4 && (p.bps & (p.bps - 1)) == 0 && p.spp == 1) {
            UnpackBits(row, p.bps, static_cast<int>(w), bytes.data());
            out.PutIndexRow(static_cast<int>(y), bytes.data());
            continue;
        }
        for (std::uint32_t x = 0; x < w; ++x)
            indices[x] = static_cast<std::uint16_t>(SampleAt(row, std::size_t(x) * l.perPlane, p.bps, p.format));
        out.PutIndexRow16(static_cast<int>(y), indices.data());
    }
    return true;
}

// How the page's floating-point colour samples become bytes: 0..1, or the range the page states
// (SMinSampleValue, SMaxSampleValue) when it is a range. The alpha is always 0..1.
Scale ColourScale(TIFF* tif)
{
    Scale scale;
    double low = 0;
    double high = 0;
    const bool hasLow = TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &low) != 0;
    const bool hasHigh = TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &high) != 0;
    const double l = hasLow ? low : scale.low;
    const double h = hasHigh ? high : scale.high;
    if (std::isfinite(l) && std::isfinite(h) && l < h) {
        scale.low = l;
        scale.high = h;
    }
    return scale;
}

// Row y of the page as 8-bit samples, chunky (spp bytes a pixel), into `samples`. `planeRow`
// and `spare` are scratch rows of at least the page's width in bytes.
void NormaliseSampleRow(const Page& p, const SampleLayout& l, const std::uint8_t* raw, std::uint32_t y,
                        const Scale& scale, const Scale& alphaScale, std::uint8_t* samples,
                        std::uint8_t* planeRow, std::uint8_t* spare)
{
    const std::uint64_t w = p.width;
    const std::size_t rowSamples = static_cast<std::size_t>(w) * p.spp;
    const int spp = p.spp;
    if (l.separate) {
        for (int plane = 0; plane < l.planes; ++plane) {
            NormaliseRow(raw + plane * l.planeBytes + y * l.planeRowBytes, w, p.bps, p.format,
                         plane == p.alpha ? alphaScale : scale, planeRow);
            for (std::uint32_t x = 0; x < w; ++x)
                samples[std::size_t(x) * spp + plane] = planeRow[x];
        }
    } else if (p.alpha < 0 || (scale.low == alphaScale.low && scale.high == alphaScale.high)) {
        NormaliseRow(raw + y * l.planeRowBytes, rowSamples, p.bps, p.format, scale, samples);
    } else {
        // A chunky page with alpha whose colour samples have a range of their own.
        NormaliseRow(raw + y * l.planeRowBytes, rowSamples, p.bps, p.format, alphaScale, samples);
        for (std::uint32_t x = 0; x < w; ++x)
            spare[x] = samples[std::size_t(x) * spp + p.alpha];
        NormaliseRow(raw + y * l.planeRowBytes, rowSamples, p.bps, p.format, scale, samples);
        for (std::uint32_t x = 0; x < w; ++x)
            samples[std::size_t(x) * spp + p.alpha] = spare[x];
    }
}

// Row y of the frame from the page's 8-bit samples (spp bytes a pixel): grey, grey with alpha,
// or RGB or CMYK through RGBA. `pixels` is a scratch row of 4 bytes a pixel.
void PutSampleRow(const Page& p, std::uint32_t y, const std::uint8_t* samples, std::uint8_t* pixels,
                  FrameBuilder& out)
{
    const std::uint64_t w = p.width;
    const int spp = p.spp;
    const int row = static_cast<int>(y);
    const std::uint8_t* s = samples;
    const bool invert = p.photometric == PHOTOMETRIC_MINISWHITE;
    if (p.colours == 1) {
        if (p.alpha >= 0) {
            for (std::uint32_t x = 0; x < w; ++x, s += spp) {
                pixels[2 * x] = invert ? static_cast<std::uint8_t>(255 - s[0]) : s[0];
                pixels[2 * x + 1] = s[p.alpha];
            }
            out.PutGrayAlphaRow(row, pixels, p.premultiplied);
        } else {
            std::uint8_t* dst = out.Row(row);
            for (std::uint32_t x = 0; x < w; ++x, s += spp)
                dst[x] = invert ? static_cast<std::uint8_t>(255 - s[0]) : s[0];
        }
        return;
    }
    // RGB or CMYK (not inverted, 0 = no ink), to RGBA.
    for (std::uint32_t x = 0; x < w; ++x, s += spp) {
        std::uint8_t* d = pixels + 4 * x;
        if (p.colours == 4 && p.icc) {
            p.icc->Apply(s, d, 1);
        } else if (p.colours == 4) {
            const unsigned k = 255u - s[3];
            d[0] = static_cast<std::uint8_t>(((255u - s[0]) * k + 127) / 255);
            d[1] = static_cast<std::uint8_t>(((255u - s[1]) * k + 127) / 255);
            d[2] = static_cast<std::uint8_t>(((255u - s[2]) * k + 127) / 255);
        } else {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
        d[3] = p.alpha >= 0 ? s[p.alpha] : 255;
    }
    out.PutRgbaRow(row, pixels, p.premultiplied);
}

// The rows of a grey, RGB or CMYK page from its raw samples, one row at a time.
bool PutSampleRows(const Page& p, const SampleLayout& l, const std::uint8_t* raw, const Scale& scale,
                   const Scale& alphaScale, FrameBuilder& out)
{
    const std::uint64_t w = p.width;
    const std::uint64_t h = p.height;
    const std::size_t rowSamples = static_cast<std::size_t>(w) * p.spp;
    std::vector<std::uint8_t> samples;   // one row, chunky: spp bytes a pixel
    std::vector<std::uint8_t> planeRow;
    std::vector<std::uint8_t> pixels;    // one row for the frame helpers (grey+alpha or RGBA)
    if (!ResizeNoThrow(samples, rowSamples) || !ResizeNoThrow(planeRow, w) || !ResizeNoThrow(pixels, w * 4))
        return out.Fail("out of memory");
    for (std::uint32_t y = 0; y < h; ++y) {
        // `pixels` is free until the row is put, so it serves as the spare row too.
        NormaliseSampleRow(p, l, raw, y, scale, alphaScale, samples.data(), planeRow.data(), pixels.data());
        PutSampleRow(p, y, samples.data(), pixels.data(), out);
    }
    return true;
}

// Keeping the source: whether the page's samples go into the frame as 16-bit ones (grey or RGB,
// with or without alpha, of 9 to 16 bits, unsigned or signed).
bool KeepsSixteenBits(const Page& p, const FrameBuilder& out)
{
    return out.KeepSource() && p.bps > 8 && p.bps <= 16 &&
           (p.format == SAMPLEFORMAT_UINT || p.format == SAMPLEFORMAT_INT) &&
           (p.photometric == PHOTOMETRIC_MINISBLACK || p.photometric == PHOTOMETRIC_MINISWHITE ||
            p.photometric == PHOTOMETRIC_RGB);
}

// The rows of a page of 9 to 16 bits kept at 16: big-endian samples, white-is-zero grey turned
// round, associated alpha undone (the reader multiplies again as it composes).
bool PutSixteenBitRows(const Page& p, const SampleLayout& l, const std::uint8_t* raw, FrameBuilder& out)
{
    const std::size_t w = p.width;
    const int colours = p.colours == 1 ? 1 : 3;
    const int kept = colours + (p.alpha >= 0 ? 1 : 0);
    std::vector<std::uint8_t> row;
    if (!ResizeNoThrow(row, w * static_cast<std::size_t>(kept) * 2))
        return out.Fail("out of memory");
    const auto sample = [&](std::uint32_t y, std::size_t x, int s) {
        const std::uint8_t* row = l.separate ? raw + s * l.planeBytes + y * l.planeRowBytes
                                             : raw + y * l.planeRowBytes;
        const std::size_t i = l.separate ? x : x * static_cast<std::size_t>(p.spp) + static_cast<std::size_t>(s);
        return WidenSample(SampleAt(row, i, p.bps, p.format), p.bps, p.format);
    };
    for (std::uint32_t y = 0; y < p.height; ++y) {
        std::uint8_t* d = p.alpha >= 0 ? row.data() : out.Row(static_cast<int>(y));
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t a = p.alpha >= 0 ? sample(y, x, p.alpha) : 65535u;
            for (int c = 0; c < kept; ++c) {
                std::uint32_t v = c == colours ? a : sample(y, x, c);
                if (c < colours && p.photometric == PHOTOMETRIC_MINISWHITE)
                    v = 65535u - v;
                if (c < colours && p.premultiplied)
                    v = a == 0 ? 0 : std::min<std::uint32_t>(65535u, (v * 65535u + a / 2) / a);
                std::uint8_t* q = d + (x * static_cast<std::size_t>(kept) + static_cast<std::size_t>(c)) * 2;
                q[0] = static_cast<std::uint8_t>(v >> 8);
                q[1] = static_cast<std::uint8_t>(v);
            }
        }
        if (p.alpha >= 0)
            out.PutAlphaRow16(static_cast<int>(y), row.data());
    }
    return true;
}

// Every other page our reader handles: samples decoded whole, then converted row by row.
bool DecodeSamples(TIFF* tif, const Page& p, MemoryFile& file, FrameBuilder& out)
{
    const SampleLayout layout = LayoutOf(p);
    if (TIFFScanlineSize64(tif) != layout.planeRowBytes)
        return out.Fail("inconsistent TIFF layout");
    std::vector<Rgb> colormap;
    const bool sixteen = KeepsSixteenBits(p, out);
    const bool started = sixteen ? out.Begin16(static_cast<int>(p.width), static_cast<int>(p.height),
                                               p.colours == 1 ? 1 : 3)
                                 : BeginSampleFrame(tif, p, colormap, out);
    // Kept, transparency stays apart from the colour (a palette page has none).
    if (!started || (p.alpha >= 0 && p.photometric != PHOTOMETRIC_PALETTE && !out.BeginAlpha()))
        return false;

    // The page's samples, plane after plane.
    const std::uint64_t rawBytes = layout.planeBytes * layout.planes;
    std::vector<std::uint8_t> raw;
    if (!out.Reserve(rawBytes) || !ResizeNoThrow(raw, rawBytes))
        return out.Fail("image too large to decode");
    const bool read = TIFFIsTiled(tif) ? ReadTiles(tif, p, layout, raw.data(), file, out)
                                       : ReadStrips(tif, p, layout, raw.data(), file, out);
    if (!read)
        return false;

    if (LabPage(p))
        return ConvertLabRows(tif, p, raw.data(), layout.planeBytes, layout.planeRowBytes, out);
    if (sixteen)
        return PutSixteenBitRows(p, layout, raw.data(), out);
    // Rows of one pixel sample after another: indices for a palette, else 8-bit samples.
    if (p.photometric == PHOTOMETRIC_PALETTE)
        return PutIndexRows(p, layout, raw.data(), out);
    return PutSampleRows(p, layout, raw.data(), ColourScale(tif), Scale{}, out);
}

// Pages only libtiff's RGBA interface understands. Its rows come in stored order here (the
// requested orientation is the page's own); the builder turns them upright.
bool DecodeRgba(TIFF* tif, const Page& p, MemoryFile& file, FrameBuilder& out)
{
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message))
        return out.Fail(std::string("unsupported TIFF: ") + message);
    const bool grey = GreyPage(p);
    const std::uint64_t rasterBytes = std::uint64_t(p.width) * p.height * 4;
    if (!out.Fits(p.width, p.height, grey ? 1 : 3, grey, rasterBytes))
        return false;
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, 1, message))
        return out.Fail(std::string("unsupported TIFF: ") + message);
    img.req_orientation = img.orientation;
    std::vector<std::uint32_t> raster;
    const bool ok = out.Begin(static_cast<int>(p.width), static_cast<int>(p.height), grey ? 1 : 3, grey)
        && out.Reserve(rasterBytes) && ResizeNoThrow(raster, std::size_t(p.width) * p.height)
        && TIFFRGBAImageGet(&img, raster.data(), p.width, p.height) != 0;
    TIFFRGBAImageEnd(&img);
    if (!ok)
        return out.Fail(Reason(file, "TIFF page unreadable"));
    std::vector<std::uint8_t> rgba;
    if (!ResizeNoThrow(rgba, std::size_t(p.width) * 4))
        return out.Fail("out of memory");
    for (std::uint32_t y = 0; y < p.height; ++y) {
        const std::uint32_t* src = raster.data() + std::size_t(y) * p.width;
        for (std::uint32_t x = 0; x < p.width; ++x) {
            rgba[4 * x] = static_cast<std::uint8_t>(TIFFGetR(src[x]));
            rgba[4 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(src[x]));
            rgba[4 * x + 2] = static_cast<std::uint8_t>(TIFFGetB(src[x]));
            rgba[4 * x + 3] = static_cast<std::uint8_t>(TIFFGetA(src[x]));
        }
        if (grey) {
            std::uint8_t* dst = out.Row(static_cast<int>(y));
            for (std::uint32_t x = 0; x < p.width; ++x) {
                const unsigned a = rgba[4 * x + 3];
                const unsigned v = rgba[4 * x] + (255u - a); // colour already multiplied by alpha
                dst[x] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
            }
        } else {
            out.PutRgbaRow(static_cast<int>(y), rgba.data(), true);
        }
    }
    return true;
}

// The page's ICC profile (tag 34675) as a conversion of its colours, or null.
std::unique_ptr<ColourTransform> PageProfile(TIFF* tif, const Page& p)
{
    std::uint32_t size = 0;
    void* profile = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &profile) || !profile)
        return nullptr;
    ColourInput kind = ColourInput::Rgb;
    switch (p.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        kind = ColourInput::Grey;
        break;
    case PHOTOMETRIC_SEPARATED:
        kind = ColourInput::Cmyk;
        break;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_PALETTE:
        break;
    default:
        return nullptr;
    }
    return ColourTransform::FromIcc(static_cast<const std::uint8_t*>(profile), size, kind);
}

// Keeping the source, the profile of a grey or RGB page goes with the frame unapplied (CMYK
// and L*a*b* pages are converted all the same: the frame holds grey or RGB). False when it is
// not kept.
bool KeepPageProfile(TIFF* tif, const Page& p, FrameBuilder& out)
{
    std::uint32_t size = 0;
    void* profile = nullptr;
    if (!out.KeepSource() || !TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &profile) || !profile)
        return false;
    switch (p.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_PALETTE:
        out.KeepProfile(static_cast<const std::uint8_t*>(profile), size);
        return true;
    default:
        return false;
    }
}

bool DecodePage(TIFF* tif, MemoryFile& file, FrameBuilder& out)
{
    Page p;
    if (!ReadPage(tif, p))
        return out.Fail(Reason(file, "TIFF page without size"));
    if (!KeepPageProfile(tif, p, out))
        p.icc = PageProfile(tif, p);
    out.SetOrientation(p.orientation);
    // Nothing is read before the page is known to fit.
    if (!out.Fits(p.width, p.height, p.colours == 1 ? 1 : 3, GreyPage(p)))
        return false;
    // A page whose samples could not come out of the whole file is refused before allocating.
    const std::uint64_t ratio = TiffMaxExpansion(p.compression);
    const std::uint64_t sampleBytes = (std::uint64_t(p.width) * p.spp * p.bps + 7) / 8 * p.height;
    if (ratio && p.photometric != PHOTOMETRIC_YCBCR && sampleBytes > file.size * ratio + 4096)
        return out.Fail("TIFF data too short for its size");
    if (p.compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR) {
        // libjpeg turns the page's YCbCr into RGB as it decodes.
        if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            return out.Fail(Reason(file, "TIFF JPEG page unreadable"));
        p.photometric = PHOTOMETRIC_RGB;
    }
    file.error[0] = '\0';
    file.decoding = true;
    bool ok = false;
    if (RawReadable(tif, p)) {
        const bool direct = !TIFFIsTiled(tif) && p.format == SAMPLEFORMAT_UINT && p.bps == 8 && p.spp == p.colours
            && (p.planar == PLANARCONFIG_CONTIG || p.spp == 1)
            && (p.photometric == PHOTOMETRIC_MINISBLACK || p.photometric == PHOTOMETRIC_MINISWHITE
                || p.photometric == PHOTOMETRIC_RGB);
        ok = direct ? DecodeDirect(tif, p, file, out) : DecodeSamples(tif, p, file, out);
    } else {
        ok = DecodeRgba(tif, p, file, out);
    }
    if (ok && p.icc && p.icc->Input() != ColourInput::Cmyk)
        out.ConvertColours(*p.icc);
    return ok && (!file.damaged || out.Fail(Reason(file, "TIFF page damaged")));
}

class TiffDecoderImpl final : public ImageDecoder {
public:
    const char* Name() const override { return "TIFF"; }

    bool Sniff(const std::uint8_t* d, std::size_t size) const override
    {
        if (size < 8)
            return false;
        return (d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0)
            || (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43));
    }

    bool Decode(const DecodeInput& in, FrameBuilder& out) const override
    {
        SilenceGlobalHandlers();
        MemoryFile file{in.data, in.size, 0, {}, false, false};
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options)
            return out.Fail("out of memory");
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(
            std::min<std::uint64_t>(out.Limits().maxDecodedBytes, std::numeric_limits<tmsize_t>::max())));
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &file);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &file);
        std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("image", "r", &file, ReadProc, WriteProc, SeekProc,
                                                                CloseProc, SizeProc, MapProc, UnmapProc, options));
        TIFFOpenOptionsFree(options);
        if (!tif)
            return out.Fail(Reason(file, "not a readable TIFF"));
        const tdir_t pages = TIFFNumberOfDirectories(tif.get());
        if (!out.SetFrameCount(pages))
            return false;
        if (in.frame >= static_cast<int>(pages))
            return out.Fail("no such frame");
        if (in.frame > 0 && !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(in.frame)))
            return out.Fail(Reason(file, "TIFF page unreadable"));
        out.SetResolution(StatedResolution(tif.get()));
        return DecodePage(tif.get(), file, out);
    }
};

} // namespace

const ImageDecoder& TiffDecoder()
{
    static const TiffDecoderImpl decoder;
    return decoder;
}

} // namespace pagrim::image
