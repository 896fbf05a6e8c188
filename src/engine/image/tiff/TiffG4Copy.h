#pragma once

// Internal to the imaging layer: whether a TIFF page's Group 4 data can go into a PDF as it is
// (lossless mode).

#include "image/ImageFile.h"
#include "model/ImageStream.h"

#include <string>

namespace pagrim::image {

// True when page `frame` of the TIFF at `path` is one strip of CCITT Group 4, 1 bit a pixel,
// in the usual bit order, upright, within `limits`: `stream` then names that strip of the file
// (/BlackIs1 when the page says 0 is black) and `frameCount` the file's pages. Only the
// file's directories are read. False for anything else, which is decoded instead.
bool ReadTiffG4ForCopy(const std::string& path, int frame, const DecodeLimits& limits,
                       ImageStream& stream, int& frameCount);

} // namespace pagrim::image
