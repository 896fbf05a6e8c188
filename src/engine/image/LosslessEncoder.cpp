/*
 * Turns a decoded frame into one compressed stream on disk, keeping its sample values exact, and
 * records in an ImageStream how to read it back. An 8-bit frame is first scanned to choose a
 * compact form: Group 4 for pure black and white, one-component Flate for grey, packed palette
 * indexes for up to 256 colours, else RGB Flate; 16-bit frames skip the scan. Grey and RGB samples
 * pass through PNG row filters before deflating. A transparency plane goes into the same file
 * after the image, so the image's length must be known before the mask is appended.
 */
#include "image/LosslessEncoder.h"

#include "EngineError.h"
#include "OutputFile.h"
#include "image/ColourTransform.h"

#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace pagrim::image {

namespace {

// libdeflate's level 6: its output is a little smaller than zlib's level 6 and it is about
// twice as fast (measured on 3 MP RGB frames; see the issue note). Higher levels cost much more
// time for 1-2 %.
constexpr int kDeflateLevel = 6;

// The form an 8-bit frame is written in; it decides which writer WriteLosslessStream calls.
enum class Kind { Bilevel, Grey, Indexed, Rgb };

struct Analysis {
    Kind kind = Kind::Rgb;
    // Indexed: the colours in order of first appearance, as 0xRRGGBB.
    std::vector<std::uint32_t> colours;
};

// Red ends up in the high byte: (18, 52, 86) gives 0x123456. The top eight bits stay 0, so a
// packed colour can never equal ColourSet's kEmpty.
std::uint32_t Pack(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 16) | (p[1] << 8) | p[2]; }

// A small open-addressing set of at most 256 colours, for counting without a heap per pixel.
class ColourSet {
public:
    ColourSet() { m_keys.fill(kEmpty); }
    // The index of `c`, adding it; -1 when the set is full.
    int Find(std::uint32_t c)
    {
        std::uint32_t h = (c * 2654435761u) >> 23; // 9 bits: 512 slots
        // Linear probing ends because at most 256 of the 512 slots are ever filled, so an empty
        // one is always reached.
        for (;;) {
            if (m_keys[h] == c)
                return m_index[h];
            if (m_keys[h] == kEmpty) {
                // Only a 257th distinct colour fails here; colours already held are still found
                // when the set is full.
                if (m_count == 256)
                    return -1;
                m_keys[h] = c;
                m_index[h] = static_cast<std::int16_t>(m_count);
                order.push_back(c);
                return m_count++;
            }
            h = (h + 1) & 511;
        }
    }
    // Position in this list equals the index Find returned, which lets it serve directly as the
    // palette.
    std::vector<std::uint32_t> order;

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::array<std::uint32_t, 512> m_keys;
    std::array<std::int16_t, 512> m_index{};
    int m_count = 0;
};

// Picks the cheapest kind that still represents every pixel. One-channel frames can only come out
// Bilevel or Grey; for three channels, greyness wins over a small colour count, so a grey image
// with few levels becomes Grey and not Indexed.
Analysis Analyse(const ImageFrame& f)
{
    Analysis a;
    if (f.channels == 1) {
        for (int y = 0; y < f.height; ++y) {
            const std::uint8_t* row = f.pixels.data() + f.stride * static_cast<std::size_t>(y);
            for (int x = 0; x < f.width; ++x)
                if (row[x] != 0 && row[x] != 255) {
                    a.kind = Kind::Grey;
                    return a;
                }
        }
        a.kind = Kind::Bilevel;
        return a;
    }
    bool grey = true;
    bool few = true;
    ColourSet set;
    // The scan stops early only when the frame is neither grey nor within 256 colours. If either
    // flag is still true afterwards, it holds for the whole frame.
    for (int y = 0; y < f.height && (grey || few); ++y) {
        const std::uint8_t* p = f.pixels.data() + f.stride * static_cast<std::size_t>(y);
        for (int x = 0; x < f.width && (grey || few); ++x, p += 3) {
            grey = grey && p[0] == p[1] && p[1] == p[2];
            few = few && set.Find(Pack(p)) >= 0;
        }
    }
    if (grey) {
        // The colour list is complete only while few holds; a grey frame has at most 256 levels,
        // so it always does here.
        const bool bw = few && std::all_of(set.order.begin(), set.order.end(), [](std::uint32_t c) {
            return c == 0 || c == 0xFFFFFF;
        });
        a.kind = bw ? Kind::Bilevel : Kind::Grey;
    } else if (few) {
        a.kind = Kind::Indexed;
        a.colours = std::move(set.order);
    }
    return a;
}

// Sample of pixel x of row y as grey (frames of one channel, or three equal ones).
inline std::uint8_t GreyAt(const ImageFrame& f, int x, int y)
{
    return f.pixels[f.stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * f.channels];
}

// Owns a libdeflate compressor. Allocation can give null, so users test c before compressing;
// freeing null does nothing.
struct Deflater {
    libdeflate_compressor* c = libdeflate_alloc_compressor(kDeflateLevel);
    ~Deflater() { libdeflate_free_compressor(c); }
};

// Compresses `data` as one zlib stream into `path` (the whole of s.length).
bool WriteDeflated(const std::vector<std::uint8_t>& data, const std::string& path, ImageStream& s,
                   std::string& error)
{
    Deflater d;
    if (!d.c)
        throw std::bad_alloc();
    // The bound is libdeflate's worst case for this input size, so incompressible data still fits.
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(d.c, data.size()));
    const std::size_t n = libdeflate_zlib_compress(d.c, data.data(), data.size(), out.data(), out.size());
    if (n == 0) {
        error = "the Flate encoder failed";
        return false;
    }
    OutputFile file(path, OutputFile::Mode::Scratch);
    if (!file.Write(out.data(), n)) {
        error = file.Error().reason();
        return false;
    }
    file.Commit();
    // AppendMask computes the mask's position from this length, so it is set only once the bytes
    // are written.
    s.length = n;
    return true;
}

// PNG's Paeth predictor: of left (a), above (b) and upper left (c), the one nearest to a + b - c.
// With a = 10, b = 20, c = 10 the estimate is 20, so b is returned. Ties must go to a, then b,
// then c, or a PNG decoder would rebuild different bytes.
inline std::uint8_t Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

bool WriteFlateGreyOrRgb(const ImageFrame& f, bool grey, const std::string& path,
                         ImageStream& s, std::string& error)
{
    const int bpp = grey ? 1 : 3;
    const std::size_t rowBytes = static_cast<std::size_t>(f.width) * bpp;
    // One extra byte a row holds the filter number that FilterRowsPng puts in front.
    std::vector<std::uint8_t> filtered((rowBytes + 1) * static_cast<std::size_t>(f.height));
    if (grey && f.channels == 3) {
        // Three equal samples: one of them is the grey.
        std::vector<std::uint8_t> plane(rowBytes * static_cast<std::size_t>(f.height));
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                plane[rowBytes * static_cast<std::size_t>(y) + static_cast<std::size_t>(x)] = GreyAt(f, x, y);
        FilterRowsPng(plane.data(), rowBytes, rowBytes, f.height, 1, filtered.data());
    } else {
        // Here bpp equals the frame's channel count: Analyse calls no one-channel frame Rgb, and
        // grey frames of three channels took the branch above.
        FilterRowsPng(f.pixels.data(), f.stride, rowBytes, f.height, bpp, filtered.data());
    }
    s.filter = ImageStream::Filter::Flate;
    s.components = bpp;
    s.bitsPerComponent = 8;
    s.pngPredictors = true;
    return WriteDeflated(filtered, path, s, error);
}

// Writes a three-channel frame as palette indexes. The palette in `a` must cover every pixel, as
// Analyse ensures for Indexed; otherwise Find could add colours the palette lacks.
bool WriteIndexed(const ImageFrame& f, const Analysis& a, const std::string& path, ImageStream& s,
                  std::string& error)
{
    const int count = static_cast<int>(a.colours.size());
    // The narrowest of the widths 1, 2, 4 and 8 that can number all colours: 3 colours take 2
    // bits, 17 take 8. These widths divide 8, so an index never straddles two bytes.
    const int bits = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
    ColourSet set;
    for (std::uint32_t c : a.colours)
        set.Find(c); // the same indexes, in the same order
    // Rows start on a byte boundary: 5 pixels of 2 bits are 10 bits, hence 2 bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(f.width) * bits + 7) / 8;
    std::vector<std::uint8_t> packed(rowBytes * static_cast<std::size_t>(f.height), 0);
    for (int y = 0; y < f.height; ++y) {
        const std::uint8_t* p = f.pixels.data() + f.stride * static_cast<std::size_t>(y);
        std::uint8_t* out = packed.data() + rowBytes * static_cast<std::size_t>(y);
        for (int x = 0; x < f.width; ++x, p += 3) {
            const unsigned index = static_cast<unsigned>(set.Find(Pack(p)));
            const std::size_t bit = static_cast<std::size_t>(x) * bits;
            // The leftmost pixel takes the high bits. With 2-bit indexes, pixel 5 starts at bit
            // 10, so index 2 is shifted by 8 - 2 - 2 = 4 and sets 0x20 in byte 1. OR works because
            // the buffer starts zeroed.
            out[bit / 8] |= static_cast<std::uint8_t>(index << (8 - bits - bit % 8));
        }
    }
    s.filter = ImageStream::Filter::Flate;
    s.components = 1;
    s.bitsPerComponent = bits;
    s.pngPredictors = false; // palette indexes gain nothing from prediction
    s.palette.clear();
    for (std::uint32_t c : a.colours) {
        s.palette.push_back(static_cast<std::uint8_t>(c >> 16));
        s.palette.push_back(static_cast<std::uint8_t>(c >> 8));
        s.palette.push_back(static_cast<std::uint8_t>(c));
    }
    return WriteDeflated(packed, path, s, error);
}

// libtiff writes its TIFF into this buffer; only the one strip's bytes are kept.
struct MemoryTiff {
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
};

tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t n)
{
    auto* m = static_cast<MemoryTiff*>(h);
    // A position past the end gives k = 0 instead of wrapping the subtraction, and so reads
    // nothing.
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), m->bytes.size() - std::min(m->pos, m->bytes.size()));
    if (k)
        std::memcpy(buf, m->bytes.data() + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
}

// Grows the buffer to fit the write; a gap left by a seek past the end is filled with zeros by
// resize. Running out of memory is reported as -1, because a C++ exception must not travel through
// libtiff's C code.
tmsize_t TiffWrite(thandle_t h, void* buf, tmsize_t n)
{
    auto* m = static_cast<MemoryTiff*>(h);
    try {
        if (m->pos + static_cast<std::size_t>(n) > m->bytes.size())
            m->bytes.resize(m->pos + static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(m->bytes.data() + m->pos, buf, static_cast<std::size_t>(n));
    m->pos += static_cast<std::size_t>(n);
    return n;
}

toff_t TiffSeek(thandle_t h, toff_t off, int whence)
{
    auto* m = static_cast<MemoryTiff*>(h);
    const std::size_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->bytes.size();
    // The end is not checked: TiffWrite grows the buffer up to this position and TiffRead returns
    // nothing beyond the data.
    m->pos = base + static_cast<std::size_t>(off);
    return static_cast<toff_t>(m->pos);
}

// Nothing to release: the buffer belongs to EncodeGroup4, which still needs it.
int TiffCloseProc(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<toff_t>(static_cast<MemoryTiff*>(h)->bytes.size()); }
// Returning 0 says the data cannot be mapped, so libtiff goes through the read callback.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

// Packed rows (1 = black) as one Group 4 strip, by libtiff's encoder into memory; the strip's
// bytes alone go to `path`.
bool EncodeGroup4(const std::uint8_t* rows, int width, int height, const std::string& path,
                  ImageStream& s, std::string& error)
{
    // The handlers are global to libtiff, so they are silenced once per process, even with several
    // threads encoding. Failures are then known only from return values.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(height);
    MemoryTiff memory;
    TIFF* tif = TIFFClientOpen("frame", "w", &memory, TiffRead, TiffWrite, TiffSeek, TiffCloseProc,
                               TiffSize, TiffMap, TiffUnmap);
    if (!tif) {
        error = "cannot start the CCITT encoder";
        return false;
    }
    // Closing may still write through the callbacks, so the closer is declared after `memory` and
    // is destroyed before it, on early returns too.
    struct Closer {
        TIFF* t;
        ~Closer() { TIFFClose(t); }
    } closer{tif};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // Min-is-white matches the input, where a 0 bit is white and a 1 bit black.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // One strip for the whole page: the code below takes strip 0 alone as the complete image.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The strip's place is asked before the flush, which starts a new, empty directory.
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    // libtiff's encoder reads the rows without writing to them.
    if (TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(rows), static_cast<tmsize_t>(bytes)) < 0 ||
        !TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts) {
        error = "the CCITT encoder failed";
        return false;
    }
    // Copied out now because the arrays belong to libtiff and need not survive the flush.
    const std::uint64_t offset = offsets[0];
    const std::uint64_t count = counts[0];
    // The strip must lie wholly inside the buffer before a pointer is formed from its offset.
    if (!TIFFFlush(tif) || count == 0 || offset + count > memory.bytes.size()) {
        error = "the CCITT encoder failed";
        return false;
    }
    OutputFile file(path, OutputFile::Mode::Scratch);
    if (!file.Write(memory.bytes.data() + offset, static_cast<std::size_t>(count))) {
        error = file.Error().reason();
        return false;
    }
    file.Commit();
    s.length = count;
    s.filter = ImageStream::Filter::CcittG4;
    s.components = 1;
    s.bitsPerComponent = 1;
    return true;
}

// Packs a frame of only 0 and 255 into one bit a pixel and encodes it. Any value other than 0
// would turn white, which is why Analyse must have found the frame Bilevel.
bool WriteCcittG4(const ImageFrame& f, const std::string& path, ImageStream& s, std::string& error)
{
    const std::size_t rowBytes = (static_cast<std::size_t>(f.width) + 7) / 8;
    std::vector<std::uint8_t> bits(rowBytes * static_cast<std::size_t>(f.height), 0);
    for (int y = 0; y < f.height; ++y) {
        std::uint8_t* out = bits.data() + rowBytes * static_cast<std::size_t>(y);
        for (int x = 0; x < f.width; ++x)
            if (GreyAt(f, x, y) == 0)
                out[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8)); // 1 = black
    }
    if (!EncodeGroup4(bits.data(), f.width, f.height, path, s, error))
        return false;
    s.blackIs1 = false; // written as "min is white": runs of 0 bits are white
    return true;
}

} // namespace

// Entry for callers that already hold packed rows: (width + 7) / 8 bytes each, high bit leftmost,
// 1 for black. The stream is reset first, so nothing from an earlier use survives, and an
// EngineError or failed allocation becomes a false return.
bool WriteGroup4Stream(const std::uint8_t* rows, int width, int height, const std::string& path,
                       ImageStream& stream, std::string& error)
{
    stream = ImageStream{};
    stream.path = path;
    stream.width = width;
    stream.height = height;
    try {
        return EncodeGroup4(rows, width, height, path, stream, error);
    } catch (const EngineError& e) {
        error = e.reason();
        return false;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

// Applies all five PNG filters to each row and keeps the one whose bytes look cheapest to deflate.
// `out` needs (rowBytes + 1) * height bytes and must not overlap `rows`, since each row is
// predicted from the unfiltered row above. Padding between rowBytes and stride is left out.
void FilterRowsPng(const std::uint8_t* rows, std::size_t stride, std::size_t rowBytes, int height,
                   int bpp, std::uint8_t* out)
{
    std::vector<std::uint8_t> zero(rowBytes, 0);
    std::array<std::vector<std::uint8_t>, 5> trial;
    for (auto& t : trial)
        t.resize(rowBytes);
    const std::size_t b = static_cast<std::size_t>(bpp);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* cur = rows + stride * static_cast<std::size_t>(y);
        // PNG treats the row above the first as zeros.
        const std::uint8_t* up = y > 0 ? rows + stride * static_cast<std::size_t>(y - 1) : zero.data();
        std::uint8_t* t0 = trial[0].data();
        std::uint8_t* t1 = trial[1].data();
        std::uint8_t* t2 = trial[2].data();
        std::uint8_t* t3 = trial[3].data();
        std::uint8_t* t4 = trial[4].data();
        // The first pixel has no left neighbour, so left and upper left count as 0. Average then
        // reduces to half the byte above, and the main loop can index i - b without going before
        // the row.
        for (std::size_t i = 0; i < b && i < rowBytes; ++i) {
            t0[i] = cur[i];
            t1[i] = cur[i];
            t2[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
            t3[i] = static_cast<std::uint8_t>(cur[i] - (up[i] >> 1));
            t4[i] = static_cast<std::uint8_t>(cur[i] - up[i]); // Paeth with a = c = 0
        }
        // bpp steps back one whole pixel, so red is predicted from red, and in 16-bit data a low
        // byte from a low byte. Differences wrap modulo 256, which the decoder's addition undoes.
        for (std::size_t i = b; i < rowBytes; ++i) {
            const int a = cur[i - b];
            const int u = up[i];
            const int c = up[i - b];
            t0[i] = cur[i];
            t1[i] = static_cast<std::uint8_t>(cur[i] - a);
            t2[i] = static_cast<std::uint8_t>(cur[i] - u);
            t3[i] = static_cast<std::uint8_t>(cur[i] - ((a + u) >> 1));
            t4[i] = static_cast<std::uint8_t>(cur[i] - Paeth(a, u, c));
        }
        // Bytes read as signed: small differences either way count as small.
        int best = 0;
        std::uint64_t bestSum = ~0ull;
        for (int k = 0; k < 5; ++k) {
            std::uint64_t sum = 0;
            const std::uint8_t* t = trial[static_cast<std::size_t>(k)].data();
            for (std::size_t i = 0; i < rowBytes; ++i)
                sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(t[i]))));
            // Strict comparison gives ties to the lower filter number. A first row of 200, 200,
            // 200 in grey sums to 168 for None and Up, 56 for Sub, 256 for Average and 56 for
            // Paeth, so Sub is chosen.
            if (sum < bestSum) {
                bestSum = sum;
                best = k;
            }
        }
        std::uint8_t* o = out + (rowBytes + 1) * static_cast<std::size_t>(y);
        o[0] = static_cast<std::uint8_t>(best);
        std::memcpy(o + 1, trial[static_cast<std::size_t>(best)].data(), rowBytes);
    }
}

// Deflates rows of whole-byte samples after PNG filtering. It fills in only the format and length
// of `s`; path and dimensions are left to the caller, and a failed allocation leaves as
// std::bad_alloc.
bool WriteFlateSamples(const std::uint8_t* rows, std::size_t stride, int width, int height, int components,
                       int bits, const std::string& path, ImageStream& s, std::string& error)
{
    // Bytes per pixel: three 16-bit components give 3 * 16 / 8 = 6. Components times bits must be
    // a multiple of 8.
    const int bpp = components * bits / 8;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp);
    std::vector<std::uint8_t> filtered((rowBytes + 1) * static_cast<std::size_t>(height));
    FilterRowsPng(rows, stride, rowBytes, height, bpp, filtered.data());
    s.filter = ImageStream::Filter::Flate;
    s.components = components;
    s.bitsPerComponent = bits;
    s.pngPredictors = true;
    return WriteDeflated(filtered, path, s, error);
}

namespace {

// 16-bit samples as they are: Flate with PNG predictors over two bytes a sample.
bool WriteFlate16(const ImageFrame& f, const std::string& path, ImageStream& s, std::string& error)
{
    return WriteFlateSamples(f.pixels.data(), f.stride, f.width, f.height, f.channels, 16, path, s, error);
}

// Whether any pixel of the frame is less than opaque.
bool HasTransparency(const ImageFrame& f)
{
    // Testing bytes works for both depths, as an opaque 16-bit sample is FF FF. An empty plane
    // gives false.
    return std::any_of(f.alpha.begin(), f.alpha.end(), [](std::uint8_t b) { return b != 0xFF; });
}

// The alpha plane as the soft mask's data: a zlib stream appended to the image's file.
bool AppendMask(const ImageFrame& f, const std::string& path, ImageStream& s, std::string& error)
{
    Deflater d;
    if (!d.c)
        throw std::bad_alloc();
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(d.c, f.alpha.size()));
    const std::size_t n = libdeflate_zlib_compress(d.c, f.alpha.data(), f.alpha.size(), out.data(), out.size());
    if (n == 0) {
        error = "the Flate encoder failed";
        return false;
    }
    // No O_CREAT: the image's stream must already have been written to this file. O_APPEND puts
    // the mask right behind it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    int failure = fd < 0 ? errno : 0;
    for (std::size_t done = 0; failure == 0 && done < n;) {
        const ssize_t w = ::write(fd, out.data() + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        // A write that takes nothing is treated as a full disk, otherwise the loop would never
        // end.
        if (w <= 0)
            failure = w < 0 ? errno : ENOSPC;
        else
            done += static_cast<std::size_t>(w);
    }
    // The descriptor is closed even after a failed write, but the first error is the one reported.
    if (fd >= 0 && ::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        error = std::strerror(failure);
        return false;
    }
    // The mask starts where the image's data ends, so this relies on the image writer having set
    // s.length.
    s.maskOffset = s.offset + s.length;
    s.maskLength = n;
    s.maskBits = f.bitsPerSample;
    return true;
}

} // namespace

bool WriteLosslessStream(const ImageFrame& frame, const std::string& path, ImageStream& stream,
                         std::string& error)
{
    if (frame.pixels.empty() || frame.width <= 0 || frame.height <= 0 ||
        (frame.channels != 1 && frame.channels != 3) ||
        (frame.bitsPerSample != 8 && frame.bitsPerSample != 16)) {
        error = "no image to save";
        return false;
    }
    // The writers set only the fields their format needs, so the rest must start from defaults;
    // the palette test below depends on it.
    stream = ImageStream{};
    stream.path = path;
    stream.width = frame.width;
    stream.height = frame.height;
    const int profileChannels =
        frame.iccProfile.empty() ? 0 : EmbeddableIccChannels(frame.iccProfile.data(), frame.iccProfile.size());
    try {
        bool ok = false;
        if (frame.bitsPerSample == 16) {
            ok = WriteFlate16(frame, path, stream, error);
        } else {
            Analysis a = Analyse(frame);
            // Samples in an RGB profile stay RGB: their greys are the profile's, not the
            // device's.
            if (profileChannels == 3 && frame.channels == 3 && (a.kind == Kind::Bilevel || a.kind == Kind::Grey))
                a.kind = Kind::Rgb;
            switch (a.kind) {
            case Kind::Bilevel: ok = WriteCcittG4(frame, path, stream, error); break;
            case Kind::Grey: ok = WriteFlateGreyOrRgb(frame, true, path, stream, error); break;
            case Kind::Indexed: ok = WriteIndexed(frame, a, path, stream, error); break;
            case Kind::Rgb: ok = WriteFlateGreyOrRgb(frame, false, path, stream, error); break;
            }
        }
        if (!ok)
            return false;
        // An indexed stream has one component, but its palette entries are RGB, so its profile
        // must have three channels. A profile whose channel count differs from what was written is
        // left out, such as an RGB one on a grey stream.
        const int components = stream.palette.empty() ? stream.components : 3;
        if (profileChannels != 0 && profileChannels == components)
            stream.iccProfile = frame.iccProfile;
        // Dividing by the channels leaves one sample a pixel at either depth: 100 RGB pixels of 16
        // bits are 600 bytes, so the plane must have 200. A plane of another size is not written,
        // and a fully opaque one needs no mask.
        if (frame.alpha.size() == frame.pixels.size() / static_cast<std::size_t>(frame.channels) &&
            HasTransparency(frame))
            return AppendMask(frame, path, stream, error);
        return true;
    } catch (const EngineError& e) {
        error = e.reason();
        return false;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

} // namespace pagrim::image
