#include "image/ImageFile.h"

// Minimal first version: JPEG and PNG through the libraries' simple interfaces. The full layer
// with one decoder per format replaces it.

#include <png.h>
#include <turbojpeg.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace pagrim {

struct ImageFile::Impl {
    DecodeLimits limits;
    int selectedFrame = 0;
    int frameCount = 0;
    ImageFrame frame;
    std::string error;
};

ImageFile::ImageFile() : m_impl(std::make_unique<Impl>()) {}
ImageFile::~ImageFile() = default;
ImageFile::ImageFile(ImageFile&&) noexcept = default;
ImageFile& ImageFile::operator=(ImageFile&&) noexcept = default;

void ImageFile::SetLimits(const DecodeLimits& limits) { m_impl->limits = limits; }
void ImageFile::SetFrame(int frame) { m_impl->selectedFrame = frame; }

bool ImageFile::Load(const std::string& path)
{
    Impl& d = *m_impl;
    d.frame = ImageFrame{};
    d.frameCount = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        d.error = "cannot open file";
        return false;
    }
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), {});
    if (d.selectedFrame != 0) {
        d.error = "no such frame";
        return false;
    }
    if (data.size() > 3 && data[0] == 0xFF && data[1] == 0xD8) {
        tjhandle h = tjInitDecompress();
        int w = 0, hgt = 0, sub = 0, cs = 0;
        if (tjDecompressHeader3(h, data.data(), data.size(), &w, &hgt, &sub, &cs) != 0) {
            tjDestroy(h);
            d.error = "bad JPEG";
            return false;
        }
        const bool gray = cs == TJCS_GRAY;
        d.frame.width = w;
        d.frame.height = hgt;
        d.frame.channels = gray ? 1 : 3;
        d.frame.stride = static_cast<std::size_t>(w) * d.frame.channels;
        d.frame.pixels.resize(d.frame.stride * hgt);
        d.frame.grayScale = gray;
        const int rc = tjDecompress2(h, data.data(), data.size(), d.frame.pixels.data(), w, 0, hgt,
                                     gray ? TJPF_GRAY : TJPF_RGB, 0);
        tjDestroy(h);
        if (rc != 0) {
            d.error = "bad JPEG";
            return false;
        }
    } else if (data.size() > 8 && png_sig_cmp(data.data(), 0, 8) == 0) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) {
            d.error = "bad PNG";
            return false;
        }
        const bool gray = (img.format & PNG_FORMAT_FLAG_COLOR) == 0;
        img.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
        png_color white{255, 255, 255};
        d.frame.width = static_cast<int>(img.width);
        d.frame.height = static_cast<int>(img.height);
        d.frame.channels = gray ? 1 : 3;
        d.frame.stride = PNG_IMAGE_ROW_STRIDE(img);
        d.frame.pixels.resize(PNG_IMAGE_SIZE(img));
        d.frame.grayScale = gray;
        if (!png_image_finish_read(&img, &white, d.frame.pixels.data(), 0, nullptr)) {
            png_image_free(&img);
            d.error = "bad PNG";
            return false;
        }
    } else {
        d.error = "unknown format";
        return false;
    }
    d.frameCount = 1;
    return true;
}

int ImageFile::GetNumFrames() const { return m_impl->frameCount; }
int ImageFile::Width() const { return m_impl->frame.width; }
int ImageFile::Height() const { return m_impl->frame.height; }
bool ImageFile::IsGrayScale() const { return m_impl->frame.grayScale; }

void ImageFile::IncreaseBpp24()
{
    ImageFrame& f = m_impl->frame;
    if (f.channels == 3)
        return;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(f.width) * 3 * f.height);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const std::uint8_t v = f.pixels[y * f.stride + x];
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * f.width + x) * 3];
            p[0] = p[1] = p[2] = v;
        }
    f.pixels = std::move(rgb);
    f.channels = 3;
    f.stride = static_cast<std::size_t>(f.width) * 3;
    f.grayScale = false;
}

bool ImageFile::SaveJpeg(const std::string& path, int quality) const
{
    const ImageFrame& f = m_impl->frame;
    if (f.pixels.empty())
        return false;
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(h, f.pixels.data(), f.width, static_cast<int>(f.stride), f.height,
                               f.channels == 1 ? TJPF_GRAY : TJPF_RGB, &out, &size,
                               f.channels == 1 ? TJSAMP_GRAY : TJSAMP_420, quality, 0);
    tjDestroy(h);
    if (rc != 0) {
        tjFree(out);
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(out, 1, size, file) == size;
    if (file && std::fclose(file) != 0)
        ok = false;
    tjFree(out);
    if (!ok)
        std::remove(path.c_str());
    return ok;
}

const ImageFrame& ImageFile::Frame() const { return m_impl->frame; }
const std::string& ImageFile::LastError() const { return m_impl->error; }

} // namespace pagrim
