#pragma once

// Internal to the imaging layer: the EXIF block of a container other than JPEG (a WebP EXIF
// chunk, a HEIF Exif item, a JPEG XL Exif box), read by the same parsers as a JPEG's APP1.

#include "model/Resolution.h"

#include <cstddef>
#include <cstdint>

namespace pagrim::image {

struct ExifFacts {
    int orientation = 1;     // 1..8, 1 when absent or unreadable
    Resolution resolution{}; // none when absent, unreadable or without a unit
};

// A block that starts with the TIFF header ("II*\0" or "MM\0*"), or with "Exif\0\0" before it
// (some WebP writers copy the JPEG payload whole).
ExifFacts ReadExifBlock(const std::uint8_t* data, std::size_t size);

// A block that starts with the 4-byte big-endian offset of the TIFF header from the end of that
// field, as HEIF's Exif item and JPEG XL's Exif box store it.
ExifFacts ReadExifWithOffset(const std::uint8_t* data, std::size_t size);

} // namespace pagrim::image
