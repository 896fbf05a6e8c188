#include "image/tiff/TiffSamples.h"

#include "image/FrameBuilder.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace pagrim::image {

namespace {

float HalfToFloat(std::uint16_t h)
{
    const int exp = (h >> 10) & 0x1f;
    const int mant = h & 0x3ff;
    float v;
    if (exp == 0)
        v = std::ldexp(static_cast<float>(mant), -24);
    else if (exp == 31)
        v = mant ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    else
        v = std::ldexp(static_cast<float>(mant | 0x400), exp - 25);
    return (h & 0x8000) ? -v : v;
}

// An unsigned sample of `bps` bits as a byte: samples of 16 bits and more keep their top 8 bits,
// as 16-bit samples always have; fewer bits are scaled and rounded.
inline std::uint8_t IntegerToByte(std::uint64_t u, int bps)
{
    if (bps >= 16)
        return static_cast<std::uint8_t>(u >> (bps - 8));
    const double maxValue = std::ldexp(1.0, bps) - 1;
    return static_cast<std::uint8_t>(static_cast<double>(u) * 255.0 / maxValue + 0.5);
}

} // namespace

// Sample i of a row, as a number. Samples of 16, 24, 32 and 64 bits are in host byte order
// (libtiff swaps them after decoding); other depths are packed most significant bit first.
double SampleAt(const std::uint8_t* row, std::size_t i, int bps, std::uint16_t format)
{
    if (format == SAMPLEFORMAT_IEEEFP) {
        if (bps == 16) {
            std::uint16_t h;
            std::memcpy(&h, row + 2 * i, 2);
            return HalfToFloat(h);
        }
        if (bps == 32) {
            float f;
            std::memcpy(&f, row + 4 * i, 4);
            return f;
        }
        double d;
        std::memcpy(&d, row + 8 * i, 8);
        return d;
    }
    std::uint32_t v = 0;
    switch (bps) {
    case 8:
        v = row[i];
        break;
    case 16: {
        std::uint16_t s;
        std::memcpy(&s, row + 2 * i, 2);
        v = s;
        break;
    }
    case 24: {
        const std::uint8_t* q = row + 3 * i;
        v = std::uint32_t(q[0]) | std::uint32_t(q[1]) << 8 | std::uint32_t(q[2]) << 16;
        break;
    }
    case 32:
        std::memcpy(&v, row + 4 * i, 4);
        break;
    default: {
        std::uint64_t bit = std::uint64_t(i) * bps;
        for (int k = 0; k < bps; ++k, ++bit)
            v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
        break;
    }
    }
    if (format == SAMPLEFORMAT_INT && bps < 32) {
        const std::uint32_t sign = 1u << (bps - 1);
        return static_cast<double>(static_cast<std::int64_t>(v ^ sign) - static_cast<std::int64_t>(sign));
    }
    if (format == SAMPLEFORMAT_INT)
        return static_cast<double>(static_cast<std::int32_t>(v));
    return static_cast<double>(v);
}

// Scales `count` samples of one row to bytes (`scale` serves floating-point samples only).
void NormaliseRow(const std::uint8_t* row, std::size_t count, int bps, std::uint16_t format, const Scale& scale,
                  std::uint8_t* dst)
{
    if (format == SAMPLEFORMAT_UINT) {
        if (bps == 8) {
            std::memcpy(dst, row, count);
            return;
        }
        if (bps == 16) {
            for (std::size_t i = 0; i < count; ++i) {
                std::uint16_t s;
                std::memcpy(&s, row + 2 * i, 2);
                dst[i] = static_cast<std::uint8_t>(s >> 8);
            }
            return;
        }
        if (bps == 1 || bps == 2 || bps == 4) {
            UnpackBits(row, bps, static_cast<int>(count), dst);
            for (std::size_t i = 0; i < count; ++i)
                dst[i] = ScaleToByte(dst[i], bps);
            return;
        }
        for (std::size_t i = 0; i < count; ++i)
            dst[i] = IntegerToByte(static_cast<std::uint64_t>(SampleAt(row, i, bps, format)), bps);
        return;
    }
    if (format == SAMPLEFORMAT_INT) {
        // -2^(bps-1) is the darkest value, 2^(bps-1) - 1 the lightest.
        const double offset = std::ldexp(1.0, bps - 1);
        for (std::size_t i = 0; i < count; ++i)
            dst[i] = IntegerToByte(static_cast<std::uint64_t>(SampleAt(row, i, bps, format) + offset), bps);
        return;
    }
    const double range = scale.high - scale.low;
    for (std::size_t i = 0; i < count; ++i) {
        const double v = SampleAt(row, i, bps, format);
        double t = (v - scale.low) * 255.0 / range + 0.5;
        if (!(t >= 0)) // NaN as well
            t = 0;
        dst[i] = static_cast<std::uint8_t>(std::min(t, 255.0));
    }
}

// A sample of 9 to 16 bits as a 16-bit one: signed samples offset by half their range (as the
// 8-bit frames take them), then scaled by the depth, so the largest value is 65535.
std::uint32_t WidenSample(double v, int bps, std::uint16_t format)
{
    const double top = std::ldexp(1.0, bps) - 1;
    const double u = format == SAMPLEFORMAT_INT ? v + std::ldexp(1.0, bps - 1) : v;
    if (bps == 16)
        return static_cast<std::uint32_t>(u);
    return static_cast<std::uint32_t>(u * 65535.0 / top + 0.5);
}

std::uint64_t TiffMaxExpansion(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032;
    case COMPRESSION_LZW:
        return 4096;
    default:
        return 0;
    }
}

} // namespace pagrim::image
