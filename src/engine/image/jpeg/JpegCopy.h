#pragma once

// Internal to the imaging layer: whether a JPEG file can go into a PDF as it is (lossless mode).

#include "image/ImageFile.h"
#include "model/ImageStream.h"

#include <string>

namespace pagrim::image {

enum class JpegCopy {
    NotJpeg, // not a JPEG file: decode it
    Copy,    // `stream` describes the whole file, to be embedded under /DCTDecode
    Recode,  // an arithmetic-coded 8-bit JPEG: its coefficients go in Huffman-coded
             // (RecodeJpegAsHuffman), then the new file is copied
    Decode,  // a JPEG that PDF readers cannot show (12-bit, lossless) or a header libjpeg
             // refuses: decode it, and let the decoder give its verdict
};

// Reads only the file's header, up to its first scan, through libjpeg: baseline and progressive
// Huffman-coded 8-bit JPEGs with 1, 3 or 4 components are copied. The EXIF orientation, the
// Adobe marker's colour facts and an embedded ICC profile that matches the components go into
// `stream`. The pixel limit of `limits` applies as when
// decoding.
JpegCopy ReadJpegForCopy(const std::string& path, const DecodeLimits& limits, ImageStream& stream);

// Describes a JPEG file the program wrote itself from its header (size, components, colour
// facts, profile), as a stream of the whole file. False when the header cannot be read.
bool DescribeJpegFile(const std::string& path, ImageStream& stream);

} // namespace pagrim::image
