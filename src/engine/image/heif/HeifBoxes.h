#pragma once

// Internal to the HEIF decoder: what the boxes of a HEIF file's meta box say about its image
// items, read by us where libheif 1.15 does not tell it (the coding's chroma, the rotation) or
// tells it only after allocating for it (the sizes a grid declares).

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pagrim::image {

struct HeifItem {
    std::uint32_t id = 0;
    std::uint32_t type = 0;              // the item type, four characters big-endian ('hvc1', 'grid')
    bool hasIspe = false;
    std::uint64_t ispeWidth = 0;         // pixels, as the ispe property declares them
    std::uint64_t ispeHeight = 0;
    bool hasCodecConfig = false;         // an hvcC or av1C property
    bool monochrome = false;             // that property says 4:0:0 (luma only)
    int chromaFormat = -1;               // from it: 0 4:0:0, 1 4:2:0, 2 4:2:2, 3 4:4:4; -1 unknown
    int quarterTurns = 0;                // irot: anticlockwise turns of 90 degrees, 0..3
    bool hasGridSize = false;
    std::uint64_t gridWidth = 0;         // pixels, as a grid's or overlay's data declares its canvas
    std::uint64_t gridHeight = 0;
    std::vector<std::uint32_t> tiles;    // the items a grid (or other derived image) is made of
};

struct HeifMeta {
    std::unordered_map<std::uint32_t, HeifItem> items; // by item id

    const HeifItem* Find(std::uint32_t id) const;
    // Whether item `id` is coded luma only: its own codec property says so, or (a grid) that of
    // its first tile. False when unknown.
    bool Monochrome(std::uint32_t id) const;
    // The chroma format of item `id` (as HeifItem::chromaFormat), or of a grid's first tile.
    int ChromaFormat(std::uint32_t id) const;
};

// Reads the file's top-level meta box. False when there is none or it is damaged beyond reading;
// items whose boxes are partly damaged are kept with what could be read.
bool ReadHeifMeta(const std::uint8_t* data, std::size_t size, HeifMeta& meta);

constexpr std::uint32_t FourCc(const char (&s)[5])
{
    return std::uint32_t(static_cast<std::uint8_t>(s[0])) << 24 | std::uint32_t(static_cast<std::uint8_t>(s[1])) << 16 |
        std::uint32_t(static_cast<std::uint8_t>(s[2])) << 8 | static_cast<std::uint8_t>(s[3]);
}

} // namespace pagrim::image
