#pragma once

// Internal to the imaging layer: what the TIFF copy readers of the lossless mode share, opening
// the file quietly within the limits and reading a page's stated resolution.

#include "image/ImageFile.h"
#include "model/Resolution.h"

#include <cstdint>
#include <memory>
#include <string>

#include <tiffio.h>

namespace pagrim::image {

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// The TIFF at `path` opened for reading, page `frame` current; null when it is not a TIFF, is
// over `limits` or has no such page. Any error or warning of libtiff's sets `complained` (the
// caller's, which must outlive the handle); nothing reaches stderr. `fileSize` is set to the
// file's size, and `frameCount` to its pages when `frame` is 0.
TiffHandle OpenTiffForCopy(const std::string& path, int frame, const DecodeLimits& limits, bool& complained,
                           std::uint64_t& fileSize, int& frameCount);

// The current page's stated resolution, as the decoder reads it (aspect-ratio-only units state
// none).
Resolution TiffStatedResolution(TIFF* tif);

} // namespace pagrim::image
