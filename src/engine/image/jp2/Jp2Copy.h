#pragma once

// Internal to the imaging layer: whether a JPEG 2000 file can go into a PDF as it is (lossless
// mode), under /JPXDecode.

#include "image/ImageFile.h"
#include "model/ImageStream.h"

#include <string>

namespace pagrim::image {

enum class Jp2Copy {
    NotJpeg2000, // neither a JP2/JPX file nor a raw codestream: decode it
    Copy,        // `stream` describes the whole JP2/JPX file, to be embedded as it is
    Wrap,        // `stream` describes a raw codestream (the whole file), to be embedded once
                 // WrapCodestream has put it into a JP2 file
    Decode,      // a file PDF readers may show otherwise than the decoder (palette, alpha,
                 // subsampling, sYCC, precision other than 8 bits, several codestreams,
                 // extensions) or one whose boxes are damaged: decode it, and let the decoder
                 // give its verdict
};

// Reads only the file's boxes and the codestream's image and tile size marker: one or three
// unsigned 8-bit components at full resolution, in sRGB or grey (an enumerated colour space, or
// a restricted ICC profile of as many channels, which goes into `stream.iccProfile`), of a
// JP2 file or of a JPX file whose one codestream is JP2-compatible; a raw codestream of one or
// three such components is taken as grey or RGB. The resolution box's capture (else display)
// resolution goes into `stream.resolution`. The limits apply as when decoding. Whether the
// codestream decodes is not checked here.
Jp2Copy ReadJp2ForCopy(const std::string& path, const DecodeLimits& limits, ImageStream& stream);

// Writes the raw codestream `stream` describes, behind the smallest JP2 header that declares
// it (sRGB or greyscale), to `target`, and makes `stream` describe that file. PDF readers take
// a raw codestream too, but some complain of it as a malformed file. False, with `error`
// saying why, when the file cannot be read or written.
bool WrapCodestream(ImageStream& stream, const std::string& target, std::string& error);

} // namespace pagrim::image
