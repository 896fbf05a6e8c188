#pragma once

// Internal to the imaging layer: what the JPEG decoder and the coefficient path share.

#include "model/Resolution.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace pagrim::image {

// libjpeg's error manager, shared by the decoder and the coefficient path. A fatal error
// longjmps to `jump`, which the caller sets with setjmp; between the two only plain C data may
// be touched, so no C++ destructor is skipped. Warnings that data ended early (libjpeg fills
// the rest with grey) set `truncated`; the others (stray bytes before a marker, say) leave a
// correct image and are ignored.
struct JpegErrors {
    jpeg_error_mgr err; // first: libjpeg finds the state through this address
    std::jmp_buf jump;
    bool truncated;
    const char* reason; // our own reason for an error_exit, else libjpeg's message
    char message[JMSG_LENGTH_MAX];
};

// Fills in `errors` and returns its manager, for cinfo->err.
jpeg_error_mgr* InitJpegErrors(JpegErrors& errors);

// A progress monitor for decompressors that stops a file after kMaxScans scans.
void LimitJpegScans(j_common_ptr cinfo);

// Progressive files can repeat scans without end and cost a full pass over the coefficients
// each; 500 is far beyond what encoders write (libjpeg-turbo's TurboJPEG uses the same bound).
inline constexpr int kMaxScans = 500;

// Each 8×8 block of the full-resolution component costs at least one bit in a Huffman-coded
// scan, so a Huffman JPEG of n bytes cannot hold more than 512·n pixels. Twice that, plus slack
// for tiny files, is refused as a header promising data the file does not hold.
inline constexpr std::uint64_t kMaxHuffmanPixelsPerByte = 1024;
inline constexpr std::uint64_t kHuffmanSlackPixels = 1u << 16;

// Orientation tag (0x0112) of IFD0 in an APP1 "Exif" payload; 1 when absent or unreadable.
int ExifOrientation(const std::uint8_t* p, std::size_t n);

// The resolution a JPEG states, after jpeg_read_header with the APP1 markers saved: the JFIF
// density when it has a unit, else EXIF X/YResolution; none for a JFIF aspect ratio alone.
Resolution JpegResolution(const jpeg_decompress_struct& cinfo);

} // namespace pagrim::image
