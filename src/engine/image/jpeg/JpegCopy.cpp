#include "image/jpeg/JpegCopy.h"

#include "image/ColourTransform.h"
#include "image/jpeg/JpegCommon.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace pagrim::image {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Everything the setjmp frame touches is plain C data (see JpegErrors).
struct HeaderFacts {
    int width = 0;
    int height = 0;
    int components = 0;
    int precision = 0;
    bool arithmetic = false;
    bool adobe = false;
    J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
    int orientation = 1;
    Resolution resolution;
    JOCTET* icc;            // malloc'd by libjpeg; freed by the caller
    unsigned int iccLength;
};

bool ReadHeader(std::FILE* file, HeaderFacts& facts)
{
    jpeg_decompress_struct cinfo{};
    JpegErrors errors{};
    cinfo.err = InitJpegErrors(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    facts.width = static_cast<int>(cinfo.image_width);
    facts.height = static_cast<int>(cinfo.image_height);
    facts.components = cinfo.num_components;
    facts.precision = cinfo.data_precision;
    facts.arithmetic = cinfo.arith_code;
    facts.adobe = cinfo.saw_Adobe_marker;
    facts.colorSpace = cinfo.jpeg_color_space;
    facts.resolution = JpegResolution(cinfo);
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1) {
            const int o = ExifOrientation(m->data, m->data_length);
            if (o != 1) {
                facts.orientation = o;
                break;
            }
        }
    }
    if (!jpeg_read_icc_profile(&cinfo, &facts.icc, &facts.iccLength)) {
        facts.icc = nullptr;
        facts.iccLength = 0;
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Reads the header into `facts`, the profile copied out of libjpeg's buffer.
bool ReadHeader(std::FILE* file, HeaderFacts& facts, std::vector<std::uint8_t>& profile)
{
    facts.icc = nullptr;
    facts.iccLength = 0;
    const bool ok = ReadHeader(file, facts);
    if (facts.icc) {
        if (ok)
            profile.assign(facts.icc, facts.icc + facts.iccLength);
        std::free(facts.icc);
        facts.icc = nullptr;
    }
    return ok;
}

// The stream of a whole JPEG file as its header describes it.
void Describe(const std::string& path, std::uint64_t size, const HeaderFacts& facts,
              std::vector<std::uint8_t>&& profile, ImageStream& stream)
{
    stream = ImageStream{};
    stream.filter = ImageStream::Filter::Dct;
    stream.path = path;
    stream.offset = 0;
    stream.length = size;
    stream.width = facts.width;
    stream.height = facts.height;
    stream.components = facts.components;
    stream.bitsPerComponent = 8;
    // Adobe applications store CMYK inverted (0 = full ink), and YCCK only comes from them; the
    // decoder reads them the same way.
    stream.invertCmyk = facts.components == 4 && (facts.adobe || facts.colorSpace == JCS_YCCK);
    // Readers take three components for YCbCr unless told otherwise; libjpeg has found RGB from
    // the Adobe marker or the component IDs.
    stream.rgbNoTransform = facts.components == 3 && facts.colorSpace == JCS_RGB;
    stream.orientation = facts.orientation;
    stream.resolution = facts.resolution;
    // The samples are in the profile's space; one for other samples, or one no reader can use,
    // is left out.
    if (!profile.empty() && EmbeddableIccChannels(profile.data(), profile.size()) == facts.components)
        stream.iccProfile = std::move(profile);
}

} // namespace

bool DescribeJpegFile(const std::string& path, ImageStream& stream)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    struct stat st {};
    HeaderFacts facts{};
    std::vector<std::uint8_t> profile;
    if (!file || ::fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode) ||
        !ReadHeader(file.get(), facts, profile) || facts.width <= 0 || facts.height <= 0)
        return false;
    Describe(path, static_cast<std::uint64_t>(st.st_size), facts, std::move(profile), stream);
    return true;
}

JpegCopy ReadJpegForCopy(const std::string& path, const DecodeLimits& limits, ImageStream& stream)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return JpegCopy::Decode; // the decoder reports why
    struct stat st {};
    if (::fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode))
        return JpegCopy::Decode;
    unsigned char magic[3] = {};
    if (std::fread(magic, 1, 3, file.get()) != 3 || magic[0] != 0xFF || magic[1] != 0xD8 ||
        magic[2] != 0xFF)
        return JpegCopy::NotJpeg;
    std::rewind(file.get());
    HeaderFacts facts{};
    std::vector<std::uint8_t> profile;
    if (!ReadHeader(file.get(), facts, profile))
        return JpegCopy::Decode;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(facts.width) * static_cast<std::uint64_t>(facts.height);
    // The same bounds the decoder applies, so a file refused there is not copied here.
    if (facts.precision != 8 || facts.width <= 0 || facts.height <= 0 ||
        (facts.components != 1 && facts.components != 3 && facts.components != 4) ||
        pixels > limits.maxPixelsPerFrame || size > limits.maxFileBytes)
        return JpegCopy::Decode;
    if (facts.arithmetic)
        return JpegCopy::Recode;
    if (pixels > size * kMaxHuffmanPixelsPerByte + kHuffmanSlackPixels)
        return JpegCopy::Decode;
    Describe(path, size, facts, std::move(profile), stream);
    return JpegCopy::Copy;
}

} // namespace pagrim::image
