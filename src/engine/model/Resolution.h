#pragma once

// The resolution an image file states for its pixels, and the one rule for trusting it. Decoders
// convert whatever unit their format uses with the helpers below, so everything past them
// speaks pixels per inch.

#include <cstddef>
#include <cstdint>

namespace pagrim {

// Pixels per inch on each axis; 0 on both when the file states none, or only an aspect ratio.
// x and y differ for non-square pixels (a 200 × 100 dpi fax).
struct Resolution {
    double x = 0;
    double y = 0;
};

inline constexpr double kCmPerInch = 2.54;
inline constexpr double kMetresPerInch = 0.0254;

inline Resolution ResolutionPerInch(double x, double y) { return Resolution{x, y}; }
inline Resolution ResolutionPerCm(double x, double y) { return Resolution{x * kCmPerInch, y * kCmPerInch}; }
inline Resolution ResolutionPerMetre(double x, double y)
{
    return Resolution{x * kMetresPerInch, y * kMetresPerInch};
}

// Whether both axes are believable: 10 to 10000 pixels per inch. Beyond that a header is
// damaged or was filled in by a program that meant nothing by it (a 1 dpi default would make a
// photo a page many metres wide).
bool IsPlausibleResolution(const Resolution& r);

// The resolution a page is laid out with: the stated one when plausible, else `fallbackDpi` on
// both axes (a file that states half a resolution is not trusted for the other half either).
Resolution UsableResolution(const Resolution& stated, double fallbackDpi);

namespace image {

// X/YResolution with ResolutionUnit of IFD0 in an APP1 "Exif" payload; none when absent,
// unreadable or without a unit (ResolutionUnit 1).
Resolution ExifResolution(const std::uint8_t* p, std::size_t n);

} // namespace image

} // namespace pagrim
