#pragma once

// Internal to the imaging layer: the lossless mode's encoders for a decoded frame.

#include "image/ImageFile.h"
#include "model/ImageStream.h"

#include <string>

namespace pagrim::image {

// Writes `frame` to `path` as the data of one PDF image stream and describes it in `stream`:
//  - only black and white pixels: CCITT Group 4 (libtiff's encoder), 1 bit a pixel;
//  - grey pixels (one channel, or three equal ones): /DeviceGray, 8 bits, Flate with PNG
//    predictors;
//  - at most 256 colours: /Indexed over /DeviceRGB, 1, 2, 4 or 8 bits an index, Flate;
//  - anything else: /DeviceRGB, Flate with PNG predictors.
// Every pixel comes back exactly. On failure returns false with `error` set, and no file is
// left at `path`.
bool WriteLosslessStream(const ImageFrame& frame, const std::string& path, ImageStream& stream,
                         std::string& error);

// Writes `height` packed rows of `width` 1-bit pixels ((width + 7) / 8 bytes a row, most
// significant bit first, 1 = the code's black runs) to `path` as one CCITT Group 4 stream, by
// the same encoder, and describes it in `stream`. Whether 1 bits show black (stream.blackIs1)
// is the caller's to say. On failure returns false with `error` set, and no file is left.
bool WriteGroup4Stream(const std::uint8_t* rows, int width, int height, const std::string& path,
                       ImageStream& stream, std::string& error);

// Writes `height` rows of `width` pixels of `components` samples of `bits` (8 or 16, big-endian)
// bits each, `stride` bytes apart, to `path` as Flate with PNG predictors, and describes them in
// `stream` (filter, components, depth; the rest is the caller's). On failure returns false with
// `error` set. May throw std::bad_alloc.
bool WriteFlateSamples(const std::uint8_t* rows, std::size_t stride, int width, int height, int components,
                       int bits, const std::string& path, ImageStream& stream, std::string& error);

// The PNG filter of each row chosen by the smallest sum of absolute differences, as libpng
// does; each row of `rows` (`height` rows of `rowBytes`) becomes its filter type byte and the
// filtered bytes in `out`. `bpp`: bytes a pixel.
void FilterRowsPng(const std::uint8_t* rows, std::size_t stride, std::size_t rowBytes, int height,
                   int bpp, std::uint8_t* out);

} // namespace pagrim::image
