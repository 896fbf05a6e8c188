/*
 * Compresses a frame to JPEG in memory with TurboJPEG, then writes the finished bytes to disk. The
 * target is opened only once compression has succeeded, so an encoding failure leaves an existing
 * file there untouched. Each failure puts a reason in error and returns false.
 */
#include "image/JpegWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <turbojpeg.h>

namespace pagrim::image {
namespace {

struct TjHandleCloser {
    void operator()(void* h) const { tjDestroy(h); }
};
struct TjBufferFree {
    void operator()(unsigned char* p) const { tjFree(p); }
};

} // namespace

bool WriteJpegFile(const ImageFrame& frame, const std::string& path, int quality, std::string& error)
{
    if (frame.pixels.empty() || frame.width <= 0 || frame.height <= 0
        || (frame.channels != 1 && frame.channels != 3)) {
        error = "no image to save";
        return false;
    }
    // A one-channel frame that is not grey is written as colour, as it would be once raised to 24 bits.
    const bool grey = frame.channels == 1 && frame.grayScale;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* src = frame.pixels.data();
    std::size_t stride = frame.stride;
    if (frame.channels == 1 && !grey) {
        // Three times the pixels can be too much for memory; that becomes an ordinary false
        // return.
        try {
            rgb.resize(frame.pixels.size() * 3);
        } catch (const std::bad_alloc&) {
            error = "out of memory";
            return false;
        }
        for (std::size_t i = 0; i < frame.pixels.size(); ++i)
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = frame.pixels[i];
        src = rgb.data();
        // Any row padding is tripled with the samples, so the row length triples too: 100 bytes a
        // row become 300.
        stride = frame.stride * 3;
    }

    std::unique_ptr<void, TjHandleCloser> handle(tjInitCompress());
    if (!handle) {
        error = "cannot start the JPEG encoder";
        return false;
    }
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle.get(), src, frame.width, static_cast<int>(stride), frame.height,
                               grey ? TJPF_GRAY : TJPF_RGB, &raw, &size,
                               grey ? TJSAMP_GRAY : TJSAMP_420, std::clamp(quality, 1, 100), 0);
    // Owned before rc is tested, so a buffer TurboJPEG allocated is freed on failure as well.
    std::unique_ptr<unsigned char, TjBufferFree> jpeg(raw);
    if (rc != 0) {
        error = tjGetErrorStr2(handle.get());
        return false;
    }

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(jpeg.get(), 1, size, file) == size;
    if (!ok)
        error = std::strerror(errno);
    // Buffered bytes may reach the disk only at fclose, so its failure counts too, unless fwrite
    // already gave the reason.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok)
        std::remove(path.c_str());
    return ok;
}

} // namespace pagrim::image
