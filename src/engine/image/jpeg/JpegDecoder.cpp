// JPEG through libjpeg(-turbo): baseline, progressive and arithmetic; grey, YCbCr/RGB, CMYK and
// YCCK; EXIF orientation applied; an embedded ICC profile converted to sRGB (CMYK row by row,
// grey and RGB once the frame is in). Scanlines go straight into the frame.
//
// libjpeg reports fatal errors through error_exit, which longjmps back to DecodeWithLibjpeg, from
// that function or from one of the steps it calls. Everything they touch between the setjmp and
// the longjmp is plain C data held in a JpegState the caller owns, and the steps hold nothing
// that needs destroying, so no C++ destructor is skipped.

#include "image/Buffers.h"
#include "image/ColourTransform.h"
#include "image/ImageDecoder.h"
#include "image/jpeg/JpegCommon.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>

namespace pagrim::image {
namespace {

struct JpegState {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    jpeg_progress_mgr progress;
};

// Adobe applications store CMYK inverted (0 = full ink); YCCK always comes from them.
void CmykRowToRgb(const std::uint8_t* cmyk, std::uint8_t* rgb, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        rgb[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
        rgb[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        rgb[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    }
}

// The chroma resolution of a YCbCr or YCCK file: both chroma components at 1×1 under a
// brightness component at 2×2 (4:2:0) or 2×1 (4:2:2). Other layouts count as full resolution.
SourceChroma ChromaOf(const jpeg_decompress_struct& cinfo)
{
    if ((cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_YCCK) || cinfo.num_components < 3)
        return SourceChroma::Full;
    const jpeg_component_info* c = cinfo.comp_info;
    for (int i = 1; i < 3; ++i)
        if (c[i].h_samp_factor != 1 || c[i].v_samp_factor != 1)
            return SourceChroma::Full;
    if (c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2)
        return SourceChroma::HalfBoth;
    if (c[0].h_samp_factor == 2 && c[0].v_samp_factor == 1)
        return SourceChroma::HalfWidth;
    return SourceChroma::Full;
}

// Destroys the decompressor and refuses the file.
bool Refuse(j_decompress_ptr cinfo, FrameBuilder& out, const char* reason)
{
    jpeg_destroy_decompress(cinfo);
    return out.Fail(reason);
}

// Makes the decompressor over `in` and reads the header, keeping the APP1 (EXIF) and APP2 (ICC)
// markers the orientation, the resolution and the profile are read from.
void ReadJpegHeader(JpegState* s, const DecodeInput& in)
{
    jpeg_create_decompress(&s->cinfo);
    j_decompress_ptr cinfo = &s->cinfo;
    s->progress.progress_monitor = LimitJpegScans;
    cinfo->progress = &s->progress;
    jpeg_mem_src(cinfo, in.data, static_cast<unsigned long>(in.size));
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(cinfo, TRUE);
}

// The first EXIF orientation other than 1 among the APP1 markers; 1 when there is none.
int OrientationOf(const jpeg_decompress_struct& cinfo)
{
    int orientation = 1;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && (orientation = ExifOrientation(m->data, m->data_length)) != 1)
            break;
    return orientation;
}

// Grey is decoded as grey, YCbCr and RGB as RGB, CMYK and YCCK as CMYK (converted row by row).
// False for any other colour space.
bool ChooseOutputColours(j_decompress_ptr cinfo)
{
    switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo->out_color_space = JCS_GRAYSCALE;
        return true;
    case JCS_YCbCr:
    case JCS_RGB:
        cinfo->out_color_space = JCS_RGB;
        return true;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo->out_color_space = JCS_CMYK;
        return true;
    default:
        return false;
    }
}

// The embedded ICC profile as a conversion of the decoded colours, into the caller's `icc`;
// or, keeping the source, the profile of grey or RGB samples kept with the frame (CMYK is
// converted all the same: the frame holds grey or RGB).
void ReadJpegProfile(j_decompress_ptr cinfo, bool cmyk, bool inverted, FrameBuilder& out,
                     std::unique_ptr<ColourTransform>& icc)
{
    JOCTET* profile = nullptr;
    unsigned int profileSize = 0;
    if (jpeg_read_icc_profile(cinfo, &profile, &profileSize) && profile) {
        if (out.KeepSource() && !cmyk) {
            out.KeepProfile(profile, profileSize);
            std::free(profile);
            return;
        }
        const ColourInput kind = cmyk ? (inverted ? ColourInput::CmykAdobe : ColourInput::Cmyk)
            : cinfo->out_color_space == JCS_GRAYSCALE ? ColourInput::Grey
                                                      : ColourInput::Rgb;
        icc = ColourTransform::FromIcc(profile, profileSize, kind);
    }
    std::free(profile);
}

// Checks the frame against the limits and the file's size, and gives libjpeg what the frame
// leaves of the budget. False (the decompressor destroyed, the reason recorded) when the file
// is refused.
bool FitJpeg(j_decompress_ptr cinfo, const DecodeInput& in, FrameBuilder& out, int orientation, bool cmyk)
{
    const bool gray = cinfo->out_color_space == JCS_GRAYSCALE;
    const int channels = gray ? 1 : 3;
    const std::uint64_t w = cinfo->image_width;
    const std::uint64_t h = cinfo->image_height;
    if (!out.Fits(w, h, channels, gray, cmyk ? w * 4 : 0)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    if (!cinfo->arith_code && w * h > in.size * kMaxHuffmanPixelsPerByte + kHuffmanSlackPixels)
        return Refuse(cinfo, out, "JPEG data too short for its size");
    // libjpeg's own buffers (the whole coefficient image of a progressive file) come out of the
    // same budget; beyond it libjpeg stops with "backing store not supported".
    const std::uint64_t frameBytes = w * h * static_cast<std::uint64_t>(channels) * (orientation >= 5 ? 2 : 1);
    const std::uint64_t budget = out.RemainingBudget();
    cinfo->mem->max_memory_to_use = static_cast<long>(budget > frameBytes ? budget - frameBytes : 0);
    return true;
}

// The scanlines, grey and RGB straight into the frame's rows, CMYK through `cmykRow` and the
// profile `icc` (null: none). Stops at the first sign of truncation, which s->errors records.
void ReadScanlines(JpegState* s, FrameBuilder& out, bool cmyk, std::uint8_t* cmykRow, bool inverted,
                   const ColourTransform* icc)
{
    j_decompress_ptr cinfo = &s->cinfo;
    while (cinfo->output_scanline < cinfo->output_height) {
        const int y = static_cast<int>(cinfo->output_scanline);
        if (cmyk) {
            JSAMPROW row = cmykRow;
            if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
                break;
            if (icc)
                icc->Apply(cmykRow, out.Row(y), static_cast<std::size_t>(out.Width()));
            else
                CmykRowToRgb(cmykRow, out.Row(y), out.Width(), inverted);
        } else {
            JSAMPROW rows[4];
            const int n = static_cast<int>(cinfo->output_height) - y < 4 ? static_cast<int>(cinfo->output_height) - y : 4;
            for (int i = 0; i < n; ++i)
                rows[i] = out.Row(y + i);
            if (jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(n)) == 0)
                break;
        }
        if (s->errors.truncated)
            break;
    }
}

// `icc` is the caller's: it outlives a longjmp back to this function's setjmp.
bool DecodeWithLibjpeg(JpegState* s, const DecodeInput& in, FrameBuilder& out,
                       std::vector<std::uint8_t>& cmykRow, std::unique_ptr<ColourTransform>& icc)
{
    std::memset(&s->cinfo, 0, sizeof s->cinfo);
    s->cinfo.err = InitJpegErrors(s->errors);
    if (setjmp(s->errors.jump)) {
        jpeg_destroy_decompress(&s->cinfo);
        return out.Fail(s->errors.reason ? s->errors.reason : s->errors.message);
    }
    ReadJpegHeader(s, in);
    j_decompress_ptr cinfo = &s->cinfo;
    if (!out.SetFrameCount(1) || in.frame != 0)
        return Refuse(cinfo, out, "no such frame");
    const int orientation = OrientationOf(*cinfo);
    if (!ChooseOutputColours(cinfo))
        return Refuse(cinfo, out, "unsupported JPEG colour space");
    const bool cmyk = cinfo->out_color_space == JCS_CMYK;
    const bool inverted = cinfo->saw_Adobe_marker || cinfo->jpeg_color_space == JCS_YCCK;
    ReadJpegProfile(cinfo, cmyk, inverted, out, icc);
    const bool gray = cinfo->out_color_space == JCS_GRAYSCALE;
    out.SetOrientation(orientation);
    out.SetSourceChroma(ChromaOf(*cinfo));
    out.SetResolution(JpegResolution(*cinfo));
    if (!FitJpeg(cinfo, in, out, orientation, cmyk))
        return false;

    // Reduced in the DCT domain: the limits above still count the full size.
    cinfo->scale_num = 1;
    cinfo->scale_denom = static_cast<unsigned>(in.scaleDenominator > 1 ? in.scaleDenominator : 1);
    jpeg_start_decompress(cinfo);
    if (s->errors.truncated || !out.Begin(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height),
                                   gray ? 1 : 3, gray))
        return Refuse(cinfo, out, "JPEG data truncated");
    const std::uint64_t w = cinfo->image_width;
    if (cmyk && (!out.Reserve(w * 4) || !ResizeNoThrow(cmykRow, static_cast<std::size_t>(w) * 4)))
        return Refuse(cinfo, out, "out of memory");
    ReadScanlines(s, out, cmyk, cmykRow.data(), inverted, icc.get());
    const bool complete = !s->errors.truncated && cinfo->output_scanline == cinfo->output_height;
    // Not jpeg_finish_decompress: what follows the last scanline (a missing EOI, the further
    // pictures of an MPO file) does not change the picture.
    jpeg_destroy_decompress(cinfo);
    return complete || out.Fail("JPEG data truncated");
}

class JpegDecoderImpl final : public ImageDecoder {
public:
    const char* Name() const override { return "JPEG"; }

    bool Sniff(const std::uint8_t* data, std::size_t size) const override
    {
        return size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff;
    }

    bool Decode(const DecodeInput& in, FrameBuilder& out) const override
    {
        JpegState state;
        std::vector<std::uint8_t> cmykRow;
        std::unique_ptr<ColourTransform> icc;
        if (!DecodeWithLibjpeg(&state, in, out, cmykRow, icc))
            return false;
        if (icc)
            out.ConvertColours(*icc);
        return true;
    }
};

} // namespace

const ImageDecoder& JpegDecoder()
{
    static const JpegDecoderImpl decoder;
    return decoder;
}

} // namespace pagrim::image
