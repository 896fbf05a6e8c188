#pragma once

// Internal to the imaging layer: a TIFF page of black and white pixels as a Group 4 stream for a
// PDF, without making 8-bit pixels of it (lossless mode).

#include "image/ImageFile.h"
#include "model/ImageStream.h"

#include <string>

namespace pagrim::image {

enum class TiffG4Copy {
    Decode,  // not a page this reader takes, or one it could not read: decode it, and let the
             // decoder give its verdict
    Copy,    // `stream` names the page's one Group 4 strip within the source file
    Encoded, // `stream` names `streamPath`, which holds the page as one Group 4 stream
};

// Page `frame` of the TIFF at `path`, when it is 1 bit a pixel, grey (0 is white or 0 is
// black), in strips, upright and within `limits`:
//  - one strip of CCITT Group 4 in the usual bit order: that strip of the file is the stream,
//    once libtiff has decoded it row by row without a complaint (a damaged strip is left to the
//    decoder, which refuses it as in the other mode);
//  - any other such page without an ICC profile (several strips, as most scanners and
//    libraries write Group 4; Group 3 or another compression; the reversed bit order): its
//    strips are read by libtiff as packed 1-bit rows and encoded again as one Group 4 stream
//    into `streamPath`, which the caller removes once written. Any complaint of libtiff's while
//    reading leaves the page to the decoder, so a damaged page is refused as in the other mode.
// /BlackIs1 is set when the page says 0 is black. `frameCount` is set to the file's pages when
// `frame` is 0.
TiffG4Copy ReadTiffG4ForCopy(const std::string& path, int frame, const DecodeLimits& limits,
                             const std::string& streamPath, ImageStream& stream, int& frameCount);

} // namespace pagrim::image
