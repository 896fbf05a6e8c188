// GIF through giflib's record interface. Every image block is a frame, shown as a viewer shows
// it: drawn over what the blocks before it left on the logical screen, after their disposal,
// with transparent pixels letting the canvas through. The canvas starts white (transparent
// shown over white), and disposal to background clears to white too, as browsers clear to
// transparent.
//
// Showing block N needs the canvas blocks 0..N-1 made, so they cannot all be skipped. A first
// pass walks the records without decoding any pixels (sub-blocks are skipped by length) and
// notes where each block starts, its extent and its graphic control. Decoding then starts at
// the last block K <= N that leaves nothing of the canvas before it visible (it covers the
// screen with no transparent index, or follows a block that covers the screen and is disposed to
// background), jumping straight to K's bytes. giflib reads exactly the bytes each record needs,
// so moving the read position between records is safe.
//
// giflib reports errors by return codes; nothing longjmps.

#include "image/Buffers.h"
#include "image/ImageDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <gif_lib.h>

namespace pagrim::image {
namespace {

struct GifMemory {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

int ReadGif(GifFileType* gif, GifByteType* dst, int n)
{
    auto* m = static_cast<GifMemory*>(gif->UserData);
    if (n <= 0 || m->pos >= m->size)
        return 0;
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), m->size - m->pos);
    std::memcpy(dst, m->data + m->pos, count);
    m->pos += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// giflib keeps a copy of every image descriptor read; nothing here needs them, and a long
// animation need not pile them up.
void DropSavedImages(GifFileType* gif)
{
    GifFreeSavedImages(gif);
    gif->SavedImages = nullptr;
    gif->ImageCount = 0;
}

GifPtr Open(GifMemory& mem)
{
    int error = 0;
    return GifPtr(DGifOpen(&mem, ReadGif, &error));
}

struct Block {
    std::size_t offset = 0;      // of its image separator
    int left = 0, top = 0, width = 0, height = 0;
    int disposal = 0;            // 2 = to background, 3 = to previous
    int transparent = -1;        // transparent index, or -1
    bool greyMap = false;        // its colour table is a linear grey one
    std::uint64_t dataBytes = 0; // of its LZW sub-blocks
};

// The most pixels LZW data of `bytes` bytes can hold. Codes are at least 2 bits; the k-th code
// after a clear stands for at most k + 1 pixels, and no code for more than 4096.
std::uint64_t LzwCapacity(std::uint64_t bytes)
{
    const std::uint64_t codes = bytes * 4 + 1;
    // Past 8191 codes the 4096 bound is the smaller one (and the square would overflow).
    return codes >= 8191 ? codes * 4096 : codes * (codes + 1) / 2;
}

bool LinearGreyMap(const ColorMapObject* map)
{
    if (!map || !map->Colors || map->ColorCount <= 0 || map->ColorCount > 256)
        return !map; // no table at all: shown with a grey ramp
    Rgb palette[256];
    for (int i = 0; i < map->ColorCount; ++i)
        palette[i] = Rgb{map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
    return IsLinearGreyPalette(palette, map->ColorCount);
}

// The first pass: every block's position and graphic control, no pixel decoded. Stops at the
// trailer, or at damage after the last complete block.
bool ScanBlocks(const DecodeInput& in, FrameBuilder& out, std::vector<Block>& blocks, int& screenW, int& screenH)
{
    GifMemory mem{in.data, in.size, 0};
    GifPtr gif = Open(mem);
    if (!gif)
        return out.Fail("not a readable GIF");
    screenW = gif->SWidth;
    screenH = gif->SHeight;
    const bool globalGrey = LinearGreyMap(gif->SColorMap);
    Block pending;
    for (;;) {
        const std::size_t recordStart = mem.pos;
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR)
            break;
        if (type == TERMINATE_RECORD_TYPE)
            break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR)
                break;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                pending.disposal = (ext[1] >> 2) & 7;
                pending.transparent = (ext[1] & 1) ? ext[4] : -1;
            }
            bool damaged = false;
            while (ext && !damaged)
                damaged = DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR;
            if (damaged)
                break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif.get()) == GIF_ERROR)
            break;
        DropSavedImages(gif.get());
        Block b = pending;
        pending = Block{};
        b.offset = recordStart;
        b.left = gif->Image.Left;
        b.top = gif->Image.Top;
        b.width = gif->Image.Width;
        b.height = gif->Image.Height;
        b.greyMap = gif->Image.ColorMap ? LinearGreyMap(gif->Image.ColorMap) : globalGrey;
        int codeSize = 0;
        GifByteType* data = nullptr;
        bool damaged = DGifGetCode(gif.get(), &codeSize, &data) == GIF_ERROR;
        while (data && !damaged) {
            b.dataBytes += data[0];
            damaged = DGifGetCodeNext(gif.get(), &data) == GIF_ERROR;
        }
        if (damaged)
            break;
        if (blocks.size() >= out.Limits().maxFrames)
            return out.Fail("too many frames");
        try {
            blocks.push_back(b);
        } catch (const std::bad_alloc&) {
            return out.Fail("out of memory");
        }
    }
    return true;
}

bool Covers(const Block& b, int w, int h)
{
    return b.left <= 0 && b.top <= 0 && b.left + b.width >= w && b.top + b.height >= h;
}

// The clipped rectangle of a block on the canvas.
struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Rect Clip(const Block& b, int w, int h)
{
    return Rect{std::clamp(b.left, 0, w), std::clamp(b.top, 0, h), std::clamp(b.left + b.width, 0, w),
                std::clamp(b.top + b.height, 0, h)};
}

class GifDecoderImpl final : public ImageDecoder {
public:
    const char* Name() const override { return "GIF"; }

    bool Sniff(const std::uint8_t* d, std::size_t size) const override
    {
        return size >= 6 && std::memcmp(d, "GIF8", 4) == 0 && (d[4] == '7' || d[4] == '9') && d[5] == 'a';
    }

    bool Decode(const DecodeInput& in, FrameBuilder& out) const override
    {
        std::vector<Block> blocks;
        int screenW = 0, screenH = 0;
        if (!ScanBlocks(in, out, blocks, screenW, screenH) || !out.SetFrameCount(blocks.size()))
            return false;
        if (in.frame < 0 || static_cast<std::size_t>(in.frame) >= blocks.size())
            return out.Fail("no such frame");
        const int last = in.frame;
        if (screenW == 0 || screenH == 0) {
            // No logical screen: the blocks' extent stands in for it.
            for (int i = 0; i <= last; ++i) {
                screenW = std::max(screenW, blocks[i].left + blocks[i].width);
                screenH = std::max(screenH, blocks[i].top + blocks[i].height);
            }
        }
        const int w = screenW;
        const int h = screenH;
        int first = 0;
        for (int k = last; k > 0; --k) {
            if (Covers(blocks[k], w, h) && blocks[k].transparent < 0) {
                first = k;
                break;
            }
            if (Covers(blocks[k - 1], w, h) && blocks[k - 1].disposal == 2) {
                first = k;
                break;
            }
        }
        bool grey = true;
        std::uint64_t work = 0;
        for (int i = first; i <= last; ++i) {
            grey = grey && blocks[i].greyMap;
            work += std::uint64_t(blocks[i].width) * blocks[i].height;
            const std::uint64_t area = std::uint64_t(blocks[i].width) * blocks[i].height;
            if (area > out.Limits().maxPixelsPerFrame)
                return out.FailOverLimits("GIF image block too large");
            if (area > LzwCapacity(blocks[i].dataBytes))
                return out.Fail("GIF data too short for its size");
        }
        if (work > out.Limits().maxComposedPixels)
            return out.FailOverLimits("GIF animation too costly to compose");
        const int channels = grey ? 1 : 3;
        if (!out.Begin(w, h, channels, grey))
            return false;

        GifMemory mem{in.data, in.size, 0};
        GifPtr gif = Open(mem);
        if (!gif)
            return out.Fail("not a readable GIF");
        std::vector<std::uint8_t> line;
        std::vector<std::uint8_t> saved;   // the canvas under a block disposed to previous
        int maxWidth = 0;
        for (int i = first; i <= last; ++i)
            maxWidth = std::max(maxWidth, blocks[i].width);
        if (!out.Reserve(std::uint64_t(maxWidth) + std::uint64_t(w) * h * channels)
            || !ResizeNoThrow(line, static_cast<std::size_t>(maxWidth)))
            return out.Fail("image too large to decode");

        for (int i = first; i <= last; ++i) {
            const Block& b = blocks[i];
            if (i > first) {
                const Block& prev = blocks[i - 1];
                const Rect r = Clip(prev, w, h);
                if (prev.disposal == 2) {
                    for (int y = r.y0; y < r.y1; ++y)
                        std::memset(out.Row(y) + r.x0 * channels, 255, std::size_t(r.x1 - r.x0) * channels);
                } else if (prev.disposal == 3 && !saved.empty()) {
                    const std::size_t rowBytes = std::size_t(r.x1 - r.x0) * channels;
                    for (int y = r.y0; y < r.y1; ++y)
                        std::memcpy(out.Row(y) + r.x0 * channels, saved.data() + (y - r.y0) * rowBytes, rowBytes);
                }
            }
            const Rect r = Clip(b, w, h);
            saved.clear();
            if (b.disposal == 3 && i < last) {
                const std::size_t rowBytes = std::size_t(r.x1 - r.x0) * channels;
                if (!ResizeNoThrow(saved, rowBytes * (r.y1 - r.y0)))
                    return out.Fail("out of memory");
                for (int y = r.y0; y < r.y1; ++y)
                    std::memcpy(saved.data() + (y - r.y0) * rowBytes, out.Row(y) + r.x0 * channels, rowBytes);
            }
            if (!DrawBlock(gif.get(), mem, b, r, channels, line, out))
                return false;
        }
        return true;
    }

private:
    static bool DrawBlock(GifFileType* gif, GifMemory& mem, const Block& b, const Rect& r, int channels,
                          std::vector<std::uint8_t>& line, FrameBuilder& out)
    {
        mem.pos = b.offset;
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR || type != IMAGE_DESC_RECORD_TYPE
            || DGifGetImageDesc(gif) == GIF_ERROR)
            return out.Fail("GIF image block unreadable");
        DropSavedImages(gif);
        if (b.width == 0 || b.height == 0)
            return true;
        const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
        Rgb palette[256];
        if (map && map->Colors) {
            for (int i = 0; i < std::min(map->ColorCount, 256); ++i)
                palette[i] = Rgb{map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
        } else {
            for (int i = 0; i < 256; ++i)
                palette[i] = Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
        }
        // Interlaced rows arrive in four passes: every 8th row from 0, every 8th from 4, every
        // 4th from 2, every 2nd from 1.
        static constexpr int kStart[4] = {0, 4, 2, 1};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        const int passes = gif->Image.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = passes == 1 ? 0 : kStart[pass];
            const int step = passes == 1 ? 1 : kStep[pass];
            for (int row = start; row < b.height; row += step) {
                if (DGifGetLine(gif, line.data(), b.width) == GIF_ERROR)
                    return out.Fail("GIF image data damaged");
                const int y = b.top + row;
                if (y < r.y0 || y >= r.y1)
                    continue;
                std::uint8_t* dst = out.Row(y);
                for (int x = r.x0; x < r.x1; ++x) {
                    const int index = line[x - b.left];
                    if (index == b.transparent)
                        continue;
                    const Rgb c = palette[index];
                    if (channels == 1) {
                        dst[x] = c.r;
                    } else {
                        dst[3 * x] = c.r;
                        dst[3 * x + 1] = c.g;
                        dst[3 * x + 2] = c.b;
                    }
                }
            }
        }
        return true;
    }
};

} // namespace

const ImageDecoder& GifDecoder()
{
    static const GifDecoderImpl decoder;
    return decoder;
}

} // namespace pagrim::image
