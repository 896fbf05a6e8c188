/*
 * Compresses one decoded frame to a JPEG file with TurboJPEG. WriteJpegFile encodes the whole
 * image in memory before it opens the path, so a rejected frame or a failed encode leaves whatever
 * was there untouched. The caller's scratch buffer carries over between calls and must not be
 * shared by two calls running at once.
 */
#include "image/jpeg/JpegWriter.h"

#include "image/Buffers.h"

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

int ChromaSampling(const ImageFrame& frame, SourceChroma sourceChroma)
{
    // Grey pixels raised to colour have flat chroma, which the cheapest sampling keeps exactly.
    if (frame.channels == 1 || sourceChroma == SourceChroma::None)
        return TJSAMP_420;
    // Frames below the threshold get 4:4:4 whatever the source used. The casts come before the
    // multiplication because 70000 x 70000 would overflow a 32-bit int.
    if (static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height) < kSmallFramePixels)
        return TJSAMP_444;
    switch (sourceChroma) {
    case SourceChroma::HalfBoth:
        return TJSAMP_420;
    case SourceChroma::HalfWidth:
        return TJSAMP_422;
    case SourceChroma::Full:
    case SourceChroma::None:
        break;
    }
    return TJSAMP_444;
}

} // namespace

// For a grey frame this gives TJSAMP_420, while WriteJpegFile writes such a frame as TJSAMP_GRAY
// with no chroma at all.
int ChromaSamplingFor(const ImageFrame& frame)
{
    return ChromaSampling(frame, frame.sourceChroma);
}

bool WriteJpegFile(const ImageFrame& frame, const std::string& path, int quality,
                   std::vector<std::uint8_t>& scratch, std::string& error,
                   std::optional<SourceChroma> chroma)
{
    if (frame.pixels.empty() || frame.width <= 0 || frame.height <= 0
        || (frame.channels != 1 && frame.channels != 3)) {
        error = "no image to save";
        return false;
    }
    // A one-channel frame that is not grey is written as colour, as it would be once raised to 24 bits.
    const bool grey = frame.channels == 1 && frame.grayScale;
    // Declared out here because src may point into it until the encoder has run.
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* src = frame.pixels.data();
    std::size_t stride = frame.stride;
    if (frame.channels == 1 && !grey) {
        try {
            rgb.resize(frame.pixels.size() * 3);
        } catch (const std::bad_alloc&) {
            error = "out of memory";
            return false;
        }
        // Row padding is tripled along with the pixels, so the stride simply scales: with a stride
        // of 8, pixel 4 of row 1 moves from byte 12 to bytes 36 to 38, and the new stride is 24.
        for (std::size_t i = 0; i < frame.pixels.size(); ++i)
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = frame.pixels[i];
        src = rgb.data();
        stride = frame.stride * 3;
    }

    std::unique_ptr<void, TjHandleCloser> handle(tjInitCompress());
    if (!handle) {
        error = "cannot start the JPEG encoder";
        return false;
    }
    // The output goes into `scratch`, sized for the worst case so the encoder never reallocates.
    const int subsampling = grey ? TJSAMP_GRAY : ChromaSampling(frame, chroma.value_or(frame.sourceChroma));
    const unsigned long capacity = tjBufSize(frame.width, frame.height, subsampling);
    if (capacity == static_cast<unsigned long>(-1)) {
        error = tjGetErrorStr2(handle.get());
        return false;
    }
    try {
        // Kept between frames, but not at many times what this one needs.
        if (!WorthReusing(scratch.size(), capacity))
            std::vector<std::uint8_t>(capacity).swap(scratch);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    unsigned char* out = scratch.data();
    // Goes in as the room available and comes back as the length of the JPEG, which is what gets
    // written; scratch itself may be longer. Quality is clamped, so 0 encodes as 1 and 150 as 100.
    unsigned long size = capacity;
    const int rc = tjCompress2(handle.get(), src, frame.width, static_cast<int>(stride), frame.height,
                               grey ? TJPF_GRAY : TJPF_RGB, &out, &size, subsampling,
                               std::clamp(quality, 1, 100), TJFLAG_NOREALLOC);
    if (rc != 0) {
        error = tjGetErrorStr2(handle.get());
        return false;
    }

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(out, 1, size, file) == size;
    if (!ok)
        error = std::strerror(errno);
    // Closing flushes the last buffered bytes, so a full disk may show up only here. The close
    // runs even after a failed write, whose error is then kept.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok)
        std::remove(path.c_str());
    return ok;
}

} // namespace pagrim::image
