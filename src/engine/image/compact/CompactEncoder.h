#pragma once

// Internal to the imaging layer: the compact mode's encoder (see ScanLayers.h). A document scan
// becomes three layers in one temporary file: a low-quality JPEG background at a third of the
// resolution, the text as a 1-bit Group 4 mask at full resolution, and the text's colours (a
// small JPEG seen through the mask, or one colour painted through it). A photograph becomes a
// JPEG of moderate quality, a black and white page one Group 4 image. A frame it cannot split
// is left to the next encoder (the quality 99 JPEG), with a note saying why.

#include "image/FrameEncoder.h"

namespace pagrim::image {

const FrameEncoder& CompactEncoder();

// The qualities chosen on the compact bench (bench/compact.sh): the lowest that keep a 300-dpi
// scan's paper, tints and pictures free of visible blocks at the page's size.
inline constexpr int kCompactBackgroundQuality = 50;
inline constexpr int kCompactForegroundQuality = 50;
inline constexpr int kCompactPhotoQuality = 85;

} // namespace pagrim::image
