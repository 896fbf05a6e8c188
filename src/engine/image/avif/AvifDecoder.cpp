// AVIF through libavif (AV1 decoded by dav1d): still images and image sequences (.avifs, or an
// .avif with a sequence track, as browsers and phones make them), one frame per image of the
// sequence. libavif hands over the coded planes and the file's transformations unapplied: clap
// crops here (a clean aperture that does not fit the image is ignored), irot and imir become
// the orientation the frame builder stands the pixels up by, which also swaps the resolution
// an EXIF block states. An image coded as luma only (4:0:0) is a grey frame. Alpha is composed
// over white. Samples of more than 8 bits are reduced to 8, except when the source is kept:
// they then stay 16-bit, unless an nclx colour space the page must be converted from is in the
// way (our colour conversion works on 8-bit samples). The colour profile (an ICC profile, or
// nclx primaries and tone curve) goes through the colour path.
//
// A frame of a sequence is decoded from the nearest keyframe before it; the frames that costs
// count against the composing limit as a GIF's blocks do.
//
// libavif is C and reports errors by return values; nothing it does crosses this file.

#include "image/Buffers.h"
#include "image/ColourTransform.h"
#include "image/ExifBlock.h"
#include "image/ImageDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <avif/avif.h>

namespace pagrim::image {
namespace {

struct DecoderCloser {
    void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};
struct ImageCloser {
    void operator()(avifImage* i) const { avifImageDestroy(i); }
};
using DecoderPtr = std::unique_ptr<avifDecoder, DecoderCloser>;
using ImagePtr = std::unique_ptr<avifImage, ImageCloser>;

// The widest and tallest image read; the frame budget bounds the area.
constexpr std::uint32_t kMaxSide = 65536;

bool Refuse(FrameBuilder& out, avifResult result, const avifDecoder* decoder)
{
    std::string why = avifResultToString(result);
    if (decoder && decoder->diag.error[0])
        why += std::string(": ") + decoder->diag.error;
    return out.Fail(why);
}

// The EXIF orientation that stands up pixels stored under `irot` (anticlockwise quarter
// turns) followed by `imir` (mode 0 exchanges top and bottom, 1 left and right).
int OrientationOf(const avifImage* image)
{
    const int turns = (image->transformFlags & AVIF_TRANSFORM_IROT) ? image->irot.angle & 3 : 0;
    const int mirror = (image->transformFlags & AVIF_TRANSFORM_IMIR) ? 1 + (image->imir.mode & 1) : 0;
    static const int kOrientation[3][4] = {
        {1, 8, 3, 6}, // no mirror
        {4, 5, 2, 7}, // top and bottom exchanged after the turn
        {2, 7, 4, 5}, // left and right exchanged after the turn
    };
    return kOrientation[mirror][turns];
}

ToneCurve CurveOf(avifTransferCharacteristics t, bool& usable)
{
    usable = true;
    switch (t) {
    case AVIF_TRANSFER_CHARACTERISTICS_BT470M:
        return ToneCurve::Gamma22;
    case AVIF_TRANSFER_CHARACTERISTICS_BT470BG:
        return ToneCurve::Gamma28;
    case AVIF_TRANSFER_CHARACTERISTICS_LINEAR:
        return ToneCurve::Linear;
    case AVIF_TRANSFER_CHARACTERISTICS_SMPTE2084:
    case AVIF_TRANSFER_CHARACTERISTICS_HLG:
    case AVIF_TRANSFER_CHARACTERISTICS_SMPTE428:
        usable = false; // high dynamic range: shown as coded
        return ToneCurve::Srgb;
    default:
        return ToneCurve::Srgb;
    }
}

std::unique_ptr<ColourTransform> NclxTransform(const avifImage* image)
{
    bool usable = true;
    const ToneCurve curve = CurveOf(image->transferCharacteristics, usable);
    const bool srgbPrimaries = image->colorPrimaries == AVIF_COLOR_PRIMARIES_BT709 ||
        image->colorPrimaries == AVIF_COLOR_PRIMARIES_UNSPECIFIED;
    if (!usable || (srgbPrimaries && curve == ToneCurve::Srgb))
        return nullptr;
    float p[8] = {};
    avifColorPrimariesGetValues(image->colorPrimaries, p);
    Chromaticities c;
    c.redX = p[0];
    c.redY = p[1];
    c.greenX = p[2];
    c.greenY = p[3];
    c.blueX = p[4];
    c.blueY = p[5];
    c.whiteX = p[6];
    c.whiteY = p[7];
    return ColourTransform::FromPrimaries(c, curve);
}

std::unique_ptr<ColourTransform> ProfileTransform(const avifImage* image, bool grey, FrameBuilder& out)
{
    if (image->icc.size == 0)
        return NclxTransform(image);
    if (out.KeepSource()) {
        out.KeepProfile(image->icc.data, image->icc.size); // the lossless mode keeps it unapplied
        return nullptr;
    }
    return ColourTransform::FromIcc(image->icc.data, image->icc.size, grey ? ColourInput::Grey : ColourInput::Rgb);
}

Resolution ExifResolutionOf(const avifImage* image)
{
    const std::uint8_t* d = image->exif.data;
    const std::size_t n = image->exif.size;
    if (n < 8)
        return {};
    // libavif may hand the item over with or without the offset field that precedes the TIFF
    // header in the file.
    const bool tiffFirst = (d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M');
    return (tiffFirst ? ReadExifBlock(d, n) : ReadExifWithOffset(d, n)).resolution;
}

// libavif's memory while it decodes a frame of `pixels`: the coded planes (4:4:4 and alpha at
// worst, two bytes a sample past 8 bits), the RGB(A) image it converts them to; a sequence's
// reference frames (up to eight) on top.
std::uint64_t WorkBytes(std::uint64_t pixels, std::uint32_t depth, bool sixteen, bool sequence)
{
    const std::uint64_t sampleBytes = depth > 8 ? 2 : 1;
    std::uint64_t bytes = pixels * (4 * sampleBytes + 4 * (sixteen ? 2 : 1));
    if (sequence)
        bytes += pixels * 3 * sampleBytes * 8;
    return bytes;
}

// The frame's rows from libavif's RGB(A) image: grey takes the red samples (all three are equal
// for luma-only coding); 16-bit samples come in the machine's order and go in most significant
// byte first.
void CopyRows(const avifRGBImage& rgb, bool grey, bool alpha, bool premultiplied, FrameBuilder& out,
              std::vector<std::uint8_t>& row)
{
    const std::size_t w = rgb.width;
    const std::size_t in = alpha ? 4 : 3;
    const std::size_t channels = grey ? 1 : 3;
    const std::size_t outPixel = channels + (alpha ? 1 : 0);
    const bool sixteen = rgb.depth > 8;
    for (std::uint32_t y = 0; y < rgb.height; ++y) {
        const std::uint8_t* s = rgb.pixels + static_cast<std::size_t>(rgb.rowBytes) * y;
        if (!sixteen && !grey) {
            if (alpha)
                out.PutRgbaRow(static_cast<int>(y), s, premultiplied);
            else
                std::memcpy(out.Row(static_cast<int>(y)), s, w * 3);
            continue;
        }
        std::uint8_t* d = alpha ? row.data() : out.Row(static_cast<int>(y));
        for (std::size_t x = 0; x < w; ++x) {
            for (std::size_t k = 0; k < outPixel; ++k) {
                const std::size_t from = x * in + (k < channels ? k : 3);
                const std::size_t to = x * outPixel + k;
                if (sixteen) {
                    std::uint16_t v = 0;
                    std::memcpy(&v, s + 2 * from, 2);
                    d[2 * to] = static_cast<std::uint8_t>(v >> 8);
                    d[2 * to + 1] = static_cast<std::uint8_t>(v);
                } else {
                    d[to] = s[from];
                }
            }
        }
        if (!alpha)
            continue;
        if (sixteen)
            out.PutAlphaRow16(static_cast<int>(y), row.data());
        else
            out.PutGrayAlphaRow(static_cast<int>(y), row.data(), premultiplied);
    }
}

bool DecodeWithLibavif(const DecodeInput& in, FrameBuilder& out)
{
    DecoderPtr decoder(avifDecoderCreate());
    if (!decoder)
        return out.Fail("out of memory");
    const DecodeLimits& limits = out.Limits();
    decoder->maxThreads = 1;
    decoder->ignoreXMP = AVIF_TRUE;
    decoder->imageSizeLimit = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(limits.maxPixelsPerFrame, AVIF_DEFAULT_IMAGE_SIZE_LIMIT)));
    decoder->imageDimensionLimit = kMaxSide;
    decoder->imageCountLimit = std::max<std::uint32_t>(1, limits.maxFrames);
    // Files as phones and encoders write them, not only as the standard requires.
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    avifResult result = avifDecoderSetIOMemory(decoder.get(), in.data, in.size);
    if (result == AVIF_RESULT_OK)
        result = avifDecoderParse(decoder.get());
    if (result != AVIF_RESULT_OK)
        return Refuse(out, result, decoder.get());
    if (decoder->imageCount <= 0)
        return out.Fail("AVIF file without an image");
    if (!out.SetFrameCount(static_cast<std::uint64_t>(decoder->imageCount)))
        return false;
    if (in.frame < 0 || in.frame >= decoder->imageCount)
        return out.Fail("no such frame");

    const avifImage* image = decoder->image;
    const std::uint64_t w = image->width;
    const std::uint64_t h = image->height;
    const bool sequence = decoder->imageCount > 1;
    const bool grey = image->yuvFormat == AVIF_PIXEL_FORMAT_YUV400;
    const bool alpha = decoder->alphaPresent != 0;
    out.SetOrientation(OrientationOf(image));
    // How finely the coding held the colour (the builder turns it with the pixels).
    if (image->yuvFormat == AVIF_PIXEL_FORMAT_YUV420)
        out.SetSourceChroma(SourceChroma::HalfBoth);
    else if (image->yuvFormat == AVIF_PIXEL_FORMAT_YUV422)
        out.SetSourceChroma(SourceChroma::HalfWidth);
    out.SetResolution(ExifResolutionOf(image));
    const std::unique_ptr<ColourTransform> icc = ProfileTransform(image, grey, out);
    // A colour space to convert from keeps the samples 8-bit: the conversion works on those.
    const bool sixteen = out.KeepSource() && !icc && image->depth > 8;
    const std::uint64_t work = WorkBytes(w * h, image->depth, sixteen, sequence);
    if (!out.Fits(w, h, grey ? 1 : 3, grey, work) || !out.Reserve(work))
        return false;
    if (sequence) {
        const std::uint32_t frame = static_cast<std::uint32_t>(in.frame);
        const std::uint64_t decoded = frame - std::min(frame, avifDecoderNearestKeyframe(decoder.get(), frame)) + 1;
        if (decoded * w * h > limits.maxComposedPixels)
            return out.FailOverLimits("image too large to decode");
    }
    result = avifDecoderNthImage(decoder.get(), static_cast<std::uint32_t>(in.frame));
    if (result != AVIF_RESULT_OK)
        return Refuse(out, result, decoder.get());
    image = decoder->image;
    if (image->width != w || image->height != h)
        return out.Fail("AVIF frame size differs from the file's");

    // The clean aperture, as a view of the decoded planes.
    ImagePtr view(avifImageCreateEmpty());
    if (!view)
        return out.Fail("out of memory");
    const avifImage* shown = image;
    if (image->transformFlags & AVIF_TRANSFORM_CLAP) {
        avifCropRect rect{};
        avifDiagnostics diag{};
        if (avifCropRectConvertCleanApertureBox(&rect, &image->clap, image->width, image->height, image->yuvFormat,
                                                &diag) &&
            rect.width > 0 && rect.height > 0 && avifImageSetViewRect(view.get(), image, &rect) == AVIF_RESULT_OK)
            shown = view.get();
    }

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, shown);
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = sixteen ? 16 : 8;
    // Premultiplied colour is undone by the builder for 8-bit rows only; libavif undoes it for
    // 16-bit ones.
    rgb.alphaPremultiplied = sixteen ? AVIF_FALSE : image->alphaPremultiplied;
    std::vector<std::uint8_t> pixels;
    rgb.rowBytes = rgb.width * avifRGBImagePixelSize(&rgb);
    if (!ResizeNoThrow(pixels, static_cast<std::size_t>(rgb.rowBytes) * rgb.height))
        return out.Fail("out of memory");
    rgb.pixels = pixels.data();
    result = avifImageYUVToRGB(shown, &rgb);
    if (result != AVIF_RESULT_OK)
        return Refuse(out, result, nullptr);

    const int fw = static_cast<int>(rgb.width);
    const int fh = static_cast<int>(rgb.height);
    const bool started = sixteen ? out.Begin16(fw, fh, grey ? 1 : 3) : out.Begin(fw, fh, grey ? 1 : 3, grey);
    if (!started || (alpha && !out.BeginAlpha()))
        return false;
    std::vector<std::uint8_t> row;
    if (alpha && !ResizeNoThrow(row, static_cast<std::size_t>(rgb.width) * 4 * (sixteen ? 2 : 1)))
        return out.Fail("out of memory");
    CopyRows(rgb, grey, alpha, rgb.alphaPremultiplied != 0, out, row);
    if (icc)
        out.ConvertColours(*icc);
    return true;
}

// The ftyp box's brands, major and compatible (the minor version skipped), of the first bytes.
template <typename F>
bool AnyBrand(const std::uint8_t* d, std::size_t size, F&& is)
{
    if (size < 16 || std::memcmp(d + 4, "ftyp", 4) != 0)
        return false;
    const std::uint32_t boxSize = (std::uint32_t(d[0]) << 24) | (std::uint32_t(d[1]) << 16) |
        (std::uint32_t(d[2]) << 8) | d[3];
    const std::size_t end = std::min<std::size_t>(size, boxSize < 16 ? 16 : boxSize);
    for (std::size_t at = 8; at + 4 <= end; at += 4)
        if (at != 12 && is(d + at))
            return true;
    return false;
}

class AvifDecoderImpl final : public ImageDecoder {
public:
    const char* Name() const override { return "AVIF"; }

    // An AVIF brand (still image or sequence) and no HEVC one: a file that says both is left
    // to the HEIF decoder.
    bool Sniff(const std::uint8_t* d, std::size_t size) const override
    {
        auto avif = [](const std::uint8_t* b) { return std::memcmp(b, "avif", 4) == 0 || std::memcmp(b, "avis", 4) == 0; };
        auto hevc = [](const std::uint8_t* b) {
            static const char* const kHevc[] = {"heic", "heix", "heim", "heis", "hevc", "hevx"};
            return std::any_of(std::begin(kHevc), std::end(kHevc), [b](const char* k) { return std::memcmp(b, k, 4) == 0; });
        };
        return AnyBrand(d, size, avif) && !AnyBrand(d, size, hevc);
    }

    bool Decode(const DecodeInput& in, FrameBuilder& out) const override { return DecodeWithLibavif(in, out); }
};

} // namespace

const ImageDecoder& AvifDecoder()
{
    static const AvifDecoderImpl decoder;
    return decoder;
}

} // namespace pagrim::image
