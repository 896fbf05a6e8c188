#pragma once

// Internal to the imaging layer: the JPEG encoder behind ImageFile::SaveJpeg.

#include "image/ImageFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pagrim::image {

// Writes `frame` to `path` as a baseline JPEG of `quality` (clamped to 1..100): one component
// for a grey frame, three otherwise, sampled as ChromaSamplingFor says. On failure returns false with `error` set, and no
// file is left at `path`. `scratch` holds the encoded bytes; kept by the caller, it is reused
// from one frame to the next.
// The TurboJPEG subsampling for a colour frame: the source's own where it halved its colour and
// the frame is large, full resolution (4:4:4) everywhere else. In a small frame every edge is a
// large share of the picture, so halving colour there shows even where the source did it.
int ChromaSamplingFor(const ImageFrame& frame);

// Frames below this many pixels (a quarter megapixel) always keep full-resolution colour.
inline constexpr std::uint64_t kSmallFramePixels = 512 * 512;

// `chroma`: the source's colour resolution to assume in place of the frame's own (a photograph
// kept at half, as cameras store it), without copying the frame to say so.
bool WriteJpegFile(const ImageFrame& frame, const std::string& path, int quality,
                   std::vector<std::uint8_t>& scratch, std::string& error,
                   std::optional<SourceChroma> chroma = std::nullopt);

} // namespace pagrim::image
