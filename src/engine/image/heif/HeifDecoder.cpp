// HEIF through libheif: HEIC (HEVC, decoded by libde265) and AVIF (AV1, decoded by dav1d or
// aom), and the other codings libheif reads. Every top-level image of the file is a frame, in
// the order the file lists them; thumbnails, alpha, depth and other auxiliary images belong to
// their master image and are none. libheif applies the file's transformations (irot, imir,
// clap), which are what stands a phone photo upright, so the EXIF orientation that phones
// also write is not applied a second time; the EXIF block gives the resolution only, its axes
// swapped when irot turns the picture a quarter. Alpha is composed over white; an image coded
// as luma only (4:0:0) is a grey frame. Samples of more than 8 bits are reduced to 8, except
// when the source is kept: they then stay 16-bit, unless an nclx colour space the page must be
// converted from is in the way (our colour conversion works on 8-bit samples) or the alpha is
// premultiplied (undone on 8-bit samples only). The colour
// profile (an ICC profile, or nclx primaries and tone curve) goes through the colour path.
//
// What libheif 1.15 does not tell (the coding's chroma, irot) and the sizes it would allocate
// for come from our own reading of the meta box (HeifBoxes.h), done before libheif reads it.
//
// libheif reports errors by return values; its C++ inside could still throw (an allocation
// failing), so the calls run inside a catch-all that refuses the file.

#include "image/Buffers.h"
#include "image/ColourTransform.h"
#include "image/ExifBlock.h"
#include "image/ImageDecoder.h"
#include "image/heif/HeifBoxes.h"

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
    heif_colorspace colorspace = heif_colorspace_RGB;
    heif_chroma chroma = heif_chroma_interleaved_RGB;
    bool grey = false;             // luma only: the Y plane (and the alpha plane) as they are
    bool alpha = false;
    bool premultiplied = false;
    bool sixteen = false;          // samples kept 16-bit (keeping the source, more than 8 bits)
    int storedBits = 8;            // of the coded samples
};

PixelPlan PlanPixels(const heif_image_handle* handle, bool grey, bool sixteen)
{
    PixelPlan plan;
    plan.storedBits = std::max(8, heif_image_handle_get_luma_bits_per_pixel(handle));
    plan.alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    plan.premultiplied = plan.alpha && heif_image_handle_is_premultiplied_alpha(handle) != 0;
    // Premultiplied colour is undone by the frame builder for 8-bit rows only.
    plan.sixteen = sixteen && plan.storedBits > 8 && !plan.premultiplied;
    plan.grey = grey;
    if (grey) {
        plan.colorspace = heif_colorspace_YCbCr;
        plan.chroma = heif_chroma_monochrome;
    } else if (plan.sixteen) {
        plan.chroma = plan.alpha ? heif_chroma_interleaved_RRGGBBAA_BE : heif_chroma_interleaved_RRGGBB_BE;
    } else {
        plan.chroma = plan.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    }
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

std::unique_ptr<ColourTransform> ProfileTransform(const heif_image_handle* handle, bool grey, FrameBuilder& out)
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
        return ColourTransform::FromIcc(profile.data(), profile.size(), grey ? ColourInput::Grey : ColourInput::Rgb);
    }
    default:
        return nullptr;
    }
}

// The resolution the EXIF block states, as stored; `quarterTurns` of irot swap its axes when odd.
Resolution ExifResolutionOf(const heif_image_handle* handle, int quarterTurns)
{
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1)
        return {};
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    std::vector<std::uint8_t> exif;
    if (size == 0 || size > kMaxExifItemBytes || !ResizeNoThrow(exif, size) ||
        Failed(heif_image_handle_get_metadata(handle, id, exif.data())))
        return {};
    const Resolution stored = ReadExifWithOffset(exif.data(), exif.size()).resolution;
    return quarterTurns % 2 ? Resolution{stored.y, stored.x} : stored;
}

// Whether an item of this type holds no pixels of its own size (metadata), so needs no ispe.
bool IsMetadataItem(std::uint32_t type)
{
    return type == FourCc("Exif") || type == FourCc("mime") || type == FourCc("uri ");
}

// Whether every size libheif allocates for an item of this type is one we read: a coded image's
// ispe, a grid's or overlay's canvas too.
bool SizesKnown(const HeifItem& item)
{
    const std::uint32_t t = item.type;
    if (t == FourCc("grid") || t == FourCc("iovl"))
        return item.hasIspe && item.hasGridSize;
    return item.hasIspe && (t == FourCc("hvc1") || t == FourCc("av01") || t == FourCc("iden"));
}

// Checks the sizes the meta box declares (each image's ispe, each grid's or overlay's canvas)
// against the pixel limit before libheif reads the file, and returns the bound on a side libheif
// is given. When every size libheif will allocate for is one read here, that bound is only the
// widest side we read, so a long panorama under the pixel limit opens; otherwise (an image
// without an ispe, a derived image whose canvas could not be read, an item type not known here)
// libheif allocates what the coding says, so its sides are bound by the largest square frame
// the limits allow.
bool CheckDeclaredSizes(const HeifMeta& meta, bool metaRead, FrameBuilder& out, std::uint64_t& side)
{
    const std::uint64_t maxPixels = out.Limits().maxPixelsPerFrame;
    auto tooLarge = [&](std::uint64_t w, std::uint64_t h) {
        return w > kMaxSide || h > kMaxSide || w * h > maxPixels;
    };
    bool everySizeDeclared = metaRead;
    for (const auto& [id, item] : meta.items) {
        if (IsMetadataItem(item.type))
            continue;
        if ((item.hasIspe && tooLarge(item.ispeWidth, item.ispeHeight)) ||
            (item.hasGridSize && tooLarge(item.gridWidth, item.gridHeight)))
            return out.FailOverLimits("image too large");
        if (!SizesKnown(item))
            everySizeDeclared = false;
    }
    const auto square = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(maxPixels)));
    side = std::max<std::uint64_t>(1, std::min(kMaxSide, everySizeDeclared ? maxPixels : square));
    return true;
}

bool OpenFile(const DecodeInput& in, FrameBuilder& out, HeifMeta& meta, ContextPtr& ctx)
{
    const bool metaRead = ReadHeifMeta(in.data, in.size, meta);
    std::uint64_t side = 0;
    if (!CheckDeclaredSizes(meta, metaRead, out, side))
        return false;
    ctx.reset(heif_context_alloc());
    if (!ctx)
        return out.Fail("out of memory");
    heif_context_set_maximum_image_size_limit(ctx.get(), static_cast<int>(side));
    const heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), in.data, in.size, nullptr);
    return !Failed(e) || Refuse(out, e, "not a readable HEIF");
}

// The handle of top-level image `frame` and its item id, the frame count set on the way.
bool OpenImage(heif_context* ctx, int frame, FrameBuilder& out, HandlePtr& handle, heif_item_id& id)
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
    id = ids[static_cast<std::size_t>(frame)];
    heif_image_handle* h = nullptr;
    const heif_error e = heif_context_get_image_handle(ctx, id, &h);
    handle.reset(h);
    return (!Failed(e) && h) || Refuse(out, e, "HEIF image unreadable");
}

bool DecodePixels(heif_image_handle* handle, const PixelPlan& plan, FrameBuilder& out, ImagePtr& image)
{
    OptionsPtr options(heif_decoding_options_alloc());
    if (!options)
        return out.Fail("out of memory");
    options->convert_hdr_to_8bit = plan.sixteen ? 0 : 1;
    options->ignore_transformations = 0;
    heif_image* img = nullptr;
    const heif_error e = heif_decode_image(handle, &img, plan.colorspace, plan.chroma, options.get());
    image.reset(img);
    return (!Failed(e) && img) || Refuse(out, e, "HEIF image data damaged");
}

// One of libheif's planes: rows of 8-bit samples, or of 16-bit ones in the machine's order
// (interleaved big-endian for the RRGGBB chromas) holding `bits` significant bits.
struct Plane {
    const std::uint8_t* data = nullptr;
    int stride = 0;
    int bits = 8;
    int storageBytes = 1;

    // Sample i of row y, scaled to 8 bits or to 16.
    unsigned Sample(int y, std::size_t i, bool bigEndian, bool sixteen) const
    {
        const std::uint8_t* row = data + static_cast<std::size_t>(stride) * y;
        unsigned v = row[i];
        if (storageBytes == 2) {
            std::uint16_t native = 0;
            std::memcpy(&native, row + 2 * i, 2);
            v = bigEndian ? (unsigned(row[2 * i]) << 8 | row[2 * i + 1]) : native;
        }
        const unsigned max = (1u << bits) - 1;
        v = std::min(v, max);
        const unsigned full = sixteen ? 65535 : 255;
        return bits == (sixteen ? 16 : 8) ? v : (v * full + max / 2) / max;
    }
};

bool GetPlane(const heif_image* image, heif_channel channel, int minBytesPerPixel, Plane& plane)
{
    plane.data = heif_image_get_plane_readonly(image, channel, &plane.stride);
    plane.bits = heif_image_get_bits_per_pixel_range(image, channel);
    plane.storageBytes = plane.bits > 8 ? 2 : 1;
    const int w = heif_image_get_width(image, channel);
    return plane.data && plane.bits >= 1 && plane.bits <= 16 && w > 0 &&
        static_cast<std::uint64_t>(plane.stride) >= static_cast<std::uint64_t>(w) * minBytesPerPixel * plane.storageBytes;
}

void PutSample(std::uint8_t* d, std::size_t i, unsigned v, bool sixteen)
{
    if (sixteen) {
        d[2 * i] = static_cast<std::uint8_t>(v >> 8);
        d[2 * i + 1] = static_cast<std::uint8_t>(v);
    } else {
        d[i] = static_cast<std::uint8_t>(v);
    }
}

bool BeginFrame(int w, int h, int channels, const PixelPlan& plan, FrameBuilder& out)
{
    const bool started = plan.sixteen ? out.Begin16(w, h, channels) : out.Begin(w, h, channels, channels == 1);
    return started && (!plan.alpha || out.BeginAlpha());
}

// Luma (and alpha) planes into a grey frame.
bool CopyGreyRows(const heif_image* image, const PixelPlan& plan, FrameBuilder& out)
{
    const int w = heif_image_get_width(image, heif_channel_Y);
    const int h = heif_image_get_height(image, heif_channel_Y);
    Plane luma, alpha;
    if (w <= 0 || h <= 0 || !GetPlane(image, heif_channel_Y, 1, luma) ||
        (plan.alpha && (!GetPlane(image, heif_channel_Alpha, 1, alpha) ||
                        heif_image_get_width(image, heif_channel_Alpha) != w ||
                        heif_image_get_height(image, heif_channel_Alpha) != h)))
        return out.Fail("HEIF image data damaged");
    if (!BeginFrame(w, h, 1, plan, out))
        return false;
    const std::size_t sampleBytes = plan.sixteen ? 2 : 1;
    std::vector<std::uint8_t> row;
    if (plan.alpha && (!out.Reserve(2 * sampleBytes * w) || !ResizeNoThrow(row, 2 * sampleBytes * w)))
        return out.Fail("out of memory");
    for (int y = 0; y < h; ++y) {
        std::uint8_t* d = plan.alpha ? row.data() : out.Row(y);
        const std::size_t step = plan.alpha ? 2 : 1;
        for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x) {
            PutSample(d, step * x, luma.Sample(y, x, false, plan.sixteen), plan.sixteen);
            if (plan.alpha)
                PutSample(d, step * x + 1, alpha.Sample(y, x, false, plan.sixteen), plan.sixteen);
        }
        if (plan.alpha && plan.sixteen)
            out.PutAlphaRow16(y, row.data());
        else if (plan.alpha)
            out.PutGrayAlphaRow(y, row.data(), plan.premultiplied);
    }
    return true;
}

// Interleaved RGB(A) into a colour frame.
bool CopyColourRows(const heif_image* image, const PixelPlan& plan, FrameBuilder& out)
{
    const int w = heif_image_get_width(image, heif_channel_interleaved);
    const int h = heif_image_get_height(image, heif_channel_interleaved);
    const int perPixel = plan.alpha ? 4 : 3;
    Plane plane;
    if (w <= 0 || h <= 0 || !GetPlane(image, heif_channel_interleaved, perPixel, plane) ||
        (plane.bits > 8) != plan.sixteen)
        return out.Fail("HEIF image data damaged");
    if (!BeginFrame(w, h, 3, plan, out))
        return false;
    if (!plan.sixteen) {
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = plane.data + static_cast<std::size_t>(plane.stride) * y;
            if (plan.alpha)
                out.PutRgbaRow(y, row, plan.premultiplied);
            else
                std::memcpy(out.Row(y), row, static_cast<std::size_t>(w) * 3);
        }
        return true;
    }
    const std::size_t samples = static_cast<std::size_t>(w) * perPixel;
    std::vector<std::uint8_t> row;
    if (plan.alpha && (!out.Reserve(2 * samples) || !ResizeNoThrow(row, 2 * samples)))
        return out.Fail("out of memory");
    for (int y = 0; y < h; ++y) {
        std::uint8_t* d = plan.alpha ? row.data() : out.Row(y);
        for (std::size_t i = 0; i < samples; ++i)
            PutSample(d, i, plane.Sample(y, i, true, true), true);
        if (plan.alpha)
            out.PutAlphaRow16(y, row.data());
    }
    return true;
}

bool DecodeWithLibheif(const DecodeInput& in, FrameBuilder& out)
{
    HeifMeta meta;
    ContextPtr ctx;
    HandlePtr handle;
    heif_item_id id = 0;
    if (!OpenFile(in, out, meta, ctx) || !OpenImage(ctx.get(), in.frame, out, handle, id))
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
    if (w == 0 || h == 0)
        return out.Fail("HEIF image without a size");
    const bool grey = meta.Monochrome(id);
    const HeifItem* item = meta.Find(id);
    const int quarterTurns = item ? item->quarterTurns : 0;
    out.SetResolution(ExifResolutionOf(handle.get(), quarterTurns));
    // How finely the coding held the colour, as the pixels are turned: half across and down
    // stays so under any turn, half across only becomes half down under a quarter turn.
    switch (meta.ChromaFormat(id)) {
    case 1:
        out.SetSourceChroma(SourceChroma::HalfBoth);
        break;
    case 2:
        out.SetSourceChroma(quarterTurns % 2 ? SourceChroma::Full : SourceChroma::HalfWidth);
        break;
    default:
        break;
    }
    const std::unique_ptr<ColourTransform> icc = ProfileTransform(handle.get(), grey, out);
    // A colour space to convert from keeps the samples 8-bit: the conversion works on those.
    const PixelPlan plan = PlanPixels(handle.get(), grey, out.KeepSource() && !icc);
    const std::uint64_t work = WorkBytes(w * h, plan);
    if (!out.Fits(w, h, grey ? 1 : 3, grey, work) || !out.Reserve(work))
        return false;
    ImagePtr image;
    if (!DecodePixels(handle.get(), plan, out, image))
        return false;
    if (!(grey ? CopyGreyRows(image.get(), plan, out) : CopyColourRows(image.get(), plan, out)))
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
