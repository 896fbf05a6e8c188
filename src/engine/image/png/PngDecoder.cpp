// PNG through libpng's progressive-row interface: every bit depth and colour type, palettes,
// 16-bit samples (reduced to 8), Adam7 interlace, transparency composed over white, an iCCP
// profile converted to sRGB. Only the chunks that shape the picture and pHYs (the resolution)
// are read; text and the other ancillary chunks are skipped unparsed, so compressed text bombs
// cost nothing (libpng inflates an iCCP profile only up to its own limit on ancillary chunks).
// An APNG shows its default image.
//
// libpng reports errors by longjmp to the setjmp in DecodeWithLibpng, from that function or
// from one of the steps it calls. The state they touch is plain C data in a PngState owned by
// the caller, and the steps hold nothing that needs destroying; the C++ buffers live in the
// caller's frame too, so the jump skips no destructor.

#include "image/Buffers.h"
#include "image/ColourTransform.h"
#include "image/ImageDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <png.h>

namespace pagrim::image {
namespace {

// Deflate cannot expand one byte into more than 1032; a header promising more filtered image
// data than that from the bytes left in the file is refused before anything is allocated.
constexpr std::uint64_t kMaxInflateRatio = 1032;

struct PngState {
    png_structp png;
    png_infop info;
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    char message[200];
};

void ReadData(png_structp png, png_bytep dst, std::size_t n)
{
    auto* s = static_cast<PngState*>(png_get_io_ptr(png));
    if (n > s->size - s->pos)
        png_error(png, "PNG data truncated");
    std::memcpy(dst, s->data + s->pos, n);
    s->pos += n;
}

void OnError(png_structp png, png_const_charp message)
{
    auto* s = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", message ? message : "PNG error");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

enum class RowKind { Index, Gray, GrayAlpha, Rgb, Rgba };

struct Buffers {
    std::vector<std::uint8_t> rows;   // one row, or the whole image when interlaced
};

// What IHDR says.
struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
};

// How the rows come from libpng and go to the frame, decided by the colour type.
struct RowPlan {
    RowKind kind = RowKind::Rgb;
    bool grey = false;       // the frame stays grey
    bool hasTrns = false;
    bool converted = false;  // `shown` went through the profile
    bool sixteen = false;    // 16-bit samples kept as they are (keeping the source)
    int paletteCount = 0;
    Rgb palette[256];        // as the file gives it
    Rgb shown[256];          // composed over white, then through the profile
    std::uint8_t alpha[256]; // each entry's opacity (tRNS), `alphaCount` of them
    int alphaCount = 0;
};

// Closes the reader and refuses the file.
bool Refuse(PngState* s, FrameBuilder& out, const char* reason)
{
    png_destroy_read_struct(&s->png, &s->info, nullptr);
    return out.Fail(reason);
}

// Makes the read and info structures for `in`; false, with the reason recorded, when they
// cannot be had (nothing is then left open).
bool CreateReader(PngState* s, const DecodeInput& in, FrameBuilder& out)
{
    s->data = in.data;
    s->size = in.size;
    s->pos = 0;
    s->message[0] = '\0';
    s->info = nullptr;
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, OnError, OnWarning);
    if (!s->png)
        return out.Fail("out of memory");
    s->info = png_create_info_struct(s->png);
    if (!s->info) {
        png_destroy_read_struct(&s->png, nullptr, nullptr);
        return out.Fail("out of memory");
    }
    return true;
}

// Reads the chunks before the image data.
void ReadInfo(PngState* s)
{
    png_set_read_fn(s->png, s, ReadData);
    // Everything but IHDR, PLTE, tRNS, iCCP, IDAT, IEND and pHYs (nine bytes of resolution) is
    // skipped without being parsed.
    png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kKept[] = {'i', 'C', 'C', 'P', 0, 'p', 'H', 'Y', 's', 0};
    png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_AS_DEFAULT, kKept, 2);
    // A chunk failing its checksum means a damaged file, even an ancillary one we skip.
    png_set_crc_action(s->png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    png_read_info(s->png, s->info);
}

// The header, the frame asked for, the resolution, and the size against the data left; false
// (the reader closed, the reason recorded) when the file is refused.
bool ReadHeader(PngState* s, const DecodeInput& in, FrameBuilder& out, PngHeader& h)
{
    png_structp png = s->png;
    png_infop info = s->info;
    png_get_IHDR(png, info, &h.width, &h.height, &h.bitDepth, &h.colorType, &h.interlace, nullptr, nullptr);
    if (!out.SetFrameCount(1) || in.frame != 0)
        return Refuse(s, out, "no such frame");
    png_uint_32 resX = 0, resY = 0;
    int resUnit = PNG_RESOLUTION_UNKNOWN; // unknown: an aspect ratio only
    if (png_get_pHYs(png, info, &resX, &resY, &resUnit) && resUnit == PNG_RESOLUTION_METER)
        out.SetResolution(ResolutionPerMetre(resX, resY));
    const int samples = png_get_channels(png, info);
    const std::uint64_t packedRow = (std::uint64_t(h.width) * h.bitDepth * samples + 7) / 8;
    if (std::uint64_t(h.height) * (packedRow + 1) > (in.size - s->pos) * kMaxInflateRatio + 4096)
        return Refuse(s, out, "PNG data too short for its size");
    return true;
}

// The iCCP profile as a conversion of the file's colours, into the caller's `icc`; or, keeping
// the source, kept with the frame as it is.
void ReadProfile(PngState* s, const PngHeader& h, FrameBuilder& out, std::unique_ptr<ColourTransform>& icc)
{
    png_charp profileName = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(s->png, s->info, &profileName, &compression, &profile, &profileSize) && profile) {
        if (out.KeepSource()) {
            out.KeepProfile(profile, profileSize);
            return;
        }
        const bool greyType = h.colorType == PNG_COLOR_TYPE_GRAY || h.colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
        icc = ColourTransform::FromIcc(profile, profileSize, greyType ? ColourInput::Grey : ColourInput::Rgb);
    }
}

// A palette file's colours: as given, and as shown. False when it has no usable palette.
bool PlanPalette(PngState* s, const PngHeader& h, RowPlan& plan, std::unique_ptr<ColourTransform>& icc)
{
    plan.kind = RowKind::Index;
    if (h.bitDepth < 8)
        png_set_packing(s->png);
    png_colorp plte = nullptr;
    int n = 0;
    if (!png_get_PLTE(s->png, s->info, &plte, &n) || n <= 0 || n > 256)
        return false;
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (plan.hasTrns)
        png_get_tRNS(s->png, s->info, &alpha, &alphaCount, nullptr);
    if (alpha) {
        plan.alphaCount = std::clamp(alphaCount, 0, 256);
        std::copy_n(alpha, plan.alphaCount, plan.alpha);
    }
    for (int i = 0; i < n; ++i) {
        plan.palette[i] = Rgb{plte[i].red, plte[i].green, plte[i].blue};
        const unsigned a = alpha && i < alphaCount ? alpha[i] : 255;
        auto over = [a](unsigned v) { return static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255); };
        plan.shown[i] = Rgb{over(plte[i].red), over(plte[i].green), over(plte[i].blue)};
    }
    plan.paletteCount = n;
    if (icc) {
        // The colours shown go through the profile; whether the image stays grey is still
        // decided by the palette as the file gives it.
        static_assert(sizeof(Rgb) == 3, "palette entries are packed R, G, B bytes");
        icc->Apply(&plan.shown[0].r, &plan.shown[0].r, static_cast<std::size_t>(n));
        icc.reset();
        plan.converted = true;
    }
    return true;
}

// Sets libpng's transformations for the colour type and plans the rows. A palette's colours
// are converted here and `icc` reset. False (the reader closed, the reason recorded) for a file
// that cannot be shown.
bool PlanRows(PngState* s, const PngHeader& h, FrameBuilder& out, RowPlan& plan,
              std::unique_ptr<ColourTransform>& icc)
{
    png_structp png = s->png;
    // Kept, 16-bit samples stay as libpng gives them: most significant byte first.
    plan.sixteen = h.bitDepth == 16 && out.KeepSource();
    if (h.bitDepth == 16 && !plan.sixteen)
        png_set_strip_16(png);
    plan.hasTrns = png_get_valid(png, s->info, PNG_INFO_tRNS) != 0;
    switch (h.colorType) {
    case PNG_COLOR_TYPE_PALETTE:
        if (!PlanPalette(s, h, plan, icc))
            return Refuse(s, out, "PNG palette missing");
        break;
    case PNG_COLOR_TYPE_GRAY:
        // 8- and 16-bit grey stays grey; 1, 2 and 4-bit grey is shown as colour.
        plan.grey = h.bitDepth >= 8;
        if (h.bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        plan.kind = RowKind::Gray;
        if (plan.hasTrns) {
            png_set_tRNS_to_alpha(png);
            plan.kind = RowKind::GrayAlpha;
        }
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        plan.grey = true;
        plan.kind = RowKind::GrayAlpha;
        break;
    case PNG_COLOR_TYPE_RGB:
        plan.kind = RowKind::Rgb;
        if (plan.hasTrns) {
            png_set_tRNS_to_alpha(png);
            plan.kind = RowKind::Rgba;
        }
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        plan.kind = RowKind::Rgba;
        break;
    default:
        return Refuse(s, out, "unsupported PNG colour type");
    }
    return true;
}

std::size_t BytesPerPixel(const RowPlan& plan)
{
    const RowKind kind = plan.kind;
    const std::size_t samples = kind == RowKind::Index || kind == RowKind::Gray ? 1
        : kind == RowKind::GrayAlpha                                            ? 2
        : kind == RowKind::Rgb                                                  ? 3
                                                                                : 4;
    return plan.sixteen ? 2 * samples : samples;
}

bool BeginFrame(const PngHeader& h, const RowPlan& plan, FrameBuilder& out)
{
    const int w = static_cast<int>(h.width);
    const int height = static_cast<int>(h.height);
    if (plan.kind == RowKind::Index)
        return out.BeginIndexedAlpha(w, height, plan.palette, plan.paletteCount,
                                     plan.hasTrns || plan.converted ? plan.shown : nullptr,
                                     plan.alpha, plan.alphaCount);
    const int channels = plan.kind == RowKind::Gray || plan.kind == RowKind::GrayAlpha ? 1 : 3;
    const bool started = plan.sixteen ? out.Begin16(w, height, channels)
                                      : out.Begin(w, height, channels, plan.grey);
    const bool alpha = plan.kind == RowKind::GrayAlpha || plan.kind == RowKind::Rgba;
    return started && (!alpha || out.BeginAlpha());
}

// Grey and RGB rows, read by libpng straight into the frame (an interlaced file's passes fill
// the same rows in turn).
void ReadDirectRows(png_structp png, int passes, int height, FrameBuilder& out)
{
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y)
            png_read_row(png, out.Row(y), nullptr);
}

// Rows that need converting on their way to the frame, through `rows` (the caller's): one
// scratch row, or, interlaced, the whole image until the last pass. False (the reader closed,
// the reason recorded) when the scratch rows cannot be had.
bool ReadConvertedRows(PngState* s, const PngHeader& h, RowKind kind, bool sixteen, int passes,
                       std::size_t rowBytes, std::vector<std::uint8_t>& rows, FrameBuilder& out)
{
    const int height = static_cast<int>(h.height);
    const std::size_t scratchRows = passes > 1 ? h.height : 1;
    if (!out.Reserve(std::uint64_t(rowBytes) * scratchRows) || !ResizeNoThrow(rows, rowBytes * scratchRows))
        return Refuse(s, out, "image too large to decode");
    auto convert = [&](int y, const std::uint8_t* row) {
        if (kind == RowKind::Index)
            out.PutIndexRow(y, row);
        else if (sixteen)
            out.PutAlphaRow16(y, row);
        else if (kind == RowKind::GrayAlpha)
            out.PutGrayAlphaRow(y, row);
        else
            out.PutRgbaRow(y, row);
    };
    if (passes == 1) {
        for (int y = 0; y < height; ++y) {
            png_read_row(s->png, rows.data(), nullptr);
            convert(y, rows.data());
        }
        return true;
    }
    // A pass only visits some rows; the image is complete after the last one.
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y)
            png_read_row(s->png, rows.data() + rowBytes * static_cast<std::size_t>(y), nullptr);
    for (int y = 0; y < height; ++y)
        convert(y, rows.data() + rowBytes * static_cast<std::size_t>(y));
    return true;
}

// `icc` is the caller's: it outlives a longjmp back to this function's setjmp. A palette's
// colours are converted here and `icc` reset; other pixels are converted by the caller.
bool DecodeWithLibpng(PngState* s, const DecodeInput& in, FrameBuilder& out, Buffers& buf,
                      std::unique_ptr<ColourTransform>& icc)
{
    if (!CreateReader(s, in, out))
        return false;
    if (setjmp(png_jmpbuf(s->png))) {
        png_destroy_read_struct(&s->png, &s->info, nullptr);
        return out.Fail(s->message);
    }
    ReadInfo(s);
    PngHeader h;
    if (!ReadHeader(s, in, out, h))
        return false;
    ReadProfile(s, h, out, icc);
    RowPlan plan;
    if (!PlanRows(s, h, out, plan, icc))
        return false;
    png_structp png = s->png;
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, s->info);

    const std::size_t rowBytes = png_get_rowbytes(png, s->info);
    if (rowBytes != BytesPerPixel(plan) * h.width)
        return Refuse(s, out, "unexpected PNG row layout");
    if (!BeginFrame(h, plan, out)) {
        png_destroy_read_struct(&s->png, &s->info, nullptr);
        return false;
    }
    if (plan.kind == RowKind::Gray || plan.kind == RowKind::Rgb)
        ReadDirectRows(png, passes, static_cast<int>(h.height), out);
    else if (!ReadConvertedRows(s, h, plan.kind, plan.sixteen, passes, rowBytes, buf.rows, out))
        return false;
    // Reads up to IEND so that a file cut short after its image data is still refused.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&s->png, &s->info, nullptr);
    return true;
}

class PngDecoderImpl final : public ImageDecoder {
public:
    const char* Name() const override { return "PNG"; }

    bool Sniff(const std::uint8_t* data, std::size_t size) const override
    {
        return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
    }

    bool Decode(const DecodeInput& in, FrameBuilder& out) const override
    {
        PngState state;
        Buffers buffers;
        std::unique_ptr<ColourTransform> icc;
        if (!DecodeWithLibpng(&state, in, out, buffers, icc))
            return false;
        if (icc)
            out.ConvertColours(*icc);
        return true;
    }
};

} // namespace

const ImageDecoder& PngDecoder()
{
    static const PngDecoderImpl decoder;
    return decoder;
}

} // namespace pagrim::image
