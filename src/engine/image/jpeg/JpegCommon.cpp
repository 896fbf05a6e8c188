/*
 * Adapts libjpeg's error reporting to a jump back to the caller, and reads orientation and
 * resolution out of a JPEG's header markers. InitJpegErrors installs the callbacks, which find
 * their JpegErrors again through cinfo->err, and LimitJpegScans uses the same fatal path. The
 * marker readers work on data libjpeg has already saved, so the header must be read first.
 */
#include "image/jpeg/JpegCommon.h"

#include <cstring>

#include <jerror.h>

namespace pagrim::image {

namespace {

JpegErrors* ErrorsOf(j_common_ptr cinfo)
{
    return reinterpret_cast<JpegErrors*>(cinfo->err);
}

void ErrorExit(j_common_ptr cinfo)
{
    JpegErrors* e = ErrorsOf(cinfo);
    (*cinfo->err->format_message)(cinfo, e->message);
    // libjpeg does not expect error_exit to return. The text is formatted beforehand, while cinfo
    // is still intact.
    std::longjmp(e->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    // This callback replaces libjpeg's default, so the warning count has to be kept here.
    ++cinfo->err->num_warnings;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)
        ErrorsOf(cinfo)->truncated = true;
}

void OutputMessage(j_common_ptr) {}

unsigned ReadU16(const std::uint8_t* p, bool le) { return le ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; }

std::uint32_t ReadU32(const std::uint8_t* p, bool le)
{
    return le ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
              : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

} // namespace

jpeg_error_mgr* InitJpegErrors(JpegErrors& errors)
{
    // Fills in all the callbacks, so the overrides must come after it.
    jpeg_std_error(&errors.err);
    errors.err.error_exit = ErrorExit;
    errors.err.emit_message = EmitMessage;
    errors.err.output_message = OutputMessage;
    errors.truncated = false;
    errors.reason = nullptr;
    errors.message[0] = '\0';
    return &errors.err;
}

void LimitJpegScans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        // Set before error_exit, which does not return; scan 500 still passes, scan 501 stops.
        ErrorsOf(cinfo)->reason = "too many JPEG scans";
        (*cinfo->err->error_exit)(cinfo);
    }
}

int ExifOrientation(const std::uint8_t* p, std::size_t n)
{
    if (n < 6 + 8 || std::memcmp(p, "Exif\0\0", 6) != 0)
        return 1;
    p += 6;
    n -= 6;
    bool le = false;
    if (p[0] == 'I' && p[1] == 'I')
        le = true;
    else if (!(p[0] == 'M' && p[1] == 'M'))
        return 1;
    if (ReadU16(p + 2, le) != 42)
        return 1;
    const std::uint32_t ifd = ReadU32(p + 4, le);
    // Testing ifd > n first keeps the unsigned n - ifd from wrapping.
    if (ifd > n || n - ifd < 2)
        return 1;
    const unsigned count = ReadU16(p + ifd, le);
    for (unsigned i = 0; i < count; ++i) {
        // Entries are 12 bytes after a two-byte count: with ifd 8, entry 1 starts at 22 and needs
        // n of at least 34.
        const std::size_t entry = ifd + 2 + std::size_t(12) * i;
        if (entry + 12 > n)
            break;
        if (ReadU16(p + entry, le) == 0x0112) {
            if (ReadU16(p + entry + 2, le) != 3) // SHORT
                return 1;
            // A SHORT fills the first two bytes of the four-byte value field, in either byte
            // order.
            const unsigned v = ReadU16(p + entry + 8, le);
            return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
        }
    }
    return 1;
}

Resolution JpegResolution(const jpeg_decompress_struct& cinfo)
{
    // JFIF density_unit: 0 aspect ratio only, 1 per inch, 2 per centimetre.
    if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0) {
        if (cinfo.density_unit == 1)
            return ResolutionPerInch(cinfo.X_density, cinfo.Y_density);
        if (cinfo.density_unit == 2)
            return ResolutionPerCm(cinfo.X_density, cinfo.Y_density);
    }
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1) {
            const Resolution r = ExifResolution(m->data, m->data_length);
            if (r.x > 0)
                return r;
        }
    return {};
}

} // namespace pagrim::image
