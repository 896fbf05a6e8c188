#pragma once

// Internal to the imaging layer: a JPEG kept as its quantised DCT coefficients, written again as
// a quality-N JPEG by re-quantising them. No inverse or forward transform, no colour conversion:
// only the entropy coding is undone and redone. It costs about what decoding to pixels and
// encoding again costs with libjpeg-turbo's SIMD code, but loses far less (about 62 dB PSNR
// against 47 dB on a camera photo) and keeps the source's chroma sampling.

#include "image/ImageFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pagrim::image {

class JpegCoefficients {
public:
    enum class Outcome {
        Read,        // the coefficients are held
        NotSuitable, // a valid file this path does not take (CMYK, RGB, rotated, ...): decode it
        Damaged,     // the data is broken or beyond the limits: the file fails to load
    };

    ~JpegCoefficients();
    JpegCoefficients(const JpegCoefficients&) = delete;
    JpegCoefficients& operator=(const JpegCoefficients&) = delete;

    // Reads every coefficient of a grey or YCbCr JPEG without an EXIF rotation. `data` need not
    // outlive the call.
    static Outcome Read(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits,
                        std::unique_ptr<JpegCoefficients>& out, std::string& reason);

    int Width() const;
    int Height() const;
    int Components() const; // 1 (grey) or 3 (YCbCr)
    Resolution StatedResolution() const; // from the JFIF or EXIF header

    // Writes a baseline JPEG with the standard tables scaled to `quality`, the same components
    // and sampling, straight to `path` (no frame-sized buffer). The first write re-quantises the
    // held coefficients; writing again at the same quality gives the same file, at another
    // quality fails. False, and no file left at `path`, on failure.
    bool Write(const std::string& path, int quality, std::string& error) const;

private:
    struct State;
    explicit JpegCoefficients(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace pagrim::image
