// HEIF through libheif: HEIC (HEVC, decoded by libde265) and AVIF (AV1, decoded by dav1d or
// aom), and the other codings libheif reads. Every top-level image of the file is a frame, in
// the order the file lists them; thumbnails, alpha, depth and other auxiliary images belong to
// their master image and are none. libheif applies the file's transformations (irot, imir,
// clap), which are what stands a phone photo upright, so the EXIF orientation that phones
// also write is not applied a second time; the EXIF block gives the resolution only. Alpha is
// composed over white, samples of more than 8 bits are reduced to 8, and the colour profile
// (an ICC profile, or nclx primaries and tone curve) goes through the colour path.
//
// libheif reports errors by return values; its C++ inside could still throw (an allocation
// failing), so the calls run inside a catch-all that refuses the file.

#include "image/Buffers.h"
#include "image/ColourTransform.h"
#include "image/ExifBlock.h"
#include "image/ImageDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <libheif/heif.h>

namespace pagrim::image {
namespace {

struct ContextCloser {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleCloser {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageCloser {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsCloser {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextCloser>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleCloser>;
using ImagePtr = std::unique_ptr<heif_image, ImageCloser>;
using OptionsPtr = std::unique_ptr<heif_decoding_options, OptionsCloser>;

// An EXIF item larger than this is not read (the tags used sit at its start anyway).
constexpr std::size_t kMaxExifItemBytes = 4u << 20;

// The widest and tallest image libheif is let open; the frame budget bounds the area.
constexpr std::uint64_t kMaxSide = 65536;

bool Failed(const heif_error& e) { return e.code != heif_error_Ok; }

bool Refuse(FrameBuilder& out, const heif_error& e, const char* fallback)
{
    return out.Fail(e.message && *e.message ? std::string(e.message) : std::string(fallback));
}

// How the pixels of an image come out of libheif: the one place that decides it.
struct PixelPlan {
    heif_chroma chroma = heif_chroma_interleaved_RGB;
    int bytesPerPixel = 3;
    bool composeOverWhite = false; // RGBA rows go through PutRgbaRow
    bool premultiplied = false;
    int storedBits = 8;            // of the coded samples, reduced to 8 by libheif
};

PixelPlan PlanPixels(const heif_image_handle* handle)
{
    PixelPlan plan;
    if (heif_image_handle_has_alpha_channel(handle)) {
        plan.chroma = heif_chroma_interleaved_RGBA;
        plan.bytesPerPixel = 4;
        plan.composeOverWhite = true;
        plan.premultiplied = heif_image_handle_is_premultiplied_alpha(handle) != 0;
    }
    plan.storedBits = std::max(8, heif_image_handle_get_luma_bits_per_pixel(handle));
    return plan;
}

// libheif's memory while it decodes: the coded planes (4:4:4 at worst, two bytes a sample past
// 8 bits), the interleaved RGB(A) image, and a turned copy of it when a transformation applies.
std::uint64_t WorkBytes(std::uint64_t pixels, const PixelPlan& plan)
{
    const std::uint64_t sampleBytes = plan.storedBits > 8 ? 2 : 1;
    return pixels * (3 * sampleBytes + 8);
}

ToneCurve CurveOf(heif_transfer_characteristics t, bool& usable)
{
    usable = true;
    switch (t) {
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
        return ToneCurve::Gamma22;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
        return ToneCurve::Gamma28;
    case heif_transfer_characteristic_linear:
        return ToneCurve::Linear;
    case heif_transfer_characteristic_ITU_R_BT_2100_0_PQ:
    case heif_transfer_characteristic_ITU_R_BT_2100_0_HLG:
    case heif_transfer_characteristic_SMPTE_ST_428_1:
        usable = false; // high dynamic range: shown as coded
        return ToneCurve::Srgb;
    default:
        return ToneCurve::Srgb;
    }
}

std::unique_ptr<ColourTransform> NclxTransform(const heif_image_handle* handle)
{
    heif_color_profile_nclx* nclx = nullptr;
    const heif_error error = heif_image_handle_get_nclx_color_profile(handle, &nclx);
    // libheif can hand over a profile with an error too (values out of range): ours to free.
    std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> owned(nclx,
                                                                                      heif_nclx_color_profile_free);
    if (Failed(error) || !nclx)
        return nullptr;
    bool usable = true;
    const ToneCurve curve = CurveOf(nclx->transfer_characteristics, usable);
    const bool srgbPrimaries = nclx->color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
        nclx->color_primaries == heif_color_primaries_unspecified;
    if (!usable || (srgbPrimaries && curve == ToneCurve::Srgb))
        return nullptr;
    Chromaticities c;
    c.redX = nclx->color_primary_red_x;
    c.redY = nclx->color_primary_red_y;
    c.greenX = nclx->color_primary_green_x;
    c.greenY = nclx->color_primary_green_y;
    c.blueX = nclx->color_primary_blue_x;
    c.blueY = nclx->color_primary_blue_y;
    c.whiteX = nclx->color_primary_white_x;
    c.whiteY = nclx->color_primary_white_y;
    return ColourTransform::FromPrimaries(c, curve);
}

std::unique_ptr<ColourTransform> ProfileTransform(const heif_image_handle* handle, FrameBuilder& out)
{
    switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_nclx:
        return NclxTransform(handle);
    case heif_color_profile_type_rICC:
    case heif_color_profile_type_prof: {
        std::vector<std::uint8_t> profile;
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        if (size == 0 || !ResizeNoThrow(profile, size) ||
            Failed(heif_image_handle_get_raw_color_profile(handle, profile.data())))
            return nullptr;
        if (out.KeepSource()) {
            out.KeepProfile(profile.data(), profile.size()); // the lossless mode keeps it unapplied
            return nullptr;
        }
        return ColourTransform::FromIcc(profile.data(), profile.size(), ColourInput::Rgb);
    }
    default:
        return nullptr;
    }
}

Resolution ExifResolutionOf(const heif_image_handle* handle)
{
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1)
        return {};
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    std::vector<std::uint8_t> exif;
    if (size == 0 || size > kMaxExifItemBytes || !ResizeNoThrow(exif, size) ||
        Failed(heif_image_handle_get_metadata(handle, id, exif.data())))
        return {};
    return ReadExifWithOffset(exif.data(), exif.size()).resolution;
}

bool OpenFile(const DecodeInput& in, FrameBuilder& out, ContextPtr& ctx)
{
    ctx.reset(heif_context_alloc());
    if (!ctx)
        return out.Fail("out of memory");
    // libheif allocates what a file's codestream or grid declares before any size of ours is
    // seen, so its bound on a side is the side of the largest square frame the limits allow: a
    // file that claims more is refused before libheif allocates for it.
    const auto square = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(out.Limits().maxPixelsPerFrame)));
    const std::uint64_t side = std::max<std::uint64_t>(1, std::min(kMaxSide, square));
    heif_context_set_maximum_image_size_limit(ctx.get(), static_cast<int>(side));
    const heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), in.data, in.size, nullptr);
    return !Failed(e) || Refuse(out, e, "not a readable HEIF");
}

// The handle of top-level image `frame`, the frame count set on the way.
bool OpenImage(heif_context* ctx, int frame, FrameBuilder& out, HandlePtr& handle)
{
    const int count = heif_context_get_number_of_top_level_images(ctx);
    if (count <= 0)
        return out.Fail("HEIF file without an image");
    if (!out.SetFrameCount(static_cast<std::uint64_t>(count)))
        return false;
    if (frame < 0 || frame >= count)
        return out.Fail("no such frame");
    std::vector<heif_item_id> ids;
    if (!ResizeNoThrow(ids, static_cast<std::size_t>(count)))
        return out.Fail("out of memory");
    if (heif_context_get_list_of_top_level_image_IDs(ctx, ids.data(), count) != count)
        return out.Fail("HEIF image list unreadable");
    heif_image_handle* h = nullptr;
    const heif_error e = heif_context_get_image_handle(ctx, ids[static_cast<std::size_t>(frame)], &h);
    handle.reset(h);
    return (!Failed(e) && h) || Refuse(out, e, "HEIF image unreadable");
}

bool DecodePixels(heif_image_handle* handle, const PixelPlan& plan, FrameBuilder& out, ImagePtr& image)
{
    OptionsPtr options(heif_decoding_options_alloc());
    if (!options)
        return out.Fail("out of memory");
    options->convert_hdr_to_8bit = 1;
    options->ignore_transformations = 0;
    heif_image* img = nullptr;
    const heif_error e = heif_decode_image(handle, &img, heif_colorspace_RGB, plan.chroma, options.get());
    image.reset(img);
    return (!Failed(e) && img) || Refuse(out, e, "HEIF image data damaged");
}

bool CopyRows(const heif_image* image, const PixelPlan& plan, FrameBuilder& out)
{
    const int w = heif_image_get_width(image, heif_channel_interleaved);
    const int h = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    if (!plane || w <= 0 || h <= 0 || stride < w * plan.bytesPerPixel ||
        heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved) != 8)
        return out.Fail("HEIF image data damaged");
    if (!out.Begin(w, h, 3, false) || (plan.composeOverWhite && !out.BeginAlpha()))
        return false;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = plane + static_cast<std::size_t>(stride) * y;
        if (plan.composeOverWhite)
            out.PutRgbaRow(y, row, plan.premultiplied);
        else
            std::memcpy(out.Row(y), row, static_cast<std::size_t>(w) * 3);
    }
    return true;
}

bool DecodeWithLibheif(const DecodeInput& in, FrameBuilder& out)
{
    ContextPtr ctx;
    HandlePtr handle;
    if (!OpenFile(in, out, ctx) || !OpenImage(ctx.get(), in.frame, out, handle))
        return false;
    if (in.thumbnailSide > 0) {
        // A phone's photo carries a small picture of itself: far less to decode than the frame.
        heif_item_id id = 0;
        heif_image_handle* t = nullptr;
        if (heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), &id, 1) == 1 &&
            !Failed(heif_image_handle_get_thumbnail(handle.get(), id, &t)) && t) {
            HandlePtr thumbnail(t);
            if (std::max(heif_image_handle_get_width(t), heif_image_handle_get_height(t)) >= in.thumbnailSide)
                handle = std::move(thumbnail);
        }
    }
    const std::uint64_t w = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_width(handle.get())));
    const std::uint64_t h = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_height(handle.get())));
    const PixelPlan plan = PlanPixels(handle.get());
    const std::uint64_t work = WorkBytes(w * h, plan);
    if (w == 0 || h == 0)
        return out.Fail("HEIF image without a size");
    if (!out.Fits(w, h, 3, false, work) || !out.Reserve(work))
        return false;
    out.SetResolution(ExifResolutionOf(handle.get()));
    const std::unique_ptr<ColourTransform> icc = ProfileTransform(handle.get(), out);
    ImagePtr image;
    if (!DecodePixels(handle.get(), plan, out, image) || !CopyRows(image.get(), plan, out))
        return false;
    if (icc)
        out.ConvertColours(*icc);
    return true;
}

class HeifDecoderImpl final : public ImageDecoder {
public:
    const char* Name() const override { return "HEIF"; }

    // An ISO base media file whose ftyp brand (major or compatible) is one of HEIF's image
    // brands: HEIC, AVIF and the generic ones.
    bool Sniff(const std::uint8_t* d, std::size_t size) const override
    {
        if (size < 16 || std::memcmp(d + 4, "ftyp", 4) != 0)
            return false;
        const std::uint32_t boxSize = (std::uint32_t(d[0]) << 24) | (std::uint32_t(d[1]) << 16) |
            (std::uint32_t(d[2]) << 8) | d[3];
        const std::size_t end = std::min<std::size_t>(size, boxSize < 16 ? 16 : boxSize);
        static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1",
                                              "msf1", "avif", "avis", "mif2"};
        for (std::size_t at = 8; at + 4 <= end; at += 4) {
            if (at == 12)
                continue; // the minor version, not a brand
            for (const char* brand : kBrands)
                if (std::memcmp(d + at, brand, 4) == 0)
                    return true;
        }
        return false;
    }

    bool Decode(const DecodeInput& in, FrameBuilder& out) const override
    {
        try {
            return DecodeWithLibheif(in, out);
        } catch (const std::exception&) {
            return out.Fail("HEIF image could not be decoded");
        }
    }
};

} // namespace

const ImageDecoder& HeifDecoder()
{
    static const HeifDecoderImpl decoder;
    return decoder;
}

} // namespace pagrim::image
