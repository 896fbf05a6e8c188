// BMP, our own reader: Windows headers (40, 52, 56, 108 and 124 bytes) and OS/2 1.x and 2.x
// headers; 1, 4 and 8-bit palettes, 16 and 32-bit bit fields (alpha composed over white), 24
// and 32-bit RGB; RLE4 and RLE8; top-down rows. Not read: 2-bit (Windows CE), 64-bit, embedded
// JPEG or PNG, OS/2 Huffman and RLE24.
//
// Rules for damaged files: a palette larger than the depth allows, uncompressed rows that the
// file does not hold, RLE runs that leave their row or the image, and RLE on top-down rows are
// refused. Pixel indices beyond a short palette show black. Pixels RLE skips stay white.

#include "image/Buffers.h"
#include "image/ImageDecoder.h"

#include "image/ByteReader.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace pagrim::image {
namespace {

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6 };

struct Header {
    std::uint32_t dataOffset = 0;
    std::uint32_t headerSize = 0;
    bool core = false;           // OS/2 1.x: 16-bit sizes, 3-byte palette entries
    bool os2v2 = false;
    std::int64_t width = 0;
    std::int64_t height = 0;     // negative: rows stored top to bottom
    std::uint16_t bpp = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t colorsUsed = 0;
    std::uint32_t masks[4] = {}; // red, green, blue, alpha
    bool hasMasks = false;
    bool hasAlphaMask = false;
    Resolution resolution;       // stored as pixels per metre
};

bool ReadHeader(ByteReader& r, Header& h, FrameBuilder& out)
{
    std::uint32_t fileSize = 0, reserved = 0;
    if (!r.Skip(2) || !r.U32LE(fileSize) || !r.U32LE(reserved) || !r.U32LE(h.dataOffset) || !r.U32LE(h.headerSize))
        return out.Fail("BMP header truncated");
    const std::uint32_t hs = h.headerSize;
    const std::size_t infoStart = 14;
    if (hs == 12) {
        h.core = true;
        std::uint16_t w = 0, ht = 0, planes = 0;
        if (!r.U16LE(w) || !r.U16LE(ht) || !r.U16LE(planes) || !r.U16LE(h.bpp))
            return out.Fail("BMP header truncated");
        h.width = w;
        h.height = ht;
        return true;
    }
    const bool windows = hs == 40 || hs == 52 || hs == 56 || hs == 108 || hs == 124;
    h.os2v2 = !windows && hs >= 16 && hs <= 64;
    if (!windows && !h.os2v2)
        return out.Fail("unknown BMP header size");
    std::int32_t w = 0, ht = 0;
    std::uint16_t planes = 0;
    if (!r.I32LE(w) || !r.I32LE(ht) || !r.U16LE(planes) || !r.U16LE(h.bpp))
        return out.Fail("BMP header truncated");
    h.width = w;
    h.height = ht;
    // The remaining fields are optional in an OS/2 2.x header: present as far as its size goes.
    std::uint32_t fields[6] = {}; // compression, image size, x and y density, colours used, important
    for (int i = 0; i < 6 && 16 + 4 * std::uint32_t(i) + 4 <= hs; ++i)
        if (!r.U32LE(fields[i]))
            return out.Fail("BMP header truncated");
    h.compression = fields[0];
    h.colorsUsed = fields[4];
    h.resolution = ResolutionPerMetre(static_cast<std::int32_t>(fields[2]),
                                      static_cast<std::int32_t>(fields[3]));
    if (h.os2v2 && (h.compression == 3 || h.compression == 4))
        return out.Fail("OS/2 Huffman and RLE24 BMP not supported");
    if (windows && hs >= 52) {
        for (int i = 0; i < (hs >= 56 ? 4 : 3); ++i)
            if (!r.U32LE(h.masks[i]))
                return out.Fail("BMP header truncated");
        h.hasMasks = true;
        h.hasAlphaMask = hs >= 56;
    }
    if (!r.Seek(infoStart + hs))
        return out.Fail("BMP header truncated");
    if (windows && hs == 40 && (h.compression == kBitFields || h.compression == kAlphaBitFields)) {
        const int n = h.compression == kAlphaBitFields ? 4 : 3;
        for (int i = 0; i < n; ++i)
            if (!r.U32LE(h.masks[i]))
                return out.Fail("BMP bit fields truncated");
        h.hasMasks = true;
        h.hasAlphaMask = n == 4;
    }
    return true;
}

// One channel of a bit-field pixel: where its bits sit and how to bring them to 8 bits.
struct Field {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    explicit Field(std::uint32_t m) : mask(m)
    {
        if (m) {
            shift = std::countr_zero(m);
            bits = 32 - std::countl_zero(m) - shift;
        }
    }

    std::uint8_t Get(std::uint32_t px) const
    {
        if (!bits)
            return 0;
        const std::uint32_t v = (px & mask) >> shift;
        if (bits >= 8)
            return static_cast<std::uint8_t>(v >> (bits - 8));
        const std::uint32_t maxValue = (1u << bits) - 1;
        return static_cast<std::uint8_t>((v * 255u + maxValue / 2) / maxValue);
    }
};

bool DecodeRle(ByteReader& r, const Header& h, int w, int ht, FrameBuilder& out)
{
    const bool rle4 = h.compression == kRle4;
    std::uint8_t run[256];
    int x = 0;
    int row = 0; // counted from the bottom
    for (;;) {
        std::uint8_t count = 0, value = 0;
        if (!r.U8(count) || !r.U8(value))
            return row >= ht || out.Fail("BMP RLE data truncated");
        if (count > 0) {
            if (row >= ht || x + count > w)
                return out.Fail("BMP RLE run outside the image");
            for (int i = 0; i < count; ++i)
                run[i] = rle4 ? ((i & 1) ? value & 15 : value >> 4) : value;
            out.PutIndexSpan(ht - 1 - row, x, run, count);
            x += count;
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++row;
            break;
        case 1: // end of bitmap
            return true;
        case 2: { // move
            std::uint8_t dx = 0, dy = 0;
            if (!r.U8(dx) || !r.U8(dy))
                return out.Fail("BMP RLE data truncated");
            x += dx;
            row += dy;
            if (x > w || (row > ht) || (row == ht && x > 0))
                return out.Fail("BMP RLE move outside the image");
            break;
        }
        default: { // literal pixels, padded to a 16-bit boundary
            const int n = value;
            const std::size_t bytes = rle4 ? (n + 1) / 2 : n;
            const std::uint8_t* p = r.Take(bytes);
            if (!p || !r.Skip(bytes & 1))
                return out.Fail("BMP RLE data truncated");
            if (row >= ht || x + n > w)
                return out.Fail("BMP RLE run outside the image");
            for (int i = 0; i < n; ++i)
                run[i] = rle4 ? ((i & 1) ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i];
            out.PutIndexSpan(ht - 1 - row, x, run, n);
            x += n;
            break;
        }
        }
    }
}

// Whether the compression and the depth go together as we read them: RLE only on bottom-up
// rows, bit fields only with their masks. Fails the decode when they do not.
bool CheckCoding(const Header& h, bool topDown, FrameBuilder& out)
{
    const int bpp = h.bpp;
    bool valid = false;
    switch (h.compression) {
    case kRgb:
        valid = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
        break;
    case kRle8:
        valid = bpp == 8 && !topDown;
        break;
    case kRle4:
        valid = bpp == 4 && !topDown;
        break;
    case kBitFields:
    case kAlphaBitFields:
        valid = (bpp == 16 || bpp == 32) && h.hasMasks;
        break;
    default:
        return out.Fail("unsupported BMP compression");
    }
    if (!valid)
        return out.Fail("unsupported BMP depth or compression");
    return true;
}

// The palette that follows the headers (and bit masks), read at `r`. It may hold fewer entries
// than the depth allows, never more, and at least one.
bool ReadPalette(ByteReader& r, const Header& h, std::vector<Rgb>& palette, FrameBuilder& out)
{
    const int bpp = h.bpp;
    const std::uint32_t maxColors = 1u << bpp;
    std::uint32_t count = h.core || h.colorsUsed == 0 ? maxColors : h.colorsUsed;
    if (count > maxColors)
        return out.Fail("BMP palette larger than its depth allows");
    const std::size_t entry = h.core ? 3 : 4;
    const std::size_t start = r.Pos();
    // A data offset inside the palette means fewer entries were written.
    if (h.dataOffset > start && (h.dataOffset - start) / entry < count)
        count = static_cast<std::uint32_t>((h.dataOffset - start) / entry);
    const std::uint8_t* p = r.Take(count * entry);
    if (!p || count == 0)
        return out.Fail("BMP palette truncated");
    palette.resize(count);
    for (std::uint32_t i = 0; i < count; ++i)
        palette[i] = Rgb{p[i * entry + 2], p[i * entry + 1], p[i * entry]};
    return true;
}

// Uncompressed rows as the file stores them: each padded to 32 bits, the last row first unless
// the image is top-down. `data` points into the caller's file bytes.
struct StoredRows {
    const std::uint8_t* data = nullptr;
    std::uint64_t stride = 0;
    int height = 0;
    bool topDown = false;

    // Row y of the image, counted from the top.
    const std::uint8_t* Row(int y) const
    {
        return data + stride * static_cast<std::uint64_t>(topDown ? y : height - 1 - y);
    }
};

// 1, 4 and 8-bit rows into an indexed frame already begun.
bool PutIndexRows(const StoredRows& rows, int w, int bpp, FrameBuilder& out)
{
    std::vector<std::uint8_t> indices;
    if (bpp < 8 && !ResizeNoThrow(indices, static_cast<std::size_t>(w)))
        return out.Fail("out of memory");
    for (int y = 0; y < rows.height; ++y) {
        if (bpp == 8) {
            out.PutIndexRow(y, rows.Row(y));
        } else {
            UnpackBits(rows.Row(y), bpp, w, indices.data());
            out.PutIndexRow(y, indices.data());
        }
    }
    return true;
}

// 24-bit rows, stored blue first, into an RGB frame already begun.
void PutBgrRows(const StoredRows& rows, int w, FrameBuilder& out)
{
    for (int y = 0; y < rows.height; ++y) {
        const std::uint8_t* s = rows.Row(y);
        std::uint8_t* d = out.Row(y);
        for (int x = 0; x < w; ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
}

// The red, green, blue and alpha masks of a 16 or 32-bit pixel: the header's bit fields, or
// the fixed 5-5-5 and 8-8-8 layouts without them.
void PixelMasks(const Header& h, std::uint32_t (&masks)[4])
{
    const std::uint32_t c = h.compression;
    const int bpp = h.bpp;
    masks[0] = 0x7c00;
    masks[1] = 0x03e0;
    masks[2] = 0x001f;
    masks[3] = 0;
    if (bpp == 32) {
        masks[0] = 0xff0000;
        masks[1] = 0xff00;
        masks[2] = 0xff;
    }
    if (c == kBitFields || c == kAlphaBitFields) {
        std::copy(h.masks, h.masks + 3, masks);
        masks[3] = h.hasAlphaMask ? h.masks[3] : 0;
    } else if (bpp == 32 && h.hasAlphaMask) {
        masks[3] = h.masks[3]; // a V4/V5 header may give 32-bit RGB an alpha
    }
}

// Pixel x of a 16 or 32-bit row, little-endian.
std::uint32_t PixelAt(const std::uint8_t* s, int x, int bpp)
{
    return bpp == 16 ? std::uint32_t(s[2 * x] | s[2 * x + 1] << 8)
                     : std::uint32_t(s[4 * x]) | std::uint32_t(s[4 * x + 1]) << 8
            | std::uint32_t(s[4 * x + 2]) << 16 | std::uint32_t(s[4 * x + 3]) << 24;
}

// Many writers leave the alpha of every pixel 0 while meaning an opaque image: the alpha
// counts only when some pixel has one.
bool UsesAlpha(const StoredRows& rows, int w, int bpp, const Field& alpha)
{
    bool useAlpha = false;
    if (alpha.bits)
        for (int y = 0; y < rows.height && !useAlpha; ++y)
            for (int x = 0; x < w && !useAlpha; ++x)
                useAlpha = alpha.Get(PixelAt(rows.Row(y), x, bpp)) != 0;
    return useAlpha;
}

// 16 and 32-bit rows into an RGB frame already begun; an alpha in use is composed by the frame.
bool PutBitFieldRows(const Header& h, const StoredRows& rows, int w, FrameBuilder& out)
{
    const int bpp = h.bpp;
    std::uint32_t masks[4];
    PixelMasks(h, masks);
    const Field red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    const bool useAlpha = UsesAlpha(rows, w, bpp, alpha);
    std::vector<std::uint8_t> rgba;
    if (useAlpha && !ResizeNoThrow(rgba, static_cast<std::size_t>(w) * 4))
        return out.Fail("out of memory");
    if (useAlpha && !out.BeginAlpha())
        return false;
    for (int y = 0; y < rows.height; ++y) {
        const std::uint8_t* s = rows.Row(y);
        std::uint8_t* d = useAlpha ? rgba.data() : out.Row(y);
        const int step = useAlpha ? 4 : 3;
        for (int x = 0; x < w; ++x, d += step) {
            const std::uint32_t px = PixelAt(s, x, bpp);
            d[0] = red.Get(px);
            d[1] = green.Get(px);
            d[2] = blue.Get(px);
            if (useAlpha)
                d[3] = alpha.Get(px);
        }
        if (useAlpha)
            out.PutRgbaRow(y, rgba.data());
    }
    return true;
}

class BmpDecoderImpl final : public ImageDecoder {
public:
    const char* Name() const override { return "BMP"; }

    bool Sniff(const std::uint8_t* d, std::size_t size) const override
    {
        if (size < 18 || d[0] != 'B' || d[1] != 'M')
            return false;
        const std::uint32_t hs = d[14] | d[15] << 8 | d[16] << 16 | std::uint32_t(d[17]) << 24;
        return hs >= 12 && hs <= 1024;
    }

    bool Decode(const DecodeInput& in, FrameBuilder& out) const override
    {
        // Decode is also reached without Sniff (the fuzz targets call it directly).
        if (!Sniff(in.data, in.size))
            return out.Fail("not a BMP file");
        ByteReader r(in.data, in.size);
        Header h;
        if (!ReadHeader(r, h, out) || !out.SetFrameCount(1))
            return false;
        out.SetResolution(h.resolution);
        if (in.frame != 0)
            return out.Fail("no such frame");
        if (h.width <= 0 || h.height == 0 || h.height == INT_MIN)
            return out.Fail("bad BMP size");
        const bool topDown = h.height < 0;
        const std::int64_t height = topDown ? -h.height : h.height;
        const std::uint32_t c = h.compression;
        const int bpp = h.bpp;
        if (!CheckCoding(h, topDown, out))
            return false;
        const bool indexed = bpp <= 8;
        if (!out.Fits(static_cast<std::uint64_t>(h.width), static_cast<std::uint64_t>(height), indexed ? 1 : 3, false))
            return false;
        const int w = static_cast<int>(h.width);
        const int ht = static_cast<int>(height);

        std::vector<Rgb> palette;
        if (indexed && !ReadPalette(r, h, palette, out))
            return false;
        const std::size_t dataStart = h.dataOffset >= r.Pos() && h.dataOffset < in.size ? h.dataOffset : r.Pos();
        if (!r.Seek(dataStart))
            return out.Fail("BMP data missing");

        if (c == kRle8 || c == kRle4) {
            if (!out.BeginIndexed(w, ht, palette.data(), static_cast<int>(palette.size())))
                return false;
            return DecodeRle(r, h, w, ht, out);
        }

        const std::uint64_t stride = (std::uint64_t(w) * bpp + 31) / 32 * 4;
        const std::uint64_t lastRow = (std::uint64_t(w) * bpp + 7) / 8;
        if (r.Remaining() < stride * (ht - 1) + lastRow)
            return out.Fail("BMP data truncated");
        const StoredRows rows{r.Data() + dataStart, stride, ht, topDown};

        if (indexed) {
            if (!out.BeginIndexed(w, ht, palette.data(), static_cast<int>(palette.size())))
                return false;
            return PutIndexRows(rows, w, bpp, out);
        }
        if (!out.Begin(w, ht, 3, false))
            return false;
        if (bpp == 24) {
            PutBgrRows(rows, w, out);
            return true;
        }
        return PutBitFieldRows(h, rows, w, out);
    }
};

} // namespace

const ImageDecoder& BmpDecoder()
{
    static const BmpDecoderImpl decoder;
    return decoder;
}

} // namespace pagrim::image
