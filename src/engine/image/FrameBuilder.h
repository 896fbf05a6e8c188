#pragma once

// Internal to the imaging layer. The one place where decoded pixels are allocated: decoders
// declare a frame here, the builder checks it against the DecodeLimits before any allocation, and
// decoders then fill its rows (directly, or through the palette and alpha helpers below).

#include "image/ImageFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pagrim::image {

class ColourTransform;

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

// True when entry i of the palette is the grey (i, i, i) for every entry (at most 256 of them).
bool IsLinearGreyPalette(const Rgb* palette, int count);

class FrameBuilder {
public:
    explicit FrameBuilder(const DecodeLimits& limits);

    const DecodeLimits& Limits() const { return m_limits; }

    // Keeping the source (ImageFile::SetKeepSource): 16-bit samples, transparency and the
    // colour profile go into the frame as they are, where a decoder asks for it below.
    void SetKeepSource(bool keep) { m_keepSource = keep; }
    bool KeepSource() const { return m_keepSource; }
    // Keeps the source's ICC profile with the frame (when keeping the source); the decoder then
    // leaves the samples unconverted.
    void KeepProfile(const std::uint8_t* profile, std::size_t size);

    // The number of frames the file holds. False when it is 0 or above maxFrames.
    bool SetFrameCount(std::uint64_t count);
    int FrameCount() const { return m_frameCount; }

    // EXIF / TIFF orientation (1..8) of the pixels the decoder is about to deliver; the builder
    // turns them upright in Finish. Call before Begin, which budgets the extra buffer needed.
    void SetOrientation(int orientation);

    // The colour resolution of the pixels the decoder delivers, as stored (before orientation).
    void SetSourceChroma(SourceChroma chroma) { m_sourceChroma = chroma; }
    // The resolution the file states for this frame, as stored (before the orientation turns
    // it); see model/Resolution.h for the units.
    void SetResolution(const Resolution& resolution) { m_resolution = resolution; }

    // Whether a frame of this size fits the limits, with `workBytes` of decoder working memory on
    // top of what is already reserved. Nothing is allocated. Records the reason when it does not.
    bool Fits(std::uint64_t width, std::uint64_t height, int channels, bool grayScale,
              std::uint64_t workBytes = 0);

    // Storage left from an earlier frame, which Begin takes when it is big enough and not far
    // too big: memory already in use needs no fresh pages from the system.
    void Recycle(std::vector<std::uint8_t>&& storage) { m_spare = std::move(storage); }

    // Allocates the frame: `channels` 1 (grey samples) or 3 (RGB). A one-channel frame that is not
    // grayScale holds grey values but is raised to RGB when saved; its budget counts 3 bytes a
    // pixel. The frame starts white.
    bool Begin(int width, int height, int channels, bool grayScale);

    // Keeping the source: a frame of 16-bit samples (`channels` 1 or 3), rows of big-endian
    // samples, which stays grey when it has one channel. Fails when not keeping the source.
    bool Begin16(int width, int height, int channels);

    // After Begin (or BeginIndexed): when keeping the source, gives the frame an alpha plane of
    // its sample size, and the alpha rows below fill it instead of composing over white.
    // Does nothing otherwise. False when the plane does not fit the limits.
    bool BeginAlpha();
    bool HasAlpha() const { return !m_frame.alpha.empty(); }

    // Allocates a frame for palette indices: grey one-channel when `palette` is a linear grey
    // one, RGB otherwise. Pixels take their colour from `shown` (the palette with transparency
    // already composed over white) when given, else from `palette`. Indices past `count` read as
    // black. `count` may be up to 65536.
    bool BeginIndexed(int width, int height, const Rgb* palette, int count, const Rgb* shown = nullptr);
    // As BeginIndexed with each entry's opacity (`alpha`, `count` of them; entries past it are
    // opaque): keeping the source, the pixels take the palette's colours and an alpha plane the
    // entries' opacity; otherwise as above with `shown`.
    bool BeginIndexedAlpha(int width, int height, const Rgb* palette, int count, const Rgb* shown,
                           const std::uint8_t* alpha, int alphaCount);

    // Accounts for `bytes` of decoder working memory (kept until the decode ends). False, with a
    // reason recorded, when the budget of maxDecodedBytes would be exceeded.
    bool Reserve(std::uint64_t bytes);

    // Bytes of the decode budget not yet committed to the frame or reserved work buffers.
    std::uint64_t RemainingBudget() const;

    int Width() const { return m_frame.width; }
    int Height() const { return m_frame.height; }
    int Channels() const { return m_frame.channels; }
    bool GrayScale() const { return m_frame.grayScale; }

    // Row y of the frame (Channels() samples a pixel).
    std::uint8_t* Row(int y) { return m_frame.pixels.data() + static_cast<std::size_t>(y) * m_frame.stride; }

    // Row y from Width() palette indices (frames from BeginIndexed).
    void PutIndexRow(int y, const std::uint8_t* indices) { PutIndexSpan(y, 0, indices, m_frame.width); }
    // `count` pixels of row y from x on; the caller keeps them inside the row.
    void PutIndexSpan(int y, int x, const std::uint8_t* indices, int count);
    void PutIndexRow16(int y, const std::uint16_t* indices);
    // Row y from Width() grey+alpha or RGBA pixels, composed over white. `premultiplied` says the
    // colour was already multiplied by alpha. Grey+alpha needs a one-channel frame, RGBA three.
    void PutGrayAlphaRow(int y, const std::uint8_t* grayAlpha, bool premultiplied = false);
    void PutRgbaRow(int y, const std::uint8_t* rgba, bool premultiplied = false);
    // Row y of a 16-bit frame from Width() pixels of its channels and alpha, interleaved,
    // big-endian. Needs BeginAlpha.
    void PutAlphaRow16(int y, const std::uint8_t* samples);

    // Converts the frame's pixels through `transform` when they are of its input kind (grey
    // into a one-channel frame, RGB into a three-channel one). For profiles applied after the
    // rows are in; CMYK sources convert row by row as they decode.
    void ConvertColours(const ColourTransform& transform);

    // Records why the decode failed and returns false, so decoders can `return out.Fail(...)`.
    bool Fail(const std::string& why);
    const std::string& Error() const { return m_error; }
    // As Fail, for a frame refused only because it would exceed the limits (its size, the
    // decode budget, a GIF's composing cost): OverLimits() then tells such a file from one that
    // cannot be read, and FrameCount() holds its frames.
    bool FailOverLimits(const std::string& why);
    bool OverLimits() const { return m_overLimits; }

    // Applies the orientation and hands the frame over. False when Begin never succeeded.
    bool Finish(ImageFrame& frame);

private:
    bool ExpandPalette(const Rgb* palette, int count);
    void SplitAlphaRow(int y, const std::uint8_t* samples, bool premultiplied);
    int BytesPerSample() const { return m_frame.bitsPerSample / 8; }

    DecodeLimits m_limits;
    int m_frameCount = 0;
    int m_orientation = 1;
    SourceChroma m_sourceChroma = SourceChroma::Full;
    Resolution m_resolution;
    std::uint64_t m_committed = 0;   // frame bytes (at their final size) + reserved work bytes
    ImageFrame m_frame;
    std::vector<Rgb> m_palette;      // padded to a power of two covering every index
    std::vector<std::uint8_t> m_paletteAlpha; // as m_palette, when the alpha plane takes it
    bool m_keepSource = false;
    std::vector<std::uint8_t> m_spare;
    std::string m_error;
    bool m_overLimits = false; // the first failure was FailOverLimits
};

// Expands `count` packed samples of `bits` bits (1, 2 or 4; most significant bits first) to one
// byte each.
void UnpackBits(const std::uint8_t* src, int bits, int count, std::uint8_t* dst);

// Scales a sample of `bits` bits (1..8) to 0..255.
inline std::uint8_t ScaleToByte(unsigned value, int bits)
{
    if (bits >= 8)
        return static_cast<std::uint8_t>(value >> (bits - 8));
    const unsigned maxValue = (1u << bits) - 1;
    return static_cast<std::uint8_t>((value * 255u + maxValue / 2) / maxValue);
}

} // namespace pagrim::image
