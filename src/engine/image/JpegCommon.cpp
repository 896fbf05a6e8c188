/*
 * Finds a photo's orientation by walking the first TIFF directory inside an Exif payload, testing
 * offsets against the payload's length before reading there, and falls back to 1 when a check
 * fails or the tag is missing.
 */
#include "image/JpegCommon.h"

#include <cstring>

namespace pagrim::image {

namespace {

unsigned ReadU16(const std::uint8_t* p, bool le) { return le ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; }

std::uint32_t ReadU32(const std::uint8_t* p, bool le)
{
    return le ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
              : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

} // namespace

int ExifOrientation(const std::uint8_t* p, std::size_t n)
{
    if (n < 6 + 8 || std::memcmp(p, "Exif\0\0", 6) != 0)
        return 1;
    // From here offsets count from the TIFF header, the base the file's own offsets use.
    p += 6;
    n -= 6;
    bool le = false;
    if (p[0] == 'I' && p[1] == 'I')
        le = true;
    else if (!(p[0] == 'M' && p[1] == 'M'))
        return 1;
    if (ReadU16(p + 2, le) != 42)
        return 1;
    const std::uint32_t ifd = ReadU32(p + 4, le);
    // ifd <= n is tested first, so n - ifd cannot wrap.
    if (ifd > n || n - ifd < 2)
        return 1;
    const unsigned count = ReadU16(p + ifd, le);
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + std::size_t(12) * i;
        if (entry + 12 > n)
            break;
        if (ReadU16(p + entry, le) == 0x0112) {
            if (ReadU16(p + entry + 2, le) != 3) // SHORT
                return 1;
            // A SHORT sits in the first two bytes of the four-byte value field in either byte
            // order.
            const unsigned v = ReadU16(p + entry + 8, le);
            return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
        }
    }
    return 1;
}

} // namespace pagrim::image
