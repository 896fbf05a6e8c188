// PCX, our own reader: 1-bit black and white, 1-bit in 2 to 4 planes and 4-bit (16 colours from
// the header's EGA palette, or the standard EGA colours when it holds none), 2-bit CGA, 8-bit with
// the 256-colour palette at the end of the file (grey without one), 24-bit as three 8-bit
// planes, and 32-bit as four, the fourth being opacity (as ImageMagick and KDE's reader take it:
// composed over white, or kept as alpha when keeping the source). RLE runs may cross rows, as
// many writers let them.

#include "image/ImageDecoder.h"

#include "image/ByteReader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace pagrim::image {
namespace {

constexpr std::size_t kHeaderBytes = 128;
// An RLE pair (2 bytes) expands to at most 63 bytes.
constexpr std::uint64_t kMaxRleRatio = 32;

constexpr Rgb kEga[16] = {
    {0, 0, 0},       {0, 0, 170},   {0, 170, 0},   {0, 170, 170},   {170, 0, 0},     {170, 0, 170},
    {170, 85, 0},    {170, 170, 170}, {85, 85, 85}, {85, 85, 255},  {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},   {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
};

// The 4-colour CGA palettes: background, then green/red/brown or cyan/magenta/grey, dim or bright.
void CgaPalette(const std::uint8_t* header, Rgb* palette)
{
    const std::uint8_t* ega = header + 16;
    bool tripletsGiven = false;
    for (int i = 3; i < 12 && !tripletsGiven; ++i)
        tripletsGiven = ega[i] != 0;
    if (tripletsGiven) {
        // Most writers store the four colours as RGB triplets like an EGA palette.
        for (int i = 0; i < 4; ++i)
            palette[i] = Rgb{ega[3 * i], ega[3 * i + 1], ega[3 * i + 2]};
        return;
    }
    // ZSoft's layout: background colour in the high nibble of the first byte; in the fourth,
    // bit 6 picks the palette and bit 5 the intensity.
    palette[0] = kEga[ega[0] >> 4];
    const bool second = (ega[3] & 0x40) != 0;
    const bool bright = (ega[3] & 0x20) != 0;
    static constexpr int kFirst[3] = {2, 4, 6};
    static constexpr int kSecond[3] = {3, 5, 7};
    for (int i = 0; i < 3; ++i) {
        const int index = second ? kSecond[i] : kFirst[i];
        palette[i + 1] = kEga[bright ? index + 8 : index];
    }
}

// The header fields the decoder uses; the rest (the EGA palette included) is read in place.
struct Header {
    int version = 0;
    bool rle = false;
    int bits = 0;                   // per pixel in each plane
    int planes = 0;
    unsigned xmin = 0, ymin = 0, xmax = 0, ymax = 0; // inclusive pixel bounds
    std::uint64_t bytesPerLine = 0; // of one plane, padding included
    Resolution resolution;
};

Header Parse(const std::uint8_t* hd)
{
    auto u16 = [hd](int at) { return static_cast<unsigned>(hd[at] | hd[at + 1] << 8); };
    Header h;
    h.version = hd[1];
    h.rle = hd[2] == 1;
    h.bits = hd[3];
    h.planes = hd[65];
    h.xmin = u16(4);
    h.ymin = u16(6);
    h.xmax = u16(8);
    h.ymax = u16(10);
    h.bytesPerLine = u16(66);
    h.resolution = ResolutionPerInch(u16(12), u16(14));
    return h;
}

// Which of the layouts we read the depth and plane count make; none for any other.
struct Layout {
    bool mono = false;      // 1 bit, one plane
    bool egaPlanes = false; // 1 bit in 2 to 4 planes
    bool cga = false;       // 2 bits
    bool nibbles = false;   // 4 bits
    bool indexed8 = false;
    bool rgb = false;       // 8 bits in 3 planes, or 4 with alpha
    bool alpha = false;     // the fourth 8-bit plane

    bool Any() const { return mono || egaPlanes || cga || nibbles || indexed8 || rgb; }
};

Layout LayoutOf(const Header& h)
{
    const int bits = h.bits;
    const int planes = h.planes;
    Layout l;
    l.mono = bits == 1 && planes == 1;
    l.egaPlanes = bits == 1 && planes >= 2 && planes <= 4;
    l.cga = bits == 2 && planes == 1;
    l.nibbles = bits == 4 && planes == 1;
    l.indexed8 = bits == 8 && planes == 1;
    l.rgb = bits == 8 && (planes == 3 || planes == 4);
    l.alpha = bits == 8 && planes == 4;
    return l;
}

// Fills `palette` for an indexed layout and returns its number of colours (0 for RGB). The
// 256-colour palette sits behind the image data, after a 0x0C marker: `dataEnd` is then moved
// in front of it.
int ReadPalette(const DecodeInput& in, const Header& h, const Layout& l, Rgb* palette, std::size_t& dataEnd)
{
    const std::uint8_t* hd = in.data;
    int colours = 0;
    if (l.indexed8) {
        colours = 256;
        if (h.version >= 5 && in.size >= kHeaderBytes + 769 && in.data[in.size - 769] == 0x0c) {
            const std::uint8_t* p = in.data + in.size - 768;
            for (int i = 0; i < 256; ++i)
                palette[i] = Rgb{p[3 * i], p[3 * i + 1], p[3 * i + 2]};
            dataEnd = in.size - 769;
        } else {
            for (int i = 0; i < 256; ++i)
                palette[i] = Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
        }
    } else if (l.mono) {
        colours = 2;
        palette[0] = Rgb{0, 0, 0};
        palette[1] = Rgb{255, 255, 255};
    } else if (l.cga) {
        colours = 4;
        CgaPalette(hd, palette);
    } else if (!l.rgb) {
        colours = 16;
        const std::uint8_t* ega = hd + 16;
        const bool given = h.version != 3 && std::any_of(ega, ega + 48, [](std::uint8_t b) { return b != 0; });
        for (int i = 0; i < 16; ++i)
            palette[i] = given ? Rgb{ega[3 * i], ega[3 * i + 1], ega[3 * i + 2]} : kEga[i];
    }
    return colours;
}

// The RLE run being expanded; it carries over from one line to the next.
struct Run {
    std::uint8_t value = 0;
    unsigned left = 0;
};

// One line of all planes into `line`.
bool ReadLine(ByteReader& r, bool rle, Run& run, std::uint8_t* line, std::uint64_t lineBytes, FrameBuilder& out)
{
    std::uint64_t i = 0;
    while (i < lineBytes) {
        if (run.left == 0) {
            std::uint8_t b = 0;
            if (!r.U8(b))
                return out.Fail("PCX data truncated");
            run.value = b;
            run.left = 1;
            if (rle && (b & 0xc0) == 0xc0) {
                run.left = b & 0x3f;
                if (!r.U8(run.value))
                    return out.Fail("PCX data truncated");
                if (run.left == 0)
                    continue; // an empty run
            }
        }
        line[i++] = run.value;
        --run.left;
    }
    return true;
}

// Row y of the frame from one line of all planes; `indices` holds a row of the frame's width
// (four bytes a pixel for RGBA).
void PutLine(int y, const std::uint8_t* l, const Header& h, const Layout& layout, int w, std::uint8_t* indices,
             FrameBuilder& out)
{
    const std::uint64_t bytesPerLine = h.bytesPerLine;
    if (layout.alpha) {
        std::uint8_t* d = indices;
        for (int x = 0; x < w; ++x, d += 4)
            for (int p = 0; p < 4; ++p)
                d[p] = l[p * bytesPerLine + x];
        out.PutRgbaRow(y, indices);
        return;
    }
    if (layout.rgb) {
        std::uint8_t* d = out.Row(y);
        for (int x = 0; x < w; ++x, d += 3) {
            d[0] = l[x];
            d[1] = l[bytesPerLine + x];
            d[2] = l[2 * bytesPerLine + x];
        }
        return;
    }
    if (layout.indexed8) {
        out.PutIndexRow(y, l);
        return;
    }
    if (layout.egaPlanes) {
        for (int x = 0; x < w; ++x) {
            unsigned index = 0;
            for (int p = 0; p < h.planes; ++p)
                index |= ((l[p * bytesPerLine + (x >> 3)] >> (7 - (x & 7))) & 1u) << p;
            indices[x] = static_cast<std::uint8_t>(index);
        }
    } else {
        UnpackBits(l, h.bits, w, indices);
    }
    out.PutIndexRow(y, indices);
}

class PcxDecoderImpl final : public ImageDecoder {
public:
    const char* Name() const override { return "PCX"; }

    bool Sniff(const std::uint8_t* d, std::size_t size) const override
    {
        return size >= kHeaderBytes && d[0] == 0x0a && (d[1] == 0 || (d[1] >= 2 && d[1] <= 5)) && d[2] <= 1
            && (d[3] == 1 || d[3] == 2 || d[3] == 4 || d[3] == 8);
    }

    bool Decode(const DecodeInput& in, FrameBuilder& out) const override
    {
        // Decode is also reached without Sniff (the fuzz targets call it directly).
        if (!Sniff(in.data, in.size))
            return out.Fail("not a PCX file");
        const Header header = Parse(in.data);
        out.SetResolution(header.resolution);
        if (!out.SetFrameCount(1))
            return false;
        if (in.frame != 0)
            return out.Fail("no such frame");
        if (header.xmax < header.xmin || header.ymax < header.ymin)
            return out.Fail("bad PCX size");
        const std::uint64_t width = header.xmax - header.xmin + 1;
        const std::uint64_t height = header.ymax - header.ymin + 1;
        const Layout layout = LayoutOf(header);
        if (!layout.Any())
            return out.Fail("unsupported PCX depth");
        if (header.bytesPerLine == 0 || header.bytesPerLine * 8 < width * header.bits)
            return out.Fail("PCX line shorter than the image");
        if (!out.Fits(width, height, layout.rgb ? 3 : 1, false))
            return false;

        std::size_t dataEnd = in.size;
        Rgb palette[256];
        const int colours = ReadPalette(in, header, layout, palette, dataEnd);

        const std::uint64_t lineBytes = header.bytesPerLine * header.planes;
        const std::uint64_t total = lineBytes * height;
        const std::uint64_t available = dataEnd - kHeaderBytes;
        if (header.rle ? total > available * kMaxRleRatio : total > available)
            return out.Fail("PCX data truncated");
        const int w = static_cast<int>(width);
        const int h = static_cast<int>(height);
        const bool started = layout.rgb ? out.Begin(w, h, 3, false) : out.BeginIndexed(w, h, palette, colours);
        if (!started || (layout.alpha && !out.BeginAlpha()))
            return false;
        std::vector<std::uint8_t> line;
        std::vector<std::uint8_t> indices;
        const std::uint64_t rowBytes = layout.alpha ? width * 4 : width;
        if (!out.Reserve(lineBytes + rowBytes))
            return false;
        try {
            line.resize(lineBytes);
            indices.resize(rowBytes);
        } catch (const std::bad_alloc&) {
            return out.Fail("out of memory");
        }

        ByteReader r(in.data, dataEnd);
        r.Seek(kHeaderBytes);
        Run run;
        for (int y = 0; y < h; ++y) {
            if (!ReadLine(r, header.rle, run, line.data(), lineBytes, out))
                return false;
            PutLine(y, line.data(), header, layout, w, indices.data(), out);
        }
        return true;
    }
};

} // namespace

const ImageDecoder& PcxDecoder()
{
    static const PcxDecoderImpl decoder;
    return decoder;
}

} // namespace pagrim::image
