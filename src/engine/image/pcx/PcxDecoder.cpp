// PCX, our own reader: 1-bit black and white, 1-bit in 2 to 4 planes and 4-bit (16 colours from
// the header's EGA palette, or the standard EGA colours when it holds none), 2-bit CGA, 8-bit with
// the 256-colour palette at the end of the file (grey without one), and 24-bit as three 8-bit
// planes (a fourth plane is ignored). RLE runs may cross rows, as many writers let them.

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
        const std::uint8_t* hd = in.data;
        auto u16 = [hd](int at) { return static_cast<unsigned>(hd[at] | hd[at + 1] << 8); };
        const int version = hd[1];
        const bool rle = hd[2] == 1;
        const int bits = hd[3];
        const int planes = hd[65];
        const unsigned xmin = u16(4), ymin = u16(6), xmax = u16(8), ymax = u16(10);
        const std::uint64_t bytesPerLine = u16(66);
        out.SetResolution(ResolutionPerInch(u16(12), u16(14)));
        if (!out.SetFrameCount(1))
            return false;
        if (in.frame != 0)
            return out.Fail("no such frame");
        if (xmax < xmin || ymax < ymin)
            return out.Fail("bad PCX size");
        const std::uint64_t width = xmax - xmin + 1;
        const std::uint64_t height = ymax - ymin + 1;
        const bool mono = bits == 1 && planes == 1;
        const bool egaPlanes = bits == 1 && planes >= 2 && planes <= 4;
        const bool cga = bits == 2 && planes == 1;
        const bool nibbles = bits == 4 && planes == 1;
        const bool indexed8 = bits == 8 && planes == 1;
        const bool rgb = bits == 8 && (planes == 3 || planes == 4);
        if (!(mono || egaPlanes || cga || nibbles || indexed8 || rgb))
            return out.Fail("unsupported PCX depth");
        if (bytesPerLine == 0 || bytesPerLine * 8 < width * bits)
            return out.Fail("PCX line shorter than the image");
        if (!out.Fits(width, height, rgb ? 3 : 1, false))
            return false;

        // The 256-colour palette sits behind the image data, after a 0x0C marker.
        std::size_t dataEnd = in.size;
        Rgb palette[256];
        int colours = 0;
        if (indexed8) {
            colours = 256;
            if (version >= 5 && in.size >= kHeaderBytes + 769 && in.data[in.size - 769] == 0x0c) {
                const std::uint8_t* p = in.data + in.size - 768;
                for (int i = 0; i < 256; ++i)
                    palette[i] = Rgb{p[3 * i], p[3 * i + 1], p[3 * i + 2]};
                dataEnd = in.size - 769;
            } else {
                for (int i = 0; i < 256; ++i)
                    palette[i] = Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
            }
        } else if (mono) {
            colours = 2;
            palette[0] = Rgb{0, 0, 0};
            palette[1] = Rgb{255, 255, 255};
        } else if (cga) {
            colours = 4;
            CgaPalette(hd, palette);
        } else if (!rgb) {
            colours = 16;
            const std::uint8_t* ega = hd + 16;
            const bool given = version != 3 && std::any_of(ega, ega + 48, [](std::uint8_t b) { return b != 0; });
            for (int i = 0; i < 16; ++i)
                palette[i] = given ? Rgb{ega[3 * i], ega[3 * i + 1], ega[3 * i + 2]} : kEga[i];
        }

        const std::uint64_t lineBytes = bytesPerLine * planes;
        const std::uint64_t total = lineBytes * height;
        const std::uint64_t available = dataEnd - kHeaderBytes;
        if (rle ? total > available * kMaxRleRatio : total > available)
            return out.Fail("PCX data truncated");
        const int w = static_cast<int>(width);
        const int h = static_cast<int>(height);
        const bool started = rgb ? out.Begin(w, h, 3, false) : out.BeginIndexed(w, h, palette, colours);
        if (!started)
            return false;
        std::vector<std::uint8_t> line;
        std::vector<std::uint8_t> indices;
        if (!out.Reserve(lineBytes + width))
            return false;
        try {
            line.resize(lineBytes);
            indices.resize(width);
        } catch (const std::bad_alloc&) {
            return out.Fail("out of memory");
        }

        ByteReader r(in.data, dataEnd);
        r.Seek(kHeaderBytes);
        std::uint8_t runValue = 0;
        unsigned runLeft = 0;
        for (int y = 0; y < h; ++y) {
            // One line of all planes; a run may carry over from the line before.
            std::uint64_t i = 0;
            while (i < lineBytes) {
                if (runLeft == 0) {
                    std::uint8_t b = 0;
                    if (!r.U8(b))
                        return out.Fail("PCX data truncated");
                    runValue = b;
                    runLeft = 1;
                    if (rle && (b & 0xc0) == 0xc0) {
                        runLeft = b & 0x3f;
                        if (!r.U8(runValue))
                            return out.Fail("PCX data truncated");
                        if (runLeft == 0)
                            continue; // an empty run
                    }
                }
                line[i++] = runValue;
                --runLeft;
            }
            const std::uint8_t* l = line.data();
            if (rgb) {
                std::uint8_t* d = out.Row(y);
                for (int x = 0; x < w; ++x, d += 3) {
                    d[0] = l[x];
                    d[1] = l[bytesPerLine + x];
                    d[2] = l[2 * bytesPerLine + x];
                }
                continue;
            }
            if (indexed8) {
                out.PutIndexRow(y, l);
                continue;
            }
            if (egaPlanes) {
                for (int x = 0; x < w; ++x) {
                    unsigned index = 0;
                    for (int p = 0; p < planes; ++p)
                        index |= ((l[p * bytesPerLine + (x >> 3)] >> (7 - (x & 7))) & 1u) << p;
                    indices[x] = static_cast<std::uint8_t>(index);
                }
            } else {
                UnpackBits(l, bits, w, indices.data());
            }
            out.PutIndexRow(y, indices.data());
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
