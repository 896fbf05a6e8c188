#pragma once

// Internal to the imaging layer: colour conversions to sRGB through Little CMS, for sources
// whose numbers mean something else (CIE L*a*b* TIFF pages, images with an embedded ICC
// profile). A PDF page's DeviceRGB and DeviceGray are shown as sRGB by every reader, so
// converting before the JPEG is written makes the page look as the source was meant to.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pagrim::image {

// What the pixels handed to Apply hold, 8 bits a sample, chunky.
enum class ColourInput {
    Grey,        // 1 sample
    Rgb,         // 3 samples
    Cmyk,        // 4 samples, 0 = no ink
    CmykAdobe,   // 4 samples, 0 = full ink (Adobe's inverted CMYK JPEGs)
    Lab,         // 3 doubles a pixel: L* 0..100, a*, b* (ApplyLab)
};

// The number of channels (1 grey, 3 RGB, 4 CMYK) of an ICC profile that can be embedded as an
// image's colour space: one Little CMS reads and can convert from, of an input, display or
// colour space class, which maps white, black and the primaries (or inks) near where sRGB puts
// them. 0 for anything else (a damaged or degenerate profile, Lab or n-colour data, a device
// link), which is then left out and the samples shown in the device space.
int EmbeddableIccChannels(const std::uint8_t* profile, std::size_t size);

// The primaries and white point (CIE x, y) of an RGB space, as a HEIF nclx box states them.
struct Chromaticities {
    double redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0, whiteX = 0, whiteY = 0;
};

// The tone curve of an RGB space stated by code rather than by profile (HEIF nclx).
enum class ToneCurve {
    Srgb,      // sRGB's, also taken for the video curves (BT.709, BT.601, BT.2020) as viewers do
    Gamma22,
    Gamma28,
    Linear,
};

class ColourTransform {
public:
    ~ColourTransform();
    ColourTransform(const ColourTransform&) = delete;
    ColourTransform& operator=(const ColourTransform&) = delete;

    // CIE L*a*b* relative to the white point (x, y chromaticity; D50 when either is 0) to
    // 8-bit sRGB. Null only when Little CMS cannot make the transform.
    static std::unique_ptr<ColourTransform> LabToSrgb(double whiteX = 0, double whiteY = 0);

    // From the embedded ICC profile (`size` bytes at `profile`, only read during the call) of
    // pixels of the given kind: to sRGB, or for a grey profile to grey with sRGB's tone curve,
    // so a grey image stays grey. Null when the profile is unreadable, does not describe that
    // kind of pixel, fails EmbeddableIccChannels' check of its colours, or makes no visible change (an sRGB profile, a grey one with sRGB's
    // curve): then the pixels are used as they are.
    static std::unique_ptr<ColourTransform> FromIcc(const std::uint8_t* profile, std::size_t size, ColourInput input);

    // RGB of the given primaries and tone curve to sRGB. Null when that makes no visible change
    // (sRGB's own primaries and curve) or the numbers describe no usable space.
    static std::unique_ptr<ColourTransform> FromPrimaries(const Chromaticities& c, ToneCurve curve);

    ColourInput Input() const { return m_input; }
    // Samples a pixel of the output: 1 for a grey input, 3 otherwise.
    int OutputChannels() const { return m_input == ColourInput::Grey ? 1 : 3; }

    // Converts `count` pixels of `Input()` kind (8-bit samples) to OutputChannels() bytes each.
    void Apply(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const;
    // Converts `count` L*a*b* pixels (3 doubles each) to RGB bytes.
    void ApplyLab(const double* lab, std::uint8_t* rgb, std::size_t count) const;

private:
    ColourTransform(void* transform, ColourInput input) : m_transform(transform), m_input(input) {}

    void* m_transform; // cmsHTRANSFORM, owned
    ColourInput m_input;
};

} // namespace pagrim::image
