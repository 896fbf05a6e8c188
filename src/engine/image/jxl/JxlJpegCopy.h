#pragma once

// Internal to the imaging layer: a JPEG XL file that holds a recompressed JPEG (a jbrd box)
// gives back that JPEG, byte for byte, which lossless mode then copies as it copies any JPEG.

#include "image/FrameEncoder.h"

namespace pagrim::image {

// The frame encoder for the lossless table, asked right after the JPEG copy: the rebuilt JPEG
// is written beside the temporary name (".stream") and described as a copied JPEG. Declines
// (NotMine) every file that is not such a JPEG XL, and one whose rebuilt JPEG would not be
// copied or does not decode, leaving it to the decoder.
const FrameEncoder& CopyRecompressedJpeg();

} // namespace pagrim::image
