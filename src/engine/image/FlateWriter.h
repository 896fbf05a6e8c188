#pragma once

// Internal to the imaging layer: the lossless encoder behind ImageFile::SaveFlate.

#include "image/ImageFile.h"

#include <string>

namespace pagrim::image {

// Writes `frame`'s rows (1 or 3 samples a pixel, no padding, no predictor) to `path` as one
// zlib stream, the data of a PDF /FlateDecode image. On failure returns false with `error` set,
// and no file is left at `path`.
bool WriteFlateFile(const ImageFrame& frame, const std::string& path, std::string& error);

} // namespace pagrim::image
