// libjpeg reports fatal errors through error_exit, which longjmps back to Recode. Between the
// setjmp and any longjmp only plain C data is touched (the Job below), so no C++ destructor is
// skipped.

#include "image/jpeg/JpegHuffman.h"

#include "image/jpeg/JpegCommon.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace pagrim::image {

namespace {

struct Job {
    JpegErrors errors; // shared by both: an error in either ends the job
    jpeg_progress_mgr progress;
    jpeg_decompress_struct in;
    jpeg_compress_struct out;
    bool inCreated;
    bool outCreated;
    std::FILE* source;
    std::FILE* target;
    unsigned long long maxPixels;
    long maxMemory;
    const char* reason; // static text, or the message in one of the error managers
};

// Whether the compressor writes this marker itself (a JFIF APP0 or an Adobe APP14), so the
// source's copy is left out.
bool WrittenByCompressor(const jpeg_compress_struct& out, jpeg_saved_marker_ptr m)
{
    const auto starts = [m](const char* tag, unsigned n) {
        return m->data_length >= n && std::memcmp(m->data, tag, n) == 0;
    };
    return (out.write_JFIF_header && m->marker == JPEG_APP0 && starts("JFIF\0", 5)) ||
           (out.write_Adobe_marker && m->marker == JPEG_APP0 + 14 && starts("Adobe", 5));
}

bool Recode(Job* job)
{
    job->in.err = InitJpegErrors(job->errors);
    job->out.err = &job->errors.err;
    if (setjmp(job->errors.jump)) {
        job->reason = job->errors.reason ? job->errors.reason : job->errors.message;
        return false;
    }
    jpeg_create_decompress(&job->in);
    job->inCreated = true;
    job->progress.progress_monitor = LimitJpegScans;
    job->in.progress = &job->progress;
    // The coefficients must fit in memory; libjpeg has no backing store to fall back on.
    job->in.mem->max_memory_to_use = job->maxMemory;
    jpeg_stdio_src(&job->in, job->source);
    for (int m = 0; m < 16; ++m)
        jpeg_save_markers(&job->in, JPEG_APP0 + m, 0xffff);
    jpeg_save_markers(&job->in, JPEG_COM, 0xffff);
    jpeg_read_header(&job->in, TRUE);
    if (static_cast<unsigned long long>(job->in.image_width) * job->in.image_height > job->maxPixels) {
        job->reason = "image too large";
        return false;
    }
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&job->in);
    if (job->errors.truncated) {
        job->reason = "JPEG data truncated";
        return false;
    }

    jpeg_create_compress(&job->out);
    job->outCreated = true;
    jpeg_stdio_dest(&job->out, job->target);
    jpeg_copy_critical_parameters(&job->in, &job->out);
    job->out.arith_code = FALSE;
    job->out.optimize_coding = TRUE;
    jpeg_write_coefficients(&job->out, coefficients);
    for (jpeg_saved_marker_ptr m = job->in.marker_list; m; m = m->next)
        if (!WrittenByCompressor(job->out, m))
            jpeg_write_marker(&job->out, m->marker, m->data, m->data_length);
    jpeg_finish_compress(&job->out);
    jpeg_finish_decompress(&job->in);
    if (job->errors.truncated) {
        job->reason = "JPEG data truncated";
        return false;
    }
    return true;
}

} // namespace

bool RecodeJpegAsHuffman(const std::string& source, const std::string& target,
                         const DecodeLimits& limits, std::string& reason)
{
    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) {
        reason = std::strerror(errno);
        return false;
    }
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!out) {
        reason = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        std::fclose(in);
        return false;
    }
    Job job{};
    job.source = in;
    job.target = out;
    job.maxPixels = limits.maxPixelsPerFrame;
    job.maxMemory = static_cast<long>(limits.maxDecodedBytes);
    bool ok = Recode(&job);
    if (!ok)
        reason = job.reason && *job.reason ? job.reason : "the JPEG cannot be read";
    if (job.outCreated)
        jpeg_destroy_compress(&job.out);
    if (job.inCreated)
        jpeg_destroy_decompress(&job.in);
    std::fclose(in);
    if (std::fflush(out) != 0 || std::ferror(out)) {
        if (ok)
            reason = std::strerror(errno);
        ok = false;
    }
    if (std::fclose(out) != 0 && ok) {
        reason = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(target.c_str());
    return ok;
}

} // namespace pagrim::image
