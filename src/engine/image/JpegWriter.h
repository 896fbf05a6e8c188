#pragma once

// Internal to the imaging layer: the JPEG encoder behind ImageFile::SaveJpeg.

#include "image/ImageFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pagrim::image {

// Writes `frame` to `path` as a baseline JPEG of `quality` (clamped to 1..100): one component
// for a grey frame, three (4:2:0) otherwise. On failure returns false with `error` set, and no
// file is left at `path`. `scratch` holds the encoded bytes; kept by the caller, it is reused
// from one frame to the next.
bool WriteJpegFile(const ImageFrame& frame, const std::string& path, int quality,
                   std::vector<std::uint8_t>& scratch, std::string& error);

} // namespace pagrim::image
