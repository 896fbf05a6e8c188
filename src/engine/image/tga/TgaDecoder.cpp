// TGA, our own reader: colour-mapped (8 or 16-bit indices, 15/16/24/32-bit map entries, any
// first entry), true-colour (15/16/24/32 bits, an 8-bit alpha composed over white) and grey
// (8 bits, or 16 with alpha); uncompressed or RLE, with RLE packets free to cross rows; every
// origin (rows bottom-up or top-down, pixels left-to-right or right-to-left).
//
// TGA has no signature: Sniff accepts a header only when every field is one the format
// allows, and it is tried after every other format.

#include "image/ImageDecoder.h"

#include "image/ByteReader.h"

#include <algorithm>
#include <new>
#include <vector>

namespace pagrim::image {
namespace {

constexpr std::size_t kHeaderBytes = 18;
// An RLE packet of one pixel's bytes plus a count byte covers at most 128 pixels.
constexpr std::uint64_t kMaxRlePixelsPerByte = 128;

struct Header {
    int idLength = 0;
    int mapType = 0;
    int type = 0;
    int mapFirst = 0;
    int mapLength = 0;
    int mapEntryBits = 0;
    int width = 0;
    int height = 0;
    int depth = 0;
    int descriptor = 0;

    bool ColourMapped() const { return type == 1 || type == 9; }
    bool TrueColour() const { return type == 2 || type == 10; }
    bool Grey() const { return type == 3 || type == 11; }
    bool Rle() const { return type >= 9; }
    std::size_t MapBytes() const { return mapType == 1 ? std::size_t(mapLength) * ((mapEntryBits + 7) / 8) : 0; }
};

Header Parse(const std::uint8_t* d)
{
    auto u16 = [d](int at) { return d[at] | d[at + 1] << 8; };
    Header h;
    h.idLength = d[0];
    h.mapType = d[1];
    h.type = d[2];
    h.mapFirst = u16(3);
    h.mapLength = u16(5);
    h.mapEntryBits = d[7];
    h.width = u16(12);
    h.height = u16(14);
    h.depth = d[16];
    h.descriptor = d[17];
    return h;
}

bool ValidEntryBits(int bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

bool Plausible(const Header& h, std::size_t size)
{
    if (h.mapType > 1 || (h.descriptor & 0xc0) != 0 || (h.descriptor & 0x0f) > 8)
        return false;
    if (h.ColourMapped()) {
        if (h.mapType != 1 || h.mapLength == 0 || (h.depth != 8 && h.depth != 16))
            return false;
    } else if (h.TrueColour()) {
        if (!ValidEntryBits(h.depth))
            return false;
    } else if (h.Grey()) {
        if (h.depth != 8 && h.depth != 16)
            return false;
    } else {
        return false;
    }
    if (h.mapType == 1 && !ValidEntryBits(h.mapEntryBits))
        return false;
    return kHeaderBytes + h.idLength + h.MapBytes() <= size;
}

Rgb Colour15(unsigned v)
{
    auto five = [](unsigned c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
    return Rgb{five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31)};
}

// Pixel bytes in file order, from raw or RLE data; RLE state carries across rows.
class PixelStream {
public:
    PixelStream(ByteReader& r, int bytesPerPixel, bool rle) : m_r(r), m_bpp(bytesPerPixel), m_rle(rle) {}

    bool Read(std::uint8_t* dst, int pixels)
    {
        if (!m_rle) {
            const std::uint8_t* p = m_r.Take(std::size_t(pixels) * m_bpp);
            if (!p)
                return false;
            std::copy(p, p + std::size_t(pixels) * m_bpp, dst);
            return true;
        }
        while (pixels > 0) {
            if (m_left == 0) {
                std::uint8_t b = 0;
                if (!m_r.U8(b))
                    return false;
                m_left = (b & 0x7f) + 1;
                m_repeat = (b & 0x80) != 0;
                if (m_repeat) {
                    const std::uint8_t* p = m_r.Take(m_bpp);
                    if (!p)
                        return false;
                    std::copy(p, p + m_bpp, m_value);
                }
            }
            const int n = std::min(m_left, pixels);
            if (m_repeat) {
                for (int i = 0; i < n; ++i, dst += m_bpp)
                    std::copy(m_value, m_value + m_bpp, dst);
            } else {
                const std::uint8_t* p = m_r.Take(std::size_t(n) * m_bpp);
                if (!p)
                    return false;
                std::copy(p, p + std::size_t(n) * m_bpp, dst);
                dst += std::size_t(n) * m_bpp;
            }
            m_left -= n;
            pixels -= n;
        }
        return true;
    }

    // A packet that runs past the last pixel of the image.
    bool Overrun() const { return m_left > 0; }

private:
    ByteReader& m_r;
    int m_bpp;
    bool m_rle;
    int m_left = 0;
    bool m_repeat = false;
    std::uint8_t m_value[4] = {};
};

// The colour map of a colour-mapped image: index i shows entry i - first; indices outside it
// show black. `palette` gets the entries as stored, `shown` the same with their alpha composed
// over white. `map` points at the file's map bytes, which Plausible has made sure it holds.
bool ReadColourMap(const Header& h, const std::uint8_t* map, std::vector<Rgb>& palette, std::vector<Rgb>& shown,
                   FrameBuilder& out)
{
    const int count = std::min(h.mapFirst + h.mapLength, 1 << h.depth);
    const int entryBytes = (h.mapEntryBits + 7) / 8;
    try {
        palette.assign(count, Rgb{});
        shown.assign(count, Rgb{});
    } catch (const std::bad_alloc&) {
        return out.Fail("out of memory");
    }
    if (count <= h.mapFirst)
        return out.Fail("TGA colour map outside the index range");
    for (int i = h.mapFirst; i < count; ++i) {
        const std::uint8_t* e = map + std::size_t(i - h.mapFirst) * entryBytes;
        unsigned a = 255;
        if (entryBytes == 2) {
            palette[i] = Colour15(e[0] | e[1] << 8);
        } else {
            palette[i] = Rgb{e[2], e[1], e[0]};
            if (entryBytes == 4)
                a = e[3];
        }
        auto over = [a](unsigned v) { return static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255); };
        shown[i] = Rgb{over(palette[i].r), over(palette[i].g), over(palette[i].b)};
    }
    return true;
}

// The working rows, each one image row wide: the pixels as the file stores them, and what the
// frame is given (RGBA or grey and alpha, or palette indices).
struct RowBuffers {
    std::vector<std::uint8_t> stored;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint16_t> indices;
};

// Sizes the working rows out of the frame's budget.
bool AllocateRows(int width, int bpp, RowBuffers& b, FrameBuilder& out)
{
    if (!out.Reserve(std::uint64_t(width) * (bpp + 4 + 2)))
        return false;
    try {
        b.stored.resize(std::size_t(width) * bpp);
        b.pixels.resize(std::size_t(width) * 4);
        b.indices.resize(width);
    } catch (const std::bad_alloc&) {
        return out.Fail("out of memory");
    }
    return true;
}

// The stored row into indices, grey and alpha, or RGBA, each pixel at its place from the left.
void ConvertRow(const Header& h, int bpp, bool alpha, RowBuffers& b)
{
    const bool grey = h.Grey();
    const bool rightToLeft = (h.descriptor & 0x10) != 0;
    const int w = h.width;
    std::uint8_t* d = b.pixels.data();
    for (int i = 0; i < w; ++i) {
        const int x = rightToLeft ? w - 1 - i : i;
        const std::uint8_t* s = b.stored.data() + std::size_t(i) * bpp;
        if (h.ColourMapped()) {
            b.indices[x] = static_cast<std::uint16_t>(bpp == 1 ? s[0] : s[0] | s[1] << 8);
        } else if (grey) {
            d[2 * x] = s[0];
            d[2 * x + 1] = bpp == 2 ? s[1] : 255;
        } else {
            Rgb c = bpp == 2 ? Colour15(s[0] | s[1] << 8) : Rgb{s[2], s[1], s[0]};
            d[4 * x] = c.r;
            d[4 * x + 1] = c.g;
            d[4 * x + 2] = c.b;
            d[4 * x + 3] = alpha ? s[3] : 255;
        }
    }
}

// Every row from `r` into the frame already begun, in the order the origin gives.
bool ReadRows(ByteReader& r, const Header& h, int bpp, bool alpha, RowBuffers& b, FrameBuilder& out)
{
    const bool topDown = (h.descriptor & 0x20) != 0;
    PixelStream stream(r, bpp, h.Rle());
    for (int n = 0; n < h.height; ++n) {
        if (!stream.Read(b.stored.data(), h.width))
            return out.Fail("TGA data truncated");
        const int y = topDown ? n : h.height - 1 - n;
        ConvertRow(h, bpp, alpha, b);
        if (h.ColourMapped())
            out.PutIndexRow16(y, b.indices.data());
        else if (h.Grey())
            out.PutGrayAlphaRow(y, b.pixels.data());
        else
            out.PutRgbaRow(y, b.pixels.data());
    }
    if (stream.Overrun())
        return out.Fail("TGA RLE data runs past the image");
    return true;
}

class TgaDecoderImpl final : public ImageDecoder {
public:
    const char* Name() const override { return "TGA"; }

    bool Sniff(const std::uint8_t* d, std::size_t size) const override
    {
        return size >= kHeaderBytes && Plausible(Parse(d), size);
    }

    bool Decode(const DecodeInput& in, FrameBuilder& out) const override
    {
        // Decode is also reached without Sniff (the fuzz targets call it directly).
        if (!Sniff(in.data, in.size))
            return out.Fail("not a TGA file");
        const Header h = Parse(in.data);
        if (!out.SetFrameCount(1))
            return false;
        if (in.frame != 0)
            return out.Fail("no such frame");
        if (h.width == 0 || h.height == 0)
            return out.Fail("bad TGA size");
        const bool grey = h.Grey();
        const bool alpha = (h.TrueColour() && h.depth == 32 && (h.descriptor & 0x0f) != 0) || (grey && h.depth == 16);
        const int channels = h.TrueColour() || h.ColourMapped() ? 3 : 1;
        if (!out.Fits(h.width, h.height, channels, grey))
            return false;
        ByteReader r(in.data, in.size);
        r.Seek(kHeaderBytes + h.idLength);

        std::vector<Rgb> palette;
        std::vector<Rgb> shown;
        const std::uint8_t* map = r.Take(h.MapBytes());
        if (h.ColourMapped() && !ReadColourMap(h, map, palette, shown, out))
            return false;

        const int bpp = (h.depth + 7) / 8;
        const std::uint64_t pixels = std::uint64_t(h.width) * h.height;
        if (h.Rle() ? pixels > r.Remaining() * kMaxRlePixelsPerByte : pixels * bpp > r.Remaining())
            return out.Fail("TGA data truncated");
        const bool started = h.ColourMapped()
            ? out.BeginIndexed(h.width, h.height, palette.data(), static_cast<int>(palette.size()), shown.data())
            : out.Begin(h.width, h.height, channels, grey);
        if (!started || (alpha && !h.ColourMapped() && !out.BeginAlpha()))
            return false;
        RowBuffers rows;
        if (!AllocateRows(h.width, bpp, rows, out))
            return false;
        return ReadRows(r, h, bpp, alpha, rows, out);
    }
};

} // namespace

const ImageDecoder& TgaDecoder()
{
    static const TgaDecoderImpl decoder;
    return decoder;
}

} // namespace pagrim::image
