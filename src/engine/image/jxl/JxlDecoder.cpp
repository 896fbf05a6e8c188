// JPEG XL through libjxl: still images and animations, one frame per displayed frame as libjxl
// composes it (coalescing). The codestream's orientation, which encoders fill from the EXIF
// orientation of what they encoded, is applied once, by the frame builder: libjxl is told to
// keep the pixels as stored (JxlDecoderSetKeepOrientation), and the EXIF block is read for the
// resolution only. Alpha is composed over white, samples come as 8 bits, and the colour
// profile goes through the colour path (an image coded in XYB is asked for in sRGB outright).
//
// Two passes over the file: the first reads the header, counts the frames without decoding
// their pixels and reads the Exif box; the second decodes the one frame asked for. libjxl
// reports errors by status codes; its C++ inside could still throw (an allocation failing),
// so the calls run inside a catch-all that refuses the file.

#include "image/Buffers.h"
#include "image/ColourTransform.h"
#include "image/ExifBlock.h"
#include "image/ImageDecoder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <jxl/decode.h>
#include <jxl/encode.h> // JxlColorEncodingSetToSRGB

namespace pagrim::image {
namespace {

struct DecoderCloser {
    void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
using JxlPtr = std::unique_ptr<JxlDecoder, DecoderCloser>;

// The Exif box is read up to this size (the tags used sit at its start).
constexpr std::size_t kMaxExifBytes = 1u << 20;
constexpr std::size_t kExifChunk = 64u << 10;

// libjxl's working memory per pixel and channel: its float planes, twice over (the frame being
// decoded and the image it is composed into); an animation keeps up to four reference frames
// besides.
constexpr std::uint64_t kWorkBytesPerSample = 8;
constexpr std::uint64_t kAnimationWorkFactor = 3;

struct JxlFacts {
    JxlBasicInfo info{};
    std::uint64_t frames = 0;
    Resolution resolution{};
};

JxlPtr NewDecoder(const DecodeInput& in, int events)
{
    JxlPtr dec(JxlDecoderCreate(nullptr));
    if (!dec || JxlDecoderSubscribeEvents(dec.get(), events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec.get(), in.data, in.size) != JXL_DEC_SUCCESS)
        return nullptr;
    JxlDecoderCloseInput(dec.get());
    return dec;
}

bool Problem(JxlDecoderStatus status, FrameBuilder& out)
{
    // With the input closed, libjxl reports data cut short as an error too.
    return out.Fail(status == JXL_DEC_NEED_MORE_INPUT ? "JPEG XL data truncated"
                                                      : "JPEG XL data damaged or truncated");
}

// How the pixels of a frame come out of libjxl: the one place that decides it.
struct PixelPlan {
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    bool grey = false;
    bool composeOverWhite = false; // grey+alpha or RGBA rows through the builder
    bool premultiplied = false;
};

PixelPlan PlanPixels(const JxlBasicInfo& info)
{
    PixelPlan plan;
    plan.grey = info.num_color_channels == 1;
    plan.composeOverWhite = info.alpha_bits > 0;
    plan.premultiplied = info.alpha_premultiplied != 0;
    plan.format.num_channels = (plan.grey ? 1 : 3) + (plan.composeOverWhite ? 1 : 0);
    return plan;
}

std::uint64_t WorkBytes(const JxlBasicInfo& info)
{
    const std::uint64_t pixels = std::uint64_t(info.xsize) * info.ysize;
    const std::uint64_t samples = pixels * (info.num_color_channels + info.num_extra_channels);
    return samples * kWorkBytesPerSample * (info.have_animation ? kAnimationWorkFactor : 1);
}

// Collects the Exif box's bytes as libjxl hands them over.
class ExifCollector {
public:
    bool Active() const { return m_active; }

    void Start(JxlDecoder* dec)
    {
        m_active = ResizeNoThrow(m_bytes, kExifChunk);
        if (m_active)
            JxlDecoderSetBoxBuffer(dec, m_bytes.data(), m_bytes.size());
    }

    // More room asked for: grows the buffer up to the cap, else stops collecting.
    void Grow(JxlDecoder* dec)
    {
        const std::size_t used = m_bytes.size() - JxlDecoderReleaseBoxBuffer(dec);
        const std::size_t size = m_bytes.size() * 2;
        if (size > kMaxExifBytes || !ResizeNoThrow(m_bytes, size)) {
            Finish(dec, used);
            return;
        }
        JxlDecoderSetBoxBuffer(dec, m_bytes.data() + used, size - used);
    }

    void Finish(JxlDecoder* dec) { Finish(dec, m_bytes.size() - JxlDecoderReleaseBoxBuffer(dec)); }

    Resolution StatedResolution() const { return m_resolution; }

private:
    void Finish(JxlDecoder*, std::size_t used)
    {
        m_active = false;
        m_resolution = ReadExifWithOffset(m_bytes.data(), used).resolution;
        m_bytes.clear();
    }

    bool m_active = false;
    std::vector<std::uint8_t> m_bytes;
    Resolution m_resolution{};
};

// The first pass: header, frame count and the Exif box, no pixel decoded.
bool ReadFacts(const DecodeInput& in, FrameBuilder& out, JxlFacts& facts)
{
    JxlPtr dec = NewDecoder(in, JXL_DEC_BASIC_INFO | JXL_DEC_FRAME | JXL_DEC_BOX);
    if (!dec || JxlDecoderSetDecompressBoxes(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS)
        return out.Fail("out of memory");
    ExifCollector exif;
    bool haveExif = false;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
        if (status != JXL_DEC_BOX && status != JXL_DEC_BOX_NEED_MORE_OUTPUT && exif.Active()) {
            exif.Finish(dec.get());
            haveExif = true;
        }
        switch (status) {
        case JXL_DEC_BASIC_INFO:
            if (JxlDecoderGetBasicInfo(dec.get(), &facts.info) != JXL_DEC_SUCCESS)
                return out.Fail("JPEG XL header damaged");
            if (!out.Fits(facts.info.xsize, facts.info.ysize, facts.info.num_color_channels == 1 ? 1 : 3,
                          facts.info.num_color_channels == 1))
                return false;
            break;
        case JXL_DEC_FRAME:
            if (++facts.frames > out.Limits().maxFrames)
                return out.Fail("too many frames");
            break;
        case JXL_DEC_BOX: {
            if (exif.Active()) {
                exif.Finish(dec.get());
                haveExif = true;
            }
            JxlBoxType type;
            if (!haveExif && JxlDecoderGetBoxType(dec.get(), type, JXL_TRUE) == JXL_DEC_SUCCESS &&
                std::memcmp(type, "Exif", 4) == 0)
                exif.Start(dec.get());
            break;
        }
        case JXL_DEC_BOX_NEED_MORE_OUTPUT:
            exif.Grow(dec.get());
            break;
        case JXL_DEC_SUCCESS:
            if (exif.Active())
                exif.Finish(dec.get());
            facts.resolution = exif.StatedResolution();
            return facts.frames > 0 || out.Fail("JPEG XL file without a frame");
        default:
            return Problem(status, out);
        }
    }
}

bool IsSrgb(const JxlColorEncoding& c)
{
    return c.color_space == JXL_COLOR_SPACE_RGB && c.white_point == JXL_WHITE_POINT_D65 &&
        c.primaries == JXL_PRIMARIES_SRGB && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// At the colour event: asks for sRGB where libjxl can choose (XYB), and returns a conversion of
// the colours it will give when they are not sRGB.
std::unique_ptr<ColourTransform> ColourOf(JxlDecoder* dec, bool grey, FrameBuilder& out)
{
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, grey ? JXL_TRUE : JXL_FALSE);
    JxlDecoderSetPreferredColorProfile(dec, &srgb); // refused when the file keeps its own profile
    JxlColorEncoding encoding;
    if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
            JXL_DEC_SUCCESS &&
        (IsSrgb(encoding) ||
         (encoding.color_space == JXL_COLOR_SPACE_GRAY && encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB)))
        return nullptr;
    std::size_t size = 0;
    std::vector<std::uint8_t> icc;
    if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS ||
        size == 0 || !ResizeNoThrow(icc, size) ||
        JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), size) !=
            JXL_DEC_SUCCESS)
        return nullptr;
    if (out.KeepSource()) {
        out.KeepProfile(icc.data(), icc.size()); // the lossless mode keeps it unapplied
        return nullptr;
    }
    return ColourTransform::FromIcc(icc.data(), icc.size(), grey ? ColourInput::Grey : ColourInput::Rgb);
}

// Allocates the frame and gives libjxl where to write: the frame's rows, or `scratch` for
// pixels with alpha.
bool SetOutput(JxlDecoder* dec, const JxlBasicInfo& info, const PixelPlan& plan, FrameBuilder& out,
               std::vector<std::uint8_t>& scratch)
{
    const int w = static_cast<int>(info.xsize);
    const int h = static_cast<int>(info.ysize);
    if (!out.Begin(w, h, plan.grey ? 1 : 3, plan.grey) || (plan.composeOverWhite && !out.BeginAlpha()))
        return false;
    std::size_t size = 0;
    const std::size_t expected = static_cast<std::size_t>(w) * h * plan.format.num_channels;
    if (JxlDecoderImageOutBufferSize(dec, &plan.format, &size) != JXL_DEC_SUCCESS || size != expected)
        return out.Fail("JPEG XL frame size unexpected");
    std::uint8_t* target = out.Row(0); // the frame's rows follow one another
    if (plan.composeOverWhite) {
        if (!out.Reserve(size) || !ResizeNoThrow(scratch, size))
            return out.Fail("image too large to decode");
        target = scratch.data();
    }
    return JxlDecoderSetImageOutBuffer(dec, &plan.format, target, size) == JXL_DEC_SUCCESS ||
        out.Fail("JPEG XL output refused");
}

void ComposeRows(const JxlBasicInfo& info, const PixelPlan& plan, const std::vector<std::uint8_t>& scratch,
                 FrameBuilder& out)
{
    const std::size_t stride = std::size_t(info.xsize) * plan.format.num_channels;
    for (int y = 0; y < static_cast<int>(info.ysize); ++y) {
        const std::uint8_t* row = scratch.data() + stride * static_cast<std::size_t>(y);
        if (plan.grey)
            out.PutGrayAlphaRow(y, row, plan.premultiplied);
        else
            out.PutRgbaRow(y, row, plan.premultiplied);
    }
}

// The second pass: frame `frame` into the builder.
bool DecodeFrame(const DecodeInput& in, const JxlFacts& facts, FrameBuilder& out)
{
    const JxlBasicInfo& info = facts.info;
    const std::uint64_t pixels = std::uint64_t(info.xsize) * info.ysize;
    if (info.have_animation && pixels * (std::uint64_t(in.frame) + 1) > out.Limits().maxComposedPixels)
        return out.Fail("JPEG XL animation too costly to compose");
    const PixelPlan plan = PlanPixels(info);
    const std::uint64_t scratch = plan.composeOverWhite ? pixels * plan.format.num_channels : 0;
    out.SetOrientation(static_cast<int>(info.orientation));
    out.SetResolution(facts.resolution);
    if (!out.Fits(info.xsize, info.ysize, plan.grey ? 1 : 3, plan.grey, WorkBytes(info) + scratch) ||
        !out.Reserve(WorkBytes(info)))
        return false;
    JxlPtr dec = NewDecoder(in, JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE);
    if (!dec)
        return out.Fail("out of memory");
    JxlDecoderSkipFrames(dec.get(), static_cast<std::size_t>(in.frame));
    std::unique_ptr<ColourTransform> icc;
    std::vector<std::uint8_t> rows;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
        switch (status) {
        case JXL_DEC_COLOR_ENCODING:
            icc = ColourOf(dec.get(), plan.grey, out);
            break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
            if (!SetOutput(dec.get(), info, plan, out, rows))
                return false;
            break;
        case JXL_DEC_FULL_IMAGE:
            if (plan.composeOverWhite)
                ComposeRows(info, plan, rows, out);
            if (icc)
                out.ConvertColours(*icc);
            return true;
        case JXL_DEC_SUCCESS:
            return out.Fail("no such frame");
        default:
            return Problem(status, out);
        }
    }
}

class JxlDecoderImpl final : public ImageDecoder {
public:
    const char* Name() const override { return "JPEG XL"; }

    bool Sniff(const std::uint8_t* d, std::size_t size) const override
    {
        const JxlSignature sig = JxlSignatureCheck(d, size);
        return sig == JXL_SIG_CODESTREAM || sig == JXL_SIG_CONTAINER;
    }

    bool Decode(const DecodeInput& in, FrameBuilder& out) const override
    {
        try {
            JxlFacts facts;
            if (!ReadFacts(in, out, facts) || !out.SetFrameCount(facts.frames))
                return false;
            if (in.frame < 0 || static_cast<std::uint64_t>(in.frame) >= facts.frames)
                return out.Fail("no such frame");
            return DecodeFrame(in, facts, out);
        } catch (const std::exception&) {
            return out.Fail("JPEG XL image could not be decoded");
        }
    }
};

} // namespace

const ImageDecoder& JpegXlDecoder()
{
    static const JxlDecoderImpl decoder;
    return decoder;
}

} // namespace pagrim::image
