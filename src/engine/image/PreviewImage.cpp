#include "image/PreviewImage.h"

#include "image/FrameBuilder.h"
#include "image/ImageDecoder.h"
#include "image/jpeg/JpegCommon.h"

#include <algorithm>
#include <cstdint>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace pagrim {

namespace {

bool ReadFile(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& bytes,
              std::string& error)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open file";
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        error = "not a regular file";
        return false;
    }
    if (static_cast<std::uint64_t>(size) > maxBytes) {
        error = "file too large";
        return false;
    }
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    bytes.resize(static_cast<std::size_t>(in.gcount())); // a file that shrank: what is there
    return true;
}

// Plain C data only: libjpeg's error exit longjmps across ReadJpegSize.
struct JpegHeaderState {
    jpeg_decompress_struct cinfo;
    image::JpegErrors errors;
};

// The stored size and the EXIF orientation of a JPEG; false when its header cannot be read.
bool ReadJpegSize(JpegHeaderState* s, const std::vector<std::uint8_t>& bytes, unsigned& width,
                  unsigned& height, int& orientation)
{
    std::memset(&s->cinfo, 0, sizeof s->cinfo);
    s->cinfo.err = image::InitJpegErrors(s->errors);
    if (setjmp(s->errors.jump)) {
        jpeg_destroy_decompress(&s->cinfo);
        return false;
    }
    jpeg_create_decompress(&s->cinfo);
    jpeg_mem_src(&s->cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(&s->cinfo, TRUE);
    width = s->cinfo.image_width;
    height = s->cinfo.image_height;
    orientation = 1;
    for (jpeg_saved_marker_ptr m = s->cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 &&
            (orientation = image::ExifOrientation(m->data, m->data_length)) != 1)
            break;
    jpeg_destroy_decompress(&s->cinfo);
    return true;
}

// The largest of libjpeg's reductions that keeps the longer side at least `maxSide` pixels.
int JpegScaleDenominator(unsigned width, unsigned height, int maxSide)
{
    const unsigned longer = std::max(width, height);
    for (int d : {8, 4, 2})
        if ((longer + d - 1) / d >= static_cast<unsigned>(maxSide))
            return d;
    return 1;
}

// Hands the pages of a large block back to the system a slice at a time, before it is freed.
// Freeing hundreds of megabytes in one call holds the process's memory map for tens of
// milliseconds, which stalls the window's thread if it needs a page meanwhile. The block reads
// as zeros afterwards.
void ReleaseGradually(const std::uint8_t* data, std::size_t size)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    constexpr std::uintptr_t kSlice = std::uintptr_t{8} << 20;
    for (; begin < end; begin += kSlice)
        madvise(reinterpret_cast<void*>(begin), std::min(kSlice, end - begin), MADV_DONTNEED);
}

} // namespace

ImageFrame ReduceFrame(const ImageFrame& frame, int maxSide)
{
    const int longer = std::max(frame.width, frame.height);
    if (maxSide <= 0 || longer <= maxSide)
        return frame;
    const int width = std::max(1, static_cast<int>(std::int64_t(frame.width) * maxSide / longer));
    const int height = std::max(1, static_cast<int>(std::int64_t(frame.height) * maxSide / longer));
    const int ch = frame.channels;

    ImageFrame out;
    out.width = width;
    out.height = height;
    out.channels = ch;
    out.grayScale = frame.grayScale;
    out.stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(ch);
    out.pixels.resize(out.stride * static_cast<std::size_t>(height));

    std::vector<int> xs(static_cast<std::size_t>(width) + 1);
    for (int x = 0; x <= width; ++x)
        xs[static_cast<std::size_t>(x)] = static_cast<int>(std::int64_t(x) * frame.width / width);
    // A block can cover most of a 16384-pixel square: 64-bit sums.
    std::vector<std::uint64_t> sums(out.stride);
    for (int y = 0; y < height; ++y) {
        const int y0 = static_cast<int>(std::int64_t(y) * frame.height / height);
        const int y1 = std::max(y0 + 1, static_cast<int>(std::int64_t(y + 1) * frame.height / height));
        std::fill(sums.begin(), sums.end(), 0);
        for (int sy = y0; sy < y1; ++sy) {
            const std::uint8_t* row = frame.pixels.data() + static_cast<std::size_t>(sy) * frame.stride;
            for (int x = 0; x < width; ++x) {
                std::uint64_t* sum = sums.data() + static_cast<std::size_t>(x) * ch;
                const int x1 = std::max(xs[x] + 1, xs[x + 1]);
                for (int sx = xs[x]; sx < x1; ++sx)
                    for (int c = 0; c < ch; ++c)
                        sum[c] += row[static_cast<std::size_t>(sx) * ch + c];
            }
        }
        std::uint8_t* target = out.pixels.data() + static_cast<std::size_t>(y) * out.stride;
        for (int x = 0; x < width; ++x) {
            const std::uint64_t count =
                std::uint64_t(y1 - y0) * std::uint64_t(std::max(xs[x] + 1, xs[x + 1]) - xs[x]);
            for (int c = 0; c < ch; ++c) {
                const std::size_t i = static_cast<std::size_t>(x) * ch + c;
                target[i] = static_cast<std::uint8_t>((sums[i] + count / 2) / count);
            }
        }
    }
    return out;
}

namespace {

// Decodes the first frame of a file that is no JPEG whole, within `limits`, and reduces it.
// `overLimits` tells a frame refused only for its size from a file that cannot be read.
bool LoadWhole(std::vector<std::uint8_t>& bytes, int maxSide, const DecodeLimits& limits,
               bool thumbnail, PreviewImage& out, bool& overLimits, std::string& error)
{
    const image::ImageDecoder* decoder = image::FindDecoder(bytes.data(), bytes.size());
    if (!decoder) {
        error = bytes.empty() ? "empty file" : kNotAnImage;
        return false;
    }
    image::FrameBuilder builder(limits);
    image::DecodeInput in;
    in.data = bytes.data();
    in.size = bytes.size();
    in.thumbnailSide = thumbnail ? maxSide : 0;
    ImageFrame frame;
    const bool decoded = decoder->Decode(in, builder) && builder.Finish(frame);
    ReleaseGradually(bytes.data(), bytes.size());
    bytes = {}; // the file's bytes go before the reduced copy is made
    if (!decoded) {
        error = std::string(decoder->Name()) + ": " +
                (builder.Error().empty() ? std::string("cannot decode") : builder.Error());
        overLimits = builder.OverLimits() && builder.FrameCount() > 0;
        out.frameCount = overLimits ? builder.FrameCount() : 0;
        return false;
    }
    out.frameCount = builder.FrameCount();
    out.fullWidth = frame.width;
    out.fullHeight = frame.height;
    out.frame = ReduceFrame(frame, maxSide);
    ReleaseGradually(frame.pixels.data(), frame.pixels.size());
    return true;
}

// The preview's decode: a JPEG reduced by libjpeg within `limits`, anything else whole within
// `wholeLimits`.
bool LoadReduced(const std::string& path, int maxSide, const DecodeLimits& limits,
                 const DecodeLimits& wholeLimits, bool thumbnail, PreviewImage& out, bool& overLimits,
                 std::string& error)
{
    out = PreviewImage{};
    overLimits = false;
    std::vector<std::uint8_t> bytes;
    if (!ReadFile(path, limits.maxFileBytes, bytes, error))
        return false;

    try {
        unsigned width = 0;
        unsigned height = 0;
        int orientation = 1;
        JpegHeaderState header;
        if (image::JpegDecoder().Sniff(bytes.data(), bytes.size()) &&
            ReadJpegSize(&header, bytes, width, height, orientation)) {
            image::FrameBuilder builder(limits);
            image::DecodeInput in;
            in.data = bytes.data();
            in.size = bytes.size();
            in.scaleDenominator = JpegScaleDenominator(width, height, maxSide);
            ImageFrame frame;
            if (!image::JpegDecoder().Decode(in, builder) || !builder.Finish(frame)) {
                error = "JPEG: " + (builder.Error().empty() ? std::string("cannot decode") : builder.Error());
                return false;
            }
            const bool turned = orientation >= 5; // EXIF orientations 5 to 8 swap the sides
            out.fullWidth = static_cast<int>(turned ? height : width);
            out.fullHeight = static_cast<int>(turned ? width : height);
            out.frameCount = builder.FrameCount();
            out.frame = ReduceFrame(frame, maxSide);
            return true;
        }
        return LoadWhole(bytes, maxSide, wholeLimits, thumbnail, out, overLimits, error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        out = PreviewImage{};
        overLimits = false;
        return false;
    }
}

} // namespace

bool LoadPreviewImage(const std::string& path, int maxSide, const DecodeLimits& limits,
                      PreviewImage& out, std::string& error)
{
    bool overLimits = false;
    if (LoadReduced(path, maxSide, limits, limits, false, out, overLimits, error))
        return true;
    out = PreviewImage{};
    return false;
}

bool LoadThumbnail(const std::string& path, int maxSide, const DecodeLimits& limits,
                   const DecodeLimits& wholeLimits, PreviewImage& out, std::string& error)
{
    bool overLimits = false;
    if (LoadReduced(path, maxSide, limits, wholeLimits, true, out, overLimits, error))
        return true;
    if (overLimits) {
        error.clear();
        return true; // counted, not pictured
    }
    out = PreviewImage{};
    return false;
}

} // namespace pagrim
