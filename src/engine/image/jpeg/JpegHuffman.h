#pragma once

// Internal to the imaging layer: an arithmetic-coded JPEG written again with Huffman coding,
// which every PDF reader decodes. Only the entropy coding changes: the quantised coefficients,
// the tables and the sampling stay, so the pixels are exactly those of the source.

#include "image/ImageFile.h"

#include <string>

namespace pagrim::image {

// Reads every coefficient of the JPEG at `source` and writes them Huffman-coded (optimised
// tables, sequential) to the new file `target`, with the source's markers (EXIF, ICC profile,
// comments) carried over. False with `reason` when the source cannot be read (damaged,
// truncated, beyond `limits`) or the target cannot be written; then no file is left at `target`.
bool RecodeJpegAsHuffman(const std::string& source, const std::string& target,
                         const DecodeLimits& limits, std::string& reason);

} // namespace pagrim::image
