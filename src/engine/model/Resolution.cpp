/*
 * Decides which stated resolutions a page layout may use, and reads one from an Exif payload.
 * ExifResolution checks the header, walks a single directory and converts its values to pixels per
 * inch, returning zeros when it cannot. It does not judge whether the numbers are believable; that
 * happens in UsableResolution, which also turns those zeros into the fallback.
 */
#include "model/Resolution.h"

#include <cmath>
#include <cstring>

namespace pagrim {

namespace {
constexpr double kLowestPerInch = 10;
constexpr double kHighestPerInch = 10000;

bool Plausible(double perInch)
{
    return std::isfinite(perInch) && perInch >= kLowestPerInch && perInch <= kHighestPerInch;
}
} // namespace

bool IsPlausibleResolution(const Resolution& r)
{
    return Plausible(r.x) && Plausible(r.y);
}

Resolution UsableResolution(const Resolution& stated, double fallbackDpi)
{
    // One bad axis discards both: 300 by 0 with a fallback of 72 gives 72 by 72.
    return IsPlausibleResolution(stated) ? stated : Resolution{fallbackDpi, fallbackDpi};
}

namespace image {

namespace {

unsigned ReadU16(const std::uint8_t* p, bool le) { return le ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; }

std::uint32_t ReadU32(const std::uint8_t* p, bool le)
{
    // Each byte is widened before shifting, because a top byte of 0x80 or more would not fit a
    // signed int after a shift by 24.
    return le ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                    std::uint32_t(p[3]) << 24
              : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                    std::uint32_t(p[3]);
}

constexpr unsigned kTagXResolution = 0x011a;
constexpr unsigned kTagYResolution = 0x011b;
constexpr unsigned kTagResolutionUnit = 0x0128;
constexpr unsigned kTypeShort = 3;
constexpr unsigned kTypeRational = 5;

} // namespace

Resolution ExifResolution(const std::uint8_t* p, std::size_t n)
{
    if (n < 6 + 8 || std::memcmp(p, "Exif\0\0", 6) != 0)
        return {};
    // Offsets inside the payload count from the byte-order mark, so the prefix is dropped from
    // both pointer and length.
    p += 6;
    n -= 6;
    bool le = false;
    if (p[0] == 'I' && p[1] == 'I')
        le = true;
    else if (!(p[0] == 'M' && p[1] == 'M'))
        return {};
    if (ReadU16(p + 2, le) != 42)
        return {};
    const std::uint32_t ifd = ReadU32(p + 4, le);
    // Comparing first keeps the subtraction from wrapping, and avoids a sum that a huge offset
    // could overflow.
    if (ifd > n || n - ifd < 2)
        return {};
    double x = 0;
    double y = 0;
    unsigned unit = 2; // inches when the tag is absent
    const unsigned count = ReadU16(p + ifd, le);
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + std::size_t(12) * i;
        // The count is only a claim; entries read before the data ran out still count.
        if (entry + 12 > n)
            break;
        const unsigned tag = ReadU16(p + entry, le);
        const unsigned type = ReadU16(p + entry + 2, le);
        if (tag == kTagResolutionUnit && type == kTypeShort) {
            // A short value sits in the first two bytes of the four-byte value field in either
            // byte order.
            unit = ReadU16(p + entry + 8, le);
        } else if ((tag == kTagXResolution || tag == kTagYResolution) && type == kTypeRational) {
            // A rational does not fit the entry: its value is at an offset.
            const std::uint32_t at = ReadU32(p + entry + 8, le);
            // Skipping leaves this axis as it was; if it is still 0 after the loop, no resolution
            // is returned.
            if (at > n || n - at < 8)
                continue;
            const std::uint32_t num = ReadU32(p + at, le);
            const std::uint32_t den = ReadU32(p + at + 4, le);
            if (den == 0)
                continue;
            (tag == kTagXResolution ? x : y) = static_cast<double>(num) / den;
        }
    }
    // Conversion waits for the end of the loop because the unit entry may follow the values it
    // applies to.
    if (x <= 0 || y <= 0)
        return {};
    if (unit == 2)
        return ResolutionPerInch(x, y);
    if (unit == 3)
        return ResolutionPerCm(x, y);
    return {};
}

} // namespace image

} // namespace pagrim
