// PNG through libpng's progressive-row interface: every bit depth and colour type, palettes,
// 16-bit samples (reduced to 8), Adam7 interlace, transparency composed over white, an iCCP
// profile converted to sRGB. Only the chunks that shape the picture and pHYs (the resolution)
// are read; text and the other ancillary chunks are skipped unparsed, so compressed text bombs
// cost nothing (libpng inflates an iCCP profile only up to its own limit on ancillary chunks).
// An APNG shows its default image.
//
// libpng reports errors by longjmp to the setjmp in DecodeWithLibpng. The state that function
// touches is plain C data in a PngState owned by the caller; the C++ buffers live in the
// caller's frame too, so the jump skips no destructor.

#include "image/Buffers.h"
#include "image/ColourTransform.h"
#include "image/ImageDecoder.h"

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

// `icc` is the caller's: it outlives a longjmp back to this function's setjmp. A palette's
// colours are converted here and `icc` reset; other pixels are converted by the caller.
bool DecodeWithLibpng(PngState* s, const DecodeInput& in, FrameBuilder& out, Buffers& buf,
                      std::unique_ptr<ColourTransform>& icc)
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
    if (setjmp(png_jmpbuf(s->png))) {
        png_destroy_read_struct(&s->png, &s->info, nullptr);
        return out.Fail(s->message);
    }
    png_structp png = s->png;
    png_infop info = s->info;
    png_set_read_fn(png, s, ReadData);
    // Everything but IHDR, PLTE, tRNS, iCCP, IDAT, IEND and pHYs (nine bytes of resolution) is
    // skipped without being parsed.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kKept[] = {'i', 'C', 'C', 'P', 0, 'p', 'H', 'Y', 's', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kKept, 2);
    // A chunk failing its checksum means a damaged file, even an ancillary one we skip.
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    if (!out.SetFrameCount(1) || in.frame != 0) {
        png_destroy_read_struct(&s->png, &s->info, nullptr);
        return out.Fail("no such frame");
    }
    png_uint_32 resX = 0, resY = 0;
    int resUnit = PNG_RESOLUTION_UNKNOWN; // unknown: an aspect ratio only
    if (png_get_pHYs(png, info, &resX, &resY, &resUnit) && resUnit == PNG_RESOLUTION_METER)
        out.SetResolution(ResolutionPerMetre(resX, resY));
    const int samples = png_get_channels(png, info);
    const std::uint64_t packedRow = (std::uint64_t(width) * bitDepth * samples + 7) / 8;
    if (std::uint64_t(height) * (packedRow + 1) > (in.size - s->pos) * kMaxInflateRatio + 4096) {
        png_destroy_read_struct(&s->png, &s->info, nullptr);
        return out.Fail("PNG data too short for its size");
    }

    png_charp profileName = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(png, info, &profileName, &compression, &profile, &profileSize) && profile) {
        const bool greyType = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
        icc = ColourTransform::FromIcc(profile, profileSize, greyType ? ColourInput::Grey : ColourInput::Rgb);
    }
    if (bitDepth == 16)
        png_set_strip_16(png);
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    RowKind kind = RowKind::Rgb;
    bool grey = false;
    Rgb palette[256];
    Rgb shown[256];
    int paletteCount = 0;
    bool converted = false;
    switch (colorType) {
    case PNG_COLOR_TYPE_PALETTE: {
        kind = RowKind::Index;
        if (bitDepth < 8)
            png_set_packing(png);
        png_colorp plte = nullptr;
        int n = 0;
        if (!png_get_PLTE(png, info, &plte, &n) || n <= 0 || n > 256) {
            png_destroy_read_struct(&s->png, &s->info, nullptr);
            return out.Fail("PNG palette missing");
        }
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (hasTrns)
            png_get_tRNS(png, info, &alpha, &alphaCount, nullptr);
        for (int i = 0; i < n; ++i) {
            palette[i] = Rgb{plte[i].red, plte[i].green, plte[i].blue};
            const unsigned a = alpha && i < alphaCount ? alpha[i] : 255;
            auto over = [a](unsigned v) { return static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255); };
            shown[i] = Rgb{over(plte[i].red), over(plte[i].green), over(plte[i].blue)};
        }
        paletteCount = n;
        if (icc) {
            // The colours shown go through the profile; whether the image stays grey is still
            // decided by the palette as the file gives it.
            static_assert(sizeof(Rgb) == 3, "palette entries are packed R, G, B bytes");
            icc->Apply(&shown[0].r, &shown[0].r, static_cast<std::size_t>(n));
            icc.reset();
            converted = true;
        }
        break;
    }
    case PNG_COLOR_TYPE_GRAY:
        // 8- and 16-bit grey stays grey; 1, 2 and 4-bit grey is shown as colour.
        grey = bitDepth >= 8;
        if (bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        kind = RowKind::Gray;
        if (hasTrns) {
            png_set_tRNS_to_alpha(png);
            kind = RowKind::GrayAlpha;
        }
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        grey = true;
        kind = RowKind::GrayAlpha;
        break;
    case PNG_COLOR_TYPE_RGB:
        kind = RowKind::Rgb;
        if (hasTrns) {
            png_set_tRNS_to_alpha(png);
            kind = RowKind::Rgba;
        }
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        kind = RowKind::Rgba;
        break;
    default:
        png_destroy_read_struct(&s->png, &s->info, nullptr);
        return out.Fail("unsupported PNG colour type");
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const std::size_t bytesPerPixel = kind == RowKind::Index || kind == RowKind::Gray ? 1
        : kind == RowKind::GrayAlpha                                                  ? 2
        : kind == RowKind::Rgb                                                        ? 3
                                                                                      : 4;
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != bytesPerPixel * width) {
        png_destroy_read_struct(&s->png, &s->info, nullptr);
        return out.Fail("unexpected PNG row layout");
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const bool direct = kind == RowKind::Gray || kind == RowKind::Rgb;
    const int channels = kind == RowKind::Gray || kind == RowKind::GrayAlpha ? 1 : 3;
    const bool started = kind == RowKind::Index ? out.BeginIndexed(w, h, palette, paletteCount, hasTrns || converted ? shown : nullptr)
                                                : out.Begin(w, h, channels, grey);
    if (!started) {
        png_destroy_read_struct(&s->png, &s->info, nullptr);
        return false;
    }
    if (direct) {
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < h; ++y)
                png_read_row(png, out.Row(y), nullptr);
    } else {
        // Converted rows: one scratch row, or, interlaced, the whole image until the last pass.
        const std::size_t scratchRows = passes > 1 ? height : 1;
        if (!out.Reserve(std::uint64_t(rowBytes) * scratchRows) || !ResizeNoThrow(buf.rows, rowBytes * scratchRows)) {
            png_destroy_read_struct(&s->png, &s->info, nullptr);
            return out.Fail("image too large to decode");
        }
        auto convert = [&](int y, const std::uint8_t* row) {
            if (kind == RowKind::Index)
                out.PutIndexRow(y, row);
            else if (kind == RowKind::GrayAlpha)
                out.PutGrayAlphaRow(y, row);
            else
                out.PutRgbaRow(y, row);
        };
        if (passes == 1) {
            for (int y = 0; y < h; ++y) {
                png_read_row(png, buf.rows.data(), nullptr);
                convert(y, buf.rows.data());
            }
        } else {
            // A pass only visits some rows; the image is complete after the last one.
            for (int pass = 0; pass < passes; ++pass)
                for (int y = 0; y < h; ++y)
                    png_read_row(png, buf.rows.data() + rowBytes * static_cast<std::size_t>(y), nullptr);
            for (int y = 0; y < h; ++y)
                convert(y, buf.rows.data() + rowBytes * static_cast<std::size_t>(y));
        }
    }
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
