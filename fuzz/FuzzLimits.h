#pragma once

// Decode limits for fuzzing: small enough that an input within them never reaches libFuzzer's
// memory limit (2 GiB), so only real faults are reported.

#include "image/ImageFile.h"

namespace pagrim::fuzz {

inline DecodeLimits Limits()
{
    DecodeLimits limits;
    limits.maxPixelsPerFrame = 1u << 24;
    limits.maxDecodedBytes = 256u << 20;
    limits.maxFrames = 1000;
    limits.maxComposedPixels = 1u << 26;
    return limits;
}

} // namespace pagrim::fuzz
