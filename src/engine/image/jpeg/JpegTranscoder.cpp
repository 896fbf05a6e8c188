// Coefficient-domain re-encoding of JPEG files through libjpeg.
//
// libjpeg reports fatal errors through error_exit, which longjmps back to the function that set
// the jump. Between each setjmp and its longjmp only plain C data is touched (the State below
// and the locals of that function), so no C++ destructor is skipped.

#include "image/jpeg/JpegTranscoder.h"

#include "image/ColourTransform.h"
#include "image/jpeg/JpegCommon.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <jpeglib.h>
#include <unistd.h>

namespace pagrim::image {

struct JpegCoefficients::State {
    JpegErrors errors;
    jpeg_progress_mgr progress;
    jpeg_decompress_struct cinfo;
    jvirt_barray_ptr* coefficients = nullptr; // owned by cinfo's memory pool
    bool created = false;
    // Re-quantising changes the held coefficients, so it happens once: after it they hold the
    // values for this quality and a further save writes them as they are.
    int requantisedTo = 0;

    ~State()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

JpegCoefficients::JpegCoefficients(std::unique_ptr<State> state) : m_state(std::move(state)) {}
JpegCoefficients::~JpegCoefficients() = default;

int JpegCoefficients::Width() const { return static_cast<int>(m_state->cinfo.image_width); }
int JpegCoefficients::Height() const { return static_cast<int>(m_state->cinfo.image_height); }
int JpegCoefficients::Components() const { return m_state->cinfo.num_components; }
Resolution JpegCoefficients::StatedResolution() const { return JpegResolution(m_state->cinfo); }

namespace {

// The C part of Read: only State and plain locals between setjmp and longjmp.
JpegCoefficients::Outcome ReadInto(void* statePtr, jpeg_decompress_struct* cinfo,
                                   JpegErrors* errors, jpeg_progress_mgr* progress,
                                   jvirt_barray_ptr** coefficients, bool* created,
                                   const std::uint8_t* data, std::size_t size,
                                   const DecodeLimits* limits, const char** reason)
{
    using Outcome = JpegCoefficients::Outcome;
    (void)statePtr;
    cinfo->err = InitJpegErrors(*errors);
    if (setjmp(errors->jump)) {
        *reason = errors->reason ? errors->reason : errors->message;
        return Outcome::Damaged;
    }
    jpeg_create_decompress(cinfo);
    *created = true;
    progress->progress_monitor = LimitJpegScans;
    cinfo->progress = progress;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(cinfo, TRUE);

    if (cinfo->data_precision != 8)
        return Outcome::NotSuitable;
    const bool grey = cinfo->jpeg_color_space == JCS_GRAYSCALE && cinfo->num_components == 1;
    const bool ycc = cinfo->jpeg_color_space == JCS_YCbCr && cinfo->num_components == 3;
    if (!grey && !ycc)
        return Outcome::NotSuitable;
    if (ycc) {
        // Only the common samplings (4:4:4, 4:2:2, 4:2:0, 4:4:0) are kept as they are; others
        // go through pixels, so every reader takes the result.
        const jpeg_component_info* c = cinfo->comp_info;
        const int h = c[0].h_samp_factor;
        const int v = c[0].v_samp_factor;
        if (h < 1 || h > 2 || v < 1 || v > 2)
            return Outcome::NotSuitable;
        for (int i = 1; i < 3; ++i)
            if (c[i].h_samp_factor != 1 || c[i].v_samp_factor != 1)
                return Outcome::NotSuitable;
    }
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && ExifOrientation(m->data, m->data_length) != 1)
            return Outcome::NotSuitable;
    // A profile that changes what the numbers mean (anything but sRGB) is converted on the
    // pixels, by the decoder.
    JOCTET* profile = nullptr;
    unsigned int profileSize = 0;
    if (jpeg_read_icc_profile(cinfo, &profile, &profileSize) && profile) {
        const bool converts = ColourTransform::FromIcc(profile, profileSize, grey ? ColourInput::Grey : ColourInput::Rgb) != nullptr;
        std::free(profile);
        if (converts)
            return Outcome::NotSuitable;
    }

    const std::uint64_t w = cinfo->image_width;
    const std::uint64_t h = cinfo->image_height;
    if (w == 0 || h == 0 || w * h > limits->maxPixelsPerFrame) {
        *reason = "image too large";
        return Outcome::Damaged;
    }
    if (!cinfo->arith_code && w * h > size * kMaxHuffmanPixelsPerByte + kHuffmanSlackPixels) {
        *reason = "JPEG data too short for its size";
        return Outcome::Damaged;
    }
    // The coefficient image: 64 two-byte values a block, blocks padded to the sampling unit.
    std::uint64_t coefficientBytes = 0;
    for (int c = 0; c < cinfo->num_components; ++c) {
        const jpeg_component_info& comp = cinfo->comp_info[c];
        const std::uint64_t bw = (w * comp.h_samp_factor + 8 * cinfo->max_h_samp_factor - 1) /
                                 (8 * cinfo->max_h_samp_factor) + comp.h_samp_factor;
        const std::uint64_t bh = (h * comp.v_samp_factor + 8 * cinfo->max_v_samp_factor - 1) /
                                 (8 * cinfo->max_v_samp_factor) + comp.v_samp_factor;
        coefficientBytes += bw * bh * 64 * sizeof(JCOEF);
    }
    if (coefficientBytes > limits->maxDecodedBytes) {
        *reason = "image too large";
        return Outcome::Damaged;
    }
    cinfo->mem->max_memory_to_use = static_cast<long>(limits->maxDecodedBytes);
    *coefficients = jpeg_read_coefficients(cinfo);
    if (errors->truncated) {
        *reason = "JPEG data truncated";
        return Outcome::Damaged;
    }
    return Outcome::Read;
}

bool WriteFrom(jpeg_decompress_struct* src, jvirt_barray_ptr* coefficients, std::FILE* file,
               int quality, int* requantisedTo, JpegErrors* errors, jpeg_compress_struct* dst,
               bool* created, const char** reason)
{
    dst->err = InitJpegErrors(*errors);
    if (setjmp(errors->jump)) {
        *reason = errors->message;
        return false;
    }
    jpeg_create_compress(dst);
    *created = true;
    // Straight to the file through libjpeg's small buffer: no frame-sized output buffer.
    jpeg_stdio_dest(dst, file);
    jpeg_copy_critical_parameters(src, dst);
    // The standard luminance table for Y (or grey), chrominance for Cb and Cr, scaled to the
    // quality; whatever tables the source used are replaced.
    for (int c = 0; c < dst->num_components; ++c)
        dst->comp_info[c].quant_tbl_no = c == 0 ? 0 : 1;
    for (int t = 2; t < NUM_QUANT_TBLS; ++t)
        dst->quant_tbl_ptrs[t] = nullptr;
    jpeg_set_quality(dst, quality, TRUE);
    dst->optimize_coding = FALSE;
    dst->write_JFIF_header = TRUE;

    // value = old * qOld / qNew, rounded half away from zero; kept inside the range a baseline
    // 8-bit JPEG can code. All ratios are taken before any table changes, since components share
    // tables.
    int num[MAX_COMPONENTS][DCTSIZE2];
    int den[MAX_COMPONENTS][DCTSIZE2];
    bool identity[MAX_COMPONENTS];
    for (int c = 0; c < src->num_components; ++c) {
        const JQUANT_TBL* from = src->comp_info[c].quant_table;
        const JQUANT_TBL* to = dst->quant_tbl_ptrs[dst->comp_info[c].quant_tbl_no];
        if (!from || !to) {
            *reason = "JPEG without a quantisation table";
            return false;
        }
        identity[c] = true;
        for (int k = 0; k < DCTSIZE2; ++k) {
            num[c][k] = from->quantval[k];
            den[c][k] = to->quantval[k];
            identity[c] = identity[c] && num[c][k] == den[c][k];
        }
    }
    if (*requantisedTo == quality)
        std::fill(std::begin(identity), std::end(identity), true);
    else
        *requantisedTo = -1; // until the loop below is through
    for (int c = 0; c < src->num_components; ++c) {
        if (identity[c])
            continue;
        // When every new divisor is a power of two (at high qualities they are 1 or 2) the
        // division is a shift, and the loop over a block has no branch the compiler cannot
        // turn into vector code.
        bool shifts = true;
        int shift[DCTSIZE2];
        int half[DCTSIZE2];
        int limit[DCTSIZE2];
        for (int k = 0; k < DCTSIZE2; ++k) {
            shift[k] = -1;
            for (int b = 0; b < 15; ++b)
                if (den[c][k] == 1 << b)
                    shift[k] = b;
            shifts = shifts && shift[k] >= 0;
            half[k] = den[c][k] / 2;
            limit[k] = k == 0 ? 2047 : 1023;
        }
        const int* n = num[c];
        const int* d = den[c];
        jpeg_component_info* comp = &src->comp_info[c];
        for (JDIMENSION row = 0; row < comp->height_in_blocks; ++row) {
            JBLOCKARRAY rows = (*src->mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(src), coefficients[c], row, 1, TRUE);
            JBLOCKROW blocks = rows[0];
            for (JDIMENSION b = 0; b < comp->width_in_blocks; ++b) {
                JCOEF* coef = blocks[b];
                if (shifts) {
                    for (int k = 0; k < DCTSIZE2; ++k) {
                        const int v = coef[k];
                        const int m = (v < 0 ? -v : v) * n[k];
                        const int q = std::min((m + half[k]) >> shift[k], limit[k]);
                        coef[k] = static_cast<JCOEF>(v < 0 ? -q : q);
                    }
                } else {
                    for (int k = 0; k < DCTSIZE2; ++k) {
                        const int v = coef[k];
                        const int m = (v < 0 ? -v : v) * n[k];
                        const int q = std::min((m + half[k]) / d[k], limit[k]);
                        coef[k] = static_cast<JCOEF>(v < 0 ? -q : q);
                    }
                }
            }
        }
    }
    *requantisedTo = quality;
    jpeg_write_coefficients(dst, coefficients);
    jpeg_finish_compress(dst);
    return true;
}

} // namespace

JpegCoefficients::Outcome JpegCoefficients::Read(const std::uint8_t* data, std::size_t size,
                                                 const DecodeLimits& limits,
                                                 std::unique_ptr<JpegCoefficients>& out,
                                                 std::string& reason)
{
    auto state = std::make_unique<State>();
    std::memset(&state->cinfo, 0, sizeof state->cinfo);
    std::memset(&state->progress, 0, sizeof state->progress);
    const char* why = nullptr;
    const Outcome outcome =
        ReadInto(state.get(), &state->cinfo, &state->errors, &state->progress,
                 &state->coefficients, &state->created, data, size, &limits, &why);
    if (outcome != Outcome::Read) {
        if (why)
            reason = why;
        return outcome;
    }
    // The source bytes are not needed any more; keep libjpeg from reaching for them.
    state->cinfo.src = nullptr;
    out.reset(new JpegCoefficients(std::move(state)));
    return Outcome::Read;
}

bool JpegCoefficients::Write(const std::string& path, int quality, std::string& error) const
{
    State& d = *m_state;
    if (d.requantisedTo < 0) {
        error = "the JPEG's coefficients were left half re-quantised";
        return false;
    }
    if (d.requantisedTo != 0 && d.requantisedTo != quality) {
        error = "the JPEG was already saved at another quality";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = std::string("cannot create ") + path + ": " + std::strerror(errno);
        return false;
    }
    JpegErrors errors;
    jpeg_compress_struct dst;
    std::memset(&dst, 0, sizeof dst);
    bool created = false;
    const char* why = nullptr;
    bool ok = WriteFrom(&d.cinfo, d.coefficients, file, quality, &d.requantisedTo, &errors, &dst,
                        &created, &why);
    if (created)
        jpeg_destroy_compress(&dst);
    const int writeErrno = errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        why = std::strerror(errno);
    }
    if (!ok) {
        error = std::string("cannot write ") + path + ": " +
                (why && *why ? why : std::strerror(writeErrno));
        ::unlink(path.c_str());
    }
    return ok;
}

} // namespace pagrim::image
