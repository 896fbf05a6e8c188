#include "image/ImageFile.h"

#include "image/Buffers.h"
#include "image/FrameBuilder.h"
#include "image/ImageDecoder.h"
#include "image/jpeg/JpegTranscoder.h"
#include "image/jpeg/JpegWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace pagrim {

namespace image {

std::span<const ImageDecoder* const> Decoders()
{
    // Formats with a signature first; TGA, detected by the plausibility of its header, last.
    static const ImageDecoder* const all[] = {
        &JpegDecoder(), &PngDecoder(), &GifDecoder(), &TiffDecoder(), &BmpDecoder(),
        &Jp2Decoder(),  &PcxDecoder(), &PnmDecoder(), &WebpDecoder(), &AvifDecoder(), &HeifDecoder(),
        &JpegXlDecoder(), &TgaDecoder(),
    };
    return all;
}

const ImageDecoder* FindDecoder(const std::uint8_t* data, std::size_t size)
{
    for (const ImageDecoder* d : Decoders())
        if (d->Sniff(data, size))
            return d;
    return nullptr;
}

} // namespace image

struct ImageFile::Impl {
    DecodeLimits limits;
    bool keepSource = false;
    int selectedFrame = 0;
    int frameCount = 0;
    ImageFrame frame;
    std::string error;
    // A grey or YCbCr JPEG is held as its coefficients and saved by re-quantising them; its
    // pixels are decoded from the file's bytes, which stay in `file`, only when someone asks.
    std::unique_ptr<image::JpegCoefficients> coefficients;
    bool sourceHeld = false;
    std::size_t sourceSize = 0;
    // Storage kept from one Load to the next, so a reused ImageFile does not ask the system for
    // fresh pages for every frame: the file's bytes, the last frame's pixels, the encoded JPEG.
    image::ReusableBuffer file;
    std::vector<std::uint8_t> sparePixels;
    mutable std::vector<std::uint8_t> jpegScratch;

    void DropCoefficients()
    {
        coefficients.reset();
        sourceHeld = false;
        sourceSize = 0;
    }

    // Clears the frame, keeping its storage for the next decode.
    void ClearFrame()
    {
        if (frame.pixels.capacity() > sparePixels.capacity())
            sparePixels = std::move(frame.pixels);
        frame = ImageFrame{};
    }
};

ImageFile::ImageFile() : m_impl(std::make_unique<Impl>()) {}
ImageFile::~ImageFile() = default;
ImageFile::ImageFile(ImageFile&&) noexcept = default;
ImageFile& ImageFile::operator=(ImageFile&&) noexcept = default;

void ImageFile::SetLimits(const DecodeLimits& limits) { m_impl->limits = limits; }
void ImageFile::SetKeepSource(bool keep) { m_impl->keepSource = keep; }

ImageFrame FlattenedFrame(const ImageFrame& f)
{
    ImageFrame flat;
    flat.width = f.width;
    flat.height = f.height;
    flat.channels = f.channels;
    flat.stride = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.channels);
    flat.grayScale = f.grayScale;
    flat.sourceChroma = f.sourceChroma;
    flat.resolution = f.resolution;
    const std::size_t bps = f.bitsPerSample == 16 ? 2 : 1;
    const std::size_t pixels = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height);
    if (f.pixels.size() < pixels * static_cast<std::size_t>(f.channels) * bps)
        return flat;
    flat.pixels.resize(pixels * static_cast<std::size_t>(f.channels));
    const bool alpha = f.alpha.size() >= pixels * bps;
    for (std::size_t i = 0; i < pixels; ++i) {
        // The most significant byte of a 16-bit sample is its 8-bit value, as readers reduce it.
        const unsigned a = alpha ? f.alpha[i * bps] : 255u;
        for (int k = 0; k < f.channels; ++k) {
            const unsigned v = f.pixels[(i * static_cast<std::size_t>(f.channels) + static_cast<std::size_t>(k)) * bps];
            const unsigned t = v * a + 255u * (255u - a) + 128u;
            flat.pixels[i * static_cast<std::size_t>(f.channels) + static_cast<std::size_t>(k)] =
                static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
        }
    }
    return flat;
}
void ImageFile::SetFrame(int frame) { m_impl->selectedFrame = frame; }

namespace {

// libjpeg's smallest scale: the DC value alone makes each 8x8 block's pixel, but every
// coefficient of every scan is still entropy-decoded, so damage anywhere is found.
constexpr int kSmallestJpegScale = 8;

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// Reads a regular file whole into `buffer`. Its size is checked before anything is allocated.
bool ReadWholeFile(const std::string& path, std::uint64_t maxBytes, image::ReusableBuffer& buffer,
                   std::size_t& size, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno); // "No such file or directory", "Permission denied"
        return false;
    }
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "a folder, not an image file" : "not a regular file";
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        error = "file too large";
        return false;
    }
    size = static_cast<std::size_t>(st.st_size);
    if (!buffer.Reserve(size)) {
        error = "out of memory";
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer.data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno); // an I/O error is not a damaged image
            return false;
        }
        if (n == 0)
            break; // the file shrank while being read: decode what is there
        done += static_cast<std::size_t>(n);
    }
    size = done;
    return true;
}

// Reads up to `want` bytes from the start of `fd` into `buffer`; false on a read error.
bool ReadPrefix(int fd, std::vector<std::uint8_t>& buffer, std::size_t want)
{
    buffer.resize(want);
    std::size_t done = 0;
    while (done < want) {
        const ssize_t n = ::pread(fd, buffer.data() + done, want - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    buffer.resize(done);
    return true;
}

} // namespace

ImageSniff SniffImageFile(const std::string& path)
{
    // Every signature sits in the first few bytes, except that a TGA with a colour map is only
    // taken when the whole map is there: up to 18 + 255 + 65535 × 4 bytes. So a file that no
    // decoder takes by its first 4 KiB is looked at again by its first 512 KiB.
    constexpr std::size_t kFirstLook = 4096;
    constexpr std::size_t kSecondLook = 512 * 1024;
    // O_NONBLOCK: opening a named pipe must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENXIO
                   ? ImageSniff::NotImage
                   : ImageSniff::Unreadable;
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return ImageSniff::Unreadable;
    if (!S_ISREG(st.st_mode))
        return ImageSniff::NotImage;
    std::vector<std::uint8_t> prefix;
    if (!ReadPrefix(fd, prefix, kFirstLook))
        return ImageSniff::Unreadable;
    if (image::FindDecoder(prefix.data(), prefix.size()))
        return ImageSniff::Image;
    if (prefix.size() < kFirstLook)
        return ImageSniff::NotImage; // the whole file has been seen
    if (!ReadPrefix(fd, prefix, kSecondLook))
        return ImageSniff::Unreadable;
    return image::FindDecoder(prefix.data(), prefix.size()) ? ImageSniff::Image : ImageSniff::NotImage;
}

bool ImageFile::Load(const std::string& path)
{
    Impl& d = *m_impl;
    d.ClearFrame();
    d.frameCount = 0;
    d.DropCoefficients();
    std::size_t size = 0;
    if (!ReadWholeFile(path, d.limits.maxFileBytes, d.file, size, d.error))
        return false;
    const std::uint8_t* data = d.file.data();
    if (d.selectedFrame == 0 && image::JpegDecoder().Sniff(data, size)) {
        std::string reason;
        if (image::JpegCoefficients::Read(data, size, d.limits, d.coefficients, reason) ==
            image::JpegCoefficients::Outcome::Read) {
            d.error.clear();
            d.frame.width = d.coefficients->Width();
            d.frame.height = d.coefficients->Height();
            d.frame.channels = d.coefficients->Components() == 1 ? 1 : 3;
            d.frame.grayScale = d.frame.channels == 1;
            d.frame.resolution = d.coefficients->StatedResolution();
            d.frameCount = 1;
            d.sourceHeld = true;
            d.sourceSize = size;
            return true;
        }
        // Anything the coefficient path does not take, damaged files included, goes to the
        // decoder, whose verdict stands.
        d.coefficients.reset();
    }
    return Decode(data, size);
}

bool ImageFile::CheckDecodes(const std::string& path)
{
    Impl& d = *m_impl;
    Unload();
    std::size_t size = 0;
    if (!ReadWholeFile(path, d.limits.maxFileBytes, d.file, size, d.error))
        return false;
    const bool decodes = Decode(d.file.data(), size, kSmallestJpegScale);
    Unload();
    return decodes;
}

bool ImageFile::LoadFromMemory(const std::uint8_t* data, std::size_t size)
{
    m_impl->DropCoefficients();
    return Decode(data, size);
}

bool ImageFile::Decode(const std::uint8_t* data, std::size_t size, int jpegScale)
{
    Impl& d = *m_impl;
    d.ClearFrame();
    d.frameCount = 0;
    d.error.clear();
    if (size > d.limits.maxFileBytes) {
        d.error = "file too large";
        return false;
    }
    if (d.selectedFrame < 0) {
        d.error = "no such frame";
        return false;
    }
    const image::ImageDecoder* decoder = image::FindDecoder(data, size);
    if (!decoder) {
        d.error = size == 0 ? "empty file" : kNotAnImage;
        return false;
    }
    image::FrameBuilder builder(d.limits);
    builder.SetKeepSource(d.keepSource && jpegScale == 1);
    builder.Recycle(std::move(d.sparePixels));
    image::DecodeInput in;
    in.data = data;
    in.size = size;
    in.frame = d.selectedFrame;
    in.scaleDenominator = jpegScale;
    if (!decoder->Decode(in, builder) || !builder.Finish(d.frame)) {
        d.error = std::string(decoder->Name()) + ": "
            + (builder.Error().empty() ? std::string("cannot decode") : builder.Error());
        d.frame = ImageFrame{};
        return false;
    }
    d.frameCount = builder.FrameCount();
    return true;
}

int ImageFile::GetNumFrames() const { return m_impl->frameCount; }
int ImageFile::Width() const { return m_impl->frame.width; }
int ImageFile::Height() const { return m_impl->frame.height; }
Resolution ImageFile::GetResolution() const { return m_impl->frame.resolution; }
bool ImageFile::IsGrayScale() const { return m_impl->frame.grayScale; }

void ImageFile::IncreaseBpp24()
{
    Impl& d = *m_impl;
    if (d.coefficients) {
        if (d.frame.channels == 3)
            return; // YCbCr: already colour
        // A grey JPEG asked to become colour: from here on it is pixels.
        Frame();
        d.DropCoefficients();
    }
    ImageFrame& f = m_impl->frame;
    if (f.channels != 1 || f.pixels.empty() || f.bitsPerSample != 8 || !f.alpha.empty())
        return;
    std::vector<std::uint8_t> rgb;
    try {
        rgb.resize(f.pixels.size() * 3);
    } catch (const std::bad_alloc&) {
        // The budget counted these three bytes a pixel; without them the frame stays as it is
        // and SaveJpeg still writes colour for a frame that is not grey.
        f.grayScale = false;
        return;
    }
    const std::uint8_t* src = f.pixels.data();
    std::uint8_t* dst = rgb.data();
    for (std::size_t i = 0, n = f.pixels.size(); i < n; ++i, dst += 3)
        dst[0] = dst[1] = dst[2] = src[i];
    f.pixels = std::move(rgb);
    f.channels = 3;
    f.sourceChroma = SourceChroma::None;
    f.stride = static_cast<std::size_t>(f.width) * 3;
    f.grayScale = false;
}

bool ImageFile::SaveJpeg(const std::string& path, int quality) const
{
    if (m_impl->coefficients)
        return m_impl->coefficients->Write(path, quality, m_impl->error);
    return image::WriteJpegFile(m_impl->frame, path, quality, m_impl->jpegScratch, m_impl->error);
}

void ImageFile::Unload()
{
    m_impl->ClearFrame();
    m_impl->frameCount = 0;
    m_impl->DropCoefficients();
}

const ImageFrame& ImageFile::Frame() const
{
    Impl& d = *m_impl;
    if (d.coefficients && d.frame.pixels.empty() && d.sourceHeld) {
        // Pixels of a JPEG held as coefficients, decoded on first use.
        const int frames = d.frameCount;
        const_cast<ImageFile*>(this)->Decode(d.file.data(), d.sourceSize);
        d.frameCount = frames;
    }
    return d.frame;
}
const std::string& ImageFile::LastError() const { return m_impl->error; }

} // namespace pagrim
