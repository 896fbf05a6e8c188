// WebP through libwebp: still images (lossy, lossless, with or without alpha) and animations,
// one frame per displayed frame as WebPAnimDecoder composes it on the canvas. Alpha is composed
// over white. The ICCP chunk's profile goes through the colour path; the EXIF chunk gives the
// orientation (applied by the frame builder) and the resolution.
//
// libwebp reports errors by return codes; nothing longjmps. Its decoders allocate their own
// working memory, which the budget counts from the canvas size before any of them runs.

#include "image/Buffers.h"
#include "image/ColourTransform.h"
#include "image/ExifBlock.h"
#include "image/ImageDecoder.h"

#include <cstring>
#include <memory>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

namespace pagrim::image {
namespace {

struct DemuxCloser {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
using DemuxPtr = std::unique_ptr<WebPDemuxer, DemuxCloser>;

struct AnimCloser {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
using AnimPtr = std::unique_ptr<WebPAnimDecoder, AnimCloser>;

// What the container says before any pixel is decoded.
struct WebpFacts {
    int width = 0;       // of the canvas
    int height = 0;
    int frames = 0;
    bool animated = false;
    bool alpha = false;
    bool lossy = false;  // a still VP8 image: its colour was held at half resolution
};

// How the pixels of a frame come out of libwebp: the one place that decides it.
struct PixelPlan {
    WEBP_CSP_MODE mode = MODE_RGB;
    int bytesPerPixel = 3;
    bool composeOverWhite = false; // RGBA rows go through PutRgbaRow
};

PixelPlan PlanPixels(const WebpFacts& facts)
{
    PixelPlan plan;
    if (facts.alpha || facts.animated) {
        // An animation's canvas starts transparent, whatever its frames hold.
        plan.mode = MODE_RGBA;
        plan.bytesPerPixel = 4;
        plan.composeOverWhite = true;
    }
    return plan;
}

// libwebp's working memory while it decodes a frame of `pixels`: a lossless image's ARGB
// buffer and its transforms' copy, or a lossy one's YUV planes and row cache.
constexpr std::uint64_t kWorkBytesPerPixel = 8;

bool ReadFacts(const WebPData& data, const WebPDemuxer* demux, WebpFacts& facts)
{
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.bytes, data.size, &features) != VP8_STATUS_OK)
        return false;
    facts.width = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
    facts.height = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
    facts.frames = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT));
    facts.animated = features.has_animation != 0;
    facts.alpha = features.has_alpha != 0;
    facts.lossy = !facts.animated && features.format == 1;
    return facts.width > 0 && facts.height > 0;
}

// The body of chunk `fourcc` (the first of its kind), or an empty span.
WebPData Chunk(const WebPDemuxer* demux, const char* fourcc)
{
    WebPChunkIterator it;
    WebPData body{nullptr, 0};
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
        body = it.chunk;
        WebPDemuxReleaseChunkIterator(&it);
    }
    return body;
}

void ReadMetadata(const WebPDemuxer* demux, FrameBuilder& out, std::unique_ptr<ColourTransform>& icc)
{
    const WebPData exif = Chunk(demux, "EXIF");
    if (exif.size) {
        const ExifFacts facts = ReadExifBlock(exif.bytes, exif.size);
        out.SetOrientation(facts.orientation);
        out.SetResolution(facts.resolution);
    }
    const WebPData profile = Chunk(demux, "ICCP");
    if (profile.size && out.KeepSource())
        out.KeepProfile(profile.bytes, profile.size); // the lossless mode keeps it unapplied
    else if (profile.size)
        icc = ColourTransform::FromIcc(profile.bytes, profile.size, ColourInput::Rgb);
}

// The pixels decoded for frames 0..last of an animation: each frame's rectangle, however small.
// False, the reason recorded, when one is too large or together they cost too much.
bool FitAnimation(const WebPDemuxer* demux, int last, FrameBuilder& out)
{
    std::uint64_t composed = 0;
    for (int i = 1; i <= last + 1; ++i) {
        WebPIterator it;
        if (!WebPDemuxGetFrame(demux, i, &it))
            return out.Fail("WebP frame missing");
        const std::uint64_t area = std::uint64_t(it.width) * std::uint64_t(it.height);
        WebPDemuxReleaseIterator(&it);
        if (area > out.Limits().maxPixelsPerFrame)
            return out.Fail("WebP frame too large");
        composed += area;
    }
    if (composed > out.Limits().maxComposedPixels)
        return out.Fail("WebP animation too costly to compose");
    return true;
}

bool DecodeStill(const WebPData& data, const WebpFacts& facts, const PixelPlan& plan, FrameBuilder& out)
{
    const std::uint64_t pixels = std::uint64_t(facts.width) * std::uint64_t(facts.height);
    const std::uint64_t scratch = plan.composeOverWhite ? pixels * plan.bytesPerPixel : 0;
    if (!out.Fits(facts.width, facts.height, 3, false, scratch + pixels * kWorkBytesPerPixel) ||
        !out.Begin(facts.width, facts.height, 3, false) || (facts.alpha && !out.BeginAlpha()))
        return false;
    if (!out.Reserve(scratch + pixels * kWorkBytesPerPixel))
        return false;
    std::vector<std::uint8_t> rgba;
    if (plan.composeOverWhite && !ResizeNoThrow(rgba, static_cast<std::size_t>(scratch)))
        return out.Fail("out of memory");
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return out.Fail("libwebp version mismatch");
    config.output.colorspace = plan.mode;
    config.output.is_external_memory = 1;
    WebPRGBABuffer& buf = config.output.u.RGBA;
    if (plan.composeOverWhite) {
        buf.rgba = rgba.data();
        buf.stride = facts.width * plan.bytesPerPixel;
    } else {
        // Straight into the frame, whose rows follow one another.
        buf.rgba = out.Row(0);
        buf.stride = facts.width * 3;
    }
    buf.size = static_cast<std::size_t>(buf.stride) * static_cast<std::size_t>(facts.height);
    const VP8StatusCode status = WebPDecode(data.bytes, data.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA)
        return out.Fail("WebP data truncated");
    if (status != VP8_STATUS_OK)
        return out.Fail("WebP data damaged");
    if (plan.composeOverWhite)
        for (int y = 0; y < facts.height; ++y)
            out.PutRgbaRow(y, rgba.data() + static_cast<std::size_t>(buf.stride) * y);
    return true;
}

bool DecodeAnimationFrame(const WebPData& data, const WebPDemuxer* demux, const WebpFacts& facts, int frame,
                          FrameBuilder& out)
{
    if (!FitAnimation(demux, frame, out))
        return false;
    const std::uint64_t pixels = std::uint64_t(facts.width) * std::uint64_t(facts.height);
    // WebPAnimDecoder keeps two RGBA canvases (the frame and the one before it) and decodes each
    // frame's rectangle on top.
    const std::uint64_t work = pixels * (8 + kWorkBytesPerPixel);
    if (!out.Fits(facts.width, facts.height, 3, false, work) || !out.Begin(facts.width, facts.height, 3, false) ||
        (facts.alpha && !out.BeginAlpha()) || !out.Reserve(work))
        return false;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return out.Fail("libwebp version mismatch");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    AnimPtr anim(WebPAnimDecoderNew(&data, &options));
    if (!anim)
        return out.Fail("WebP animation damaged");
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    for (int i = 0; i <= frame; ++i)
        if (!WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp) || !canvas)
            return out.Fail("WebP frame damaged");
    const std::size_t stride = static_cast<std::size_t>(facts.width) * 4;
    for (int y = 0; y < facts.height; ++y)
        out.PutRgbaRow(y, canvas + stride * y);
    return true;
}

class WebpDecoderImpl final : public ImageDecoder {
public:
    const char* Name() const override { return "WebP"; }

    bool Sniff(const std::uint8_t* d, std::size_t size) const override
    {
        return size >= 16 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBPVP8", 7) == 0;
    }

    bool Decode(const DecodeInput& in, FrameBuilder& out) const override
    {
        const WebPData data{in.data, in.size};
        // The demuxer refuses a file cut short: it checks every chunk's length against the data.
        DemuxPtr demux(WebPDemux(&data));
        WebpFacts facts;
        if (!demux || !ReadFacts(data, demux.get(), facts))
            return out.Fail("not a readable WebP");
        if (!out.SetFrameCount(static_cast<std::uint64_t>(facts.frames)))
            return false;
        if (in.frame < 0 || in.frame >= facts.frames)
            return out.Fail("no such frame");
        std::unique_ptr<ColourTransform> icc;
        ReadMetadata(demux.get(), out, icc);
        if (facts.lossy)
            out.SetSourceChroma(SourceChroma::HalfBoth);
        const PixelPlan plan = PlanPixels(facts);
        const bool decoded = facts.animated ? DecodeAnimationFrame(data, demux.get(), facts, in.frame, out)
                                            : DecodeStill(data, facts, plan, out);
        if (!decoded)
            return false;
        if (icc)
            out.ConvertColours(*icc);
        return true;
    }
};

} // namespace

const ImageDecoder& WebpDecoder()
{
    static const WebpDecoderImpl decoder;
    return decoder;
}

} // namespace pagrim::image
