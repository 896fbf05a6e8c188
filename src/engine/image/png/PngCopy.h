#pragma once

// Internal to the imaging layer: whether a PNG's image data can go into a PDF as it is
// (lossless mode).

#include "image/ImageFile.h"
#include "model/ImageStream.h"

#include <string>

namespace pagrim::image {

enum class PngCopy {
    NotPng, // not a PNG file: decode it
    Copy,   // `stream` names `streamPath`, which holds the file's image data, to be embedded
            // under /FlateDecode with the PNG predictors
    Decode, // a PNG the PDF cannot show as it stands (interlaced, 16-bit, transparency, an ICC
            // profile, black and white only) or one that is damaged: decode it, and let the
            // decoder give its verdict
};

// A PNG's zlib stream is what /FlateDecode with /Predictor 15 reads, when the rows' layout is
// one PDF has: 8-bit grey or RGB, grey of 2 or 4 bits, or palette indexes of 1 to 8 bits (an
// /Indexed colour space). Such a file's IDAT data is copied to `streamPath` and never decoded
// to pixels; every chunk's checksum is verified and the data inflated once, in small pieces, to
// check that it holds exactly the image's rows with valid filter types, so a damaged file is
// decoded (and refused) as in the other mode. The limits apply as when decoding. Bilevel
// images are left to the decoder, to become CCITT Group 4.
PngCopy ReadPngForCopy(const std::string& path, const DecodeLimits& limits,
                       const std::string& streamPath, ImageStream& stream);

} // namespace pagrim::image
