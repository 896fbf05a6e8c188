#pragma once

// Internal to the TIFF decoder: a page's samples as numbers, whatever their depth and format
// (1 to 32-bit integers, unsigned or signed; 16, 32 or 64-bit floating point), and as the 8-bit
// or 16-bit samples of a frame.

#include <cstddef>
#include <cstdint>

namespace pagrim::image {

// Sample i of a row, as a number. Samples of 16, 24, 32 and 64 bits are in host byte order
// (libtiff swaps them after decoding); other depths are packed most significant bit first.
double SampleAt(const std::uint8_t* row, std::size_t i, int bps, std::uint16_t format);

// How floating-point samples become 8-bit values: [low, high] maps to [0, 255].
struct Scale {
    double low = 0;
    double high = 1;
};

// Scales `count` samples of one row to bytes (`scale` serves floating-point samples only).
void NormaliseRow(const std::uint8_t* row, std::size_t count, int bps, std::uint16_t format, const Scale& scale,
                  std::uint8_t* dst);

// A sample of 9 to 16 bits as a 16-bit one: signed samples offset by half their range (as the
// 8-bit frames take them), then scaled by the depth, so the largest value is 65535.
std::uint32_t WidenSample(double v, int bps, std::uint16_t format);

// How many bytes of samples one byte of data can become, for the codecs whose expansion is
// bounded (0: not bounded, or not worth bounding): a PackBits run of 2 bytes gives 128, a
// deflate byte at most 1032, an LZW code of at least 9 bits a string of at most 4096 bytes.
std::uint64_t TiffMaxExpansion(std::uint16_t compression);

} // namespace pagrim::image
