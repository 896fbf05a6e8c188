#pragma once

// Internal to the imaging layer: what the JPEG decoder and the coefficient path share.

#include <cstddef>
#include <cstdint>

namespace pagrim::image {

// Progressive files can repeat scans without end and cost a full pass over the coefficients
// each; 500 is far beyond what encoders write (libjpeg-turbo's TurboJPEG uses the same bound).
inline constexpr int kMaxScans = 500;

// Each 8×8 block of the full-resolution component costs at least one bit in a Huffman-coded
// scan, so a Huffman JPEG of n bytes cannot hold more than 512·n pixels. Twice that, plus slack
// for tiny files, is refused as a header promising data the file does not hold.
inline constexpr std::uint64_t kMaxHuffmanPixelsPerByte = 1024;
inline constexpr std::uint64_t kHuffmanSlackPixels = 1u << 16;

// Orientation tag (0x0112) of IFD0 in an APP1 "Exif" payload; 1 when absent or unreadable.
int ExifOrientation(const std::uint8_t* p, std::size_t n);

} // namespace pagrim::image
