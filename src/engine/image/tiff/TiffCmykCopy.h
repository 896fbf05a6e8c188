#pragma once

// Internal to the imaging layer: a TIFF page of CMYK samples kept as CMYK for a PDF (lossless
// mode), where the decoder would make RGB of it.

#include "image/ImageFile.h"
#include "model/ImageStream.h"

#include <string>

namespace pagrim::image {

enum class TiffCmykCopy {
    Decode,  // not a page this reader takes, or one it could not read: decode it, and let the
             // decoder give its verdict
    Encoded, // `stream` names `streamPath`, which holds the page's samples
};

// Page `frame` of the TIFF at `path`, when it holds CMYK ink (separated, the CMYK ink set, four
// unsigned 8- or 16-bit samples a pixel and nothing else), in strips, chunky or planar, within
// `limits`: its samples, decoded by libtiff, written unchanged to `streamPath` as Flate with PNG
// predictors for /DeviceCMYK (0 = no ink, as the page states them), with the page's profile
// when it is a plausible CMYK one. Any complaint of libtiff's while reading leaves the page to
// the decoder. The page's orientation turns the image on the page. `frameCount` is set to the
// file's pages when `frame` is 0. The caller removes `streamPath` once written.
TiffCmykCopy ReadTiffCmykForCopy(const std::string& path, int frame, const DecodeLimits& limits,
                                 const std::string& streamPath, ImageStream& stream, int& frameCount);

} // namespace pagrim::image
