#include "image/ExifBlock.h"

#include "image/Buffers.h"
#include "image/jpeg/JpegCommon.h"

#include <cstring>
#include <vector>

namespace pagrim::image {

namespace {

// EXIF blocks of several megabytes (a thumbnail, maker notes) exist, but the tags read here sit
// in IFD0 near the start; a larger block is read only this far.
constexpr std::size_t kMaxExifBytes = 1u << 20;

bool IsTiffHeader(const std::uint8_t* p, std::size_t n)
{
    return n >= 4 && ((std::memcmp(p, "II*\0", 4) == 0) || (std::memcmp(p, "MM\0*", 4) == 0));
}

} // namespace

ExifFacts ReadExifBlock(const std::uint8_t* data, std::size_t size)
{
    if (!data)
        return {};
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    if (!IsTiffHeader(data, size))
        return {};
    // The parsers take an APP1 payload: the TIFF header behind "Exif\0\0".
    std::vector<std::uint8_t> app1;
    const std::size_t n = size < kMaxExifBytes ? size : kMaxExifBytes;
    if (!ResizeNoThrow(app1, n + 6))
        return {};
    std::memcpy(app1.data(), "Exif\0\0", 6);
    std::memcpy(app1.data() + 6, data, n);
    ExifFacts facts;
    facts.orientation = ExifOrientation(app1.data(), app1.size());
    facts.resolution = ExifResolution(app1.data(), app1.size());
    return facts;
}

ExifFacts ReadExifWithOffset(const std::uint8_t* data, std::size_t size)
{
    if (!data || size < 4)
        return {};
    const std::uint32_t offset = (std::uint32_t(data[0]) << 24) | (std::uint32_t(data[1]) << 16) |
        (std::uint32_t(data[2]) << 8) | data[3];
    if (offset > size - 4)
        return {};
    return ReadExifBlock(data + 4 + offset, size - 4 - offset);
}

} // namespace pagrim::image
