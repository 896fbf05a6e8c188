#include "image/jxl/JxlJpegCopy.h"

#include "image/Buffers.h"
#include "image/jpeg/JpegCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <jxl/decode.h>

namespace pagrim::image {
namespace {

struct DecoderCloser {
    void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
using JxlPtr = std::unique_ptr<JxlDecoder, DecoderCloser>;

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

bool IsJxl(const std::uint8_t* data, std::size_t size)
{
    const JxlSignature sig = JxlSignatureCheck(data, size);
    return sig == JXL_SIG_CODESTREAM || sig == JXL_SIG_CONTAINER;
}

// Reads from `fd` until `size` bytes or the end; the count read.
std::size_t ReadFully(int fd, std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The whole of a regular JPEG XL file of at most `maxBytes`; false for anything else, which is
// told from its first bytes without reading the rest.
bool ReadJxlFile(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    FdCloser closer{fd};
    struct stat st {};
    std::uint8_t head[16];
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > maxBytes ||
        !IsJxl(head, ReadFully(fd, head, sizeof head)) || ::lseek(fd, 0, SEEK_SET) != 0 ||
        !ResizeNoThrow(bytes, static_cast<std::size_t>(st.st_size)))
        return false;
    bytes.resize(ReadFully(fd, bytes.data(), bytes.size()));
    return true;
}

// Gives the JPEG libjxl rebuilds room to grow: what it wrote stays, the buffer doubles.
bool GrowJpeg(JxlDecoder* dec, std::vector<std::uint8_t>& jpeg, std::size_t& used, std::uint64_t maxBytes)
{
    used = jpeg.size() - JxlDecoderReleaseJPEGBuffer(dec);
    const std::size_t size = jpeg.size() * 2;
    if (size > maxBytes || !ResizeNoThrow(jpeg, size))
        return false;
    return JxlDecoderSetJPEGBuffer(dec, jpeg.data() + used, jpeg.size() - used) == JXL_DEC_SUCCESS;
}

// The JPEG a JPEG XL file was made from; false when it holds none, or it cannot be rebuilt
// within the limits.
bool RebuildJpeg(const std::vector<std::uint8_t>& file, const DecodeLimits& limits, std::vector<std::uint8_t>& jpeg)
{
    JxlPtr dec(JxlDecoderCreate(nullptr));
    if (!dec ||
        JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec.get(), file.data(), file.size()) != JXL_DEC_SUCCESS)
        return false;
    JxlDecoderCloseInput(dec.get());
    bool reconstructing = false;
    std::size_t used = 0;
    for (;;) {
        switch (JxlDecoderProcessInput(dec.get())) {
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info;
            if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS || info.have_animation ||
                std::uint64_t(info.xsize) * info.ysize > limits.maxPixelsPerFrame)
                return false;
            break;
        }
        case JXL_DEC_JPEG_RECONSTRUCTION:
            // A JPEG is rarely much larger than its recompressed form; the buffer grows if needed.
            if (!ResizeNoThrow(jpeg, file.size() + file.size() / 2 + 4096) ||
                JxlDecoderSetJPEGBuffer(dec.get(), jpeg.data(), jpeg.size()) != JXL_DEC_SUCCESS)
                return false;
            reconstructing = true;
            break;
        case JXL_DEC_JPEG_NEED_MORE_OUTPUT:
            if (!GrowJpeg(dec.get(), jpeg, used, limits.maxFileBytes))
                return false;
            break;
        case JXL_DEC_FULL_IMAGE:
            if (!reconstructing)
                return false;
            jpeg.resize(jpeg.size() - JxlDecoderReleaseJPEGBuffer(dec.get()));
            return !jpeg.empty();
        default: // no JPEG in it (libjxl asks for a pixel buffer), or damage: the decoder judges
            return false;
        }
    }
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return (std::fclose(f) == 0) && written;
}

class CopyRecompressedJpegImpl final : public FrameEncoder {
public:
    const char* Name() const override { return "JPEG XL's JPEG copy"; }

    Answer Encode(FrameSource& source, EncodedFrame& out) const override
    {
        if (source.Frame() != 0)
            return Answer::NotMine;
        const DecodeLimits limits;
        std::vector<std::uint8_t> file;
        std::vector<std::uint8_t> jpeg;
        try {
            if (!ReadJxlFile(source.Path(), limits.maxFileBytes, file) || !RebuildJpeg(file, limits, jpeg))
                return Answer::NotMine;
        } catch (const std::exception&) {
            return Answer::NotMine;
        }
        file = {};
        const std::string path = source.TempPath() + ".stream";
        // Copied as a JPEG file would be: its header accepted, and every scan known to decode.
        ImageFile check;
        if (!WriteFile(path, jpeg) || ReadJpegForCopy(path, limits, out.stream) != JpegCopy::Copy ||
            !check.CheckDecodes(path)) {
            std::remove(path.c_str());
            out.stream = ImageStream{};
            return Answer::NotMine;
        }
        source.SetFrameCount(1);
        out.temporary = true;
        out.resolution = out.stream.resolution;
        if (out.stream.orientation >= 5)
            std::swap(out.resolution.x, out.resolution.y);
        return Answer::Stream;
    }
};

} // namespace

const FrameEncoder& CopyRecompressedJpeg()
{
    static const CopyRecompressedJpegImpl encoder;
    return encoder;
}

} // namespace pagrim::image
