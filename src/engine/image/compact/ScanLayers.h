#pragma once

// Internal to the imaging layer: how a compact page is made of a decoded scan. A document page
// (text, line art, flat colour) is split into three layers, as mixed raster content does it:
//  - the mask: 1 bit a pixel at the frame's resolution, set where there is text or a thin line;
//  - the background: the page with the masked pixels filled in from around them, at a third of
//    the resolution (a 300-dpi scan: 100 dpi), where the eye forgives hard compression;
//  - the foreground: the colours of the masked pixels at a sixth of the resolution, or one colour
//    when the text has one. Text has few colours: when it has at most 16, each cell takes the
//    nearest of them, so a letter is one flat colour however a reader scales the cells.
// A photograph (continuous tone over most of the frame) and a page that is already black and
// white are told apart first, and kept whole.

#include "image/ImageFile.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pagrim::image {

// 8-bit pixels, grey (1 channel) or RGB (3), rows `width * channels` bytes apart.
struct Plane {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<std::uint8_t> pixels;
};

// Packed 1-bit rows ((width + 7) / 8 bytes a row, most significant bit first), 1 = ink.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rows;

    std::size_t RowBytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
    bool Get(int x, int y) const
    {
        return (rows[static_cast<std::size_t>(y) * RowBytes() + static_cast<std::size_t>(x) / 8] >>
                (7 - x % 8)) & 1;
    }
};

enum class PageKind {
    Bilevel,    // black on white already: `mask` is the page
    Photograph, // continuous tone over most of it: kept whole as a picture
    Document,   // the three layers
};

struct ScanLayers {
    PageKind kind = PageKind::Document;
    Bitmap mask;                 // Bilevel, Document
    Plane background;            // Document
    Plane foreground;            // Document, unless the text has one colour
    bool foregroundFlat = false; // Document: `foreground` holds only the text's few colours
    bool oneColour = false;      // Document: the text is painted in `inkColour`
    std::array<std::uint8_t, 3> inkColour{};
};

// Frames outside these bounds are not split (the caller writes them as it would otherwise).
inline constexpr int kCompactMinSide = 64;
inline constexpr std::uint64_t kCompactMaxPixels = 150'000'000;

// Splits `frame` (8-bit grey or RGB) scanned at `dpi` pixels per inch (an estimate when the file
// states none). False with `reason` set when the frame cannot be split: too small, too large,
// one colour, or Leptonica failed.
bool SplitScan(const ImageFrame& frame, double dpi, ScanLayers& out, std::string& reason);

// The resolution to assume for a frame: what its file states when believable for a scan (100 to
// 1200 dpi), else what makes its longer side the longer side of an A4 page (at least 75 dpi).
double ScanDpi(const ImageFrame& frame);

} // namespace pagrim::image
