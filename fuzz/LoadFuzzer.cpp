// The load entry point as the conversion uses it, on any input: the input is written to a file
// and loaded by path (format detection, the JPEG coefficient path, every decoder); a file of
// several frames loads one more, chosen by the input's size; then the colour raise and the JPEG
// save the conversion applies (for frames of up to a megapixel, to keep the iterations quick).
// The lossless mode's readers that take a file's data as it stands (JPEG, PNG, a TIFF's Group 4
// strip) read the same input first, and then the lossless mode's encoders in the order a run asks
// them (a copied JPEG's check that every scan decodes, the lossless encoder), on frames of up to
// a megapixel.

#include "FuzzLimits.h"
#include "image/FrameEncoder.h"
#include "image/ImageFile.h"
#include "image/jpeg/JpegCopy.h"
#include "image/png/PngCopy.h"
#include "image/tiff/TiffG4Copy.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// A private folder for the input and output files, made once per process.
const std::string& WorkDir()
{
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pagrim-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            std::remove((dir + "/input").c_str());
            std::remove((dir + "/output.jpg").c_str());
            std::remove((dir + "/stream").c_str());
            std::remove((dir + "/frame.stream").c_str());
            rmdir(dir.c_str());
        });
        return true;
    }();
    (void)cleanup;
    return dir;
}

void LoadAndSave(pagrim::ImageFile& image, const std::string& path, const std::string& out)
{
    image.SetLimits(pagrim::fuzz::Limits());
    if (!image.Load(path))
        return;
    if (!image.IsGrayScale())
        image.IncreaseBpp24();
    if (static_cast<long long>(image.Width()) * image.Height() <= (1 << 20))
        image.SaveJpeg(out, 99);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = WorkDir() + "/input";
    const std::string output = WorkDir() + "/output.jpg";
    std::FILE* f = std::fopen(input.c_str(), "wb");
    if (!f)
        std::abort();
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written)
        std::abort();

    {
        using namespace pagrim::image;
        const pagrim::DecodeLimits limits = pagrim::fuzz::Limits();
        pagrim::ImageStream stream;
        (void)ReadJpegForCopy(input, limits, stream);
        const std::string streamPath = WorkDir() + "/stream";
        if (ReadPngForCopy(input, limits, streamPath, stream) == PngCopy::Copy)
            std::remove(streamPath.c_str());
        int pages = 0;
        if (ReadTiffG4ForCopy(input, static_cast<int>(size % 3), limits, streamPath, stream, pages) ==
            TiffG4Copy::Encoded)
            std::remove(streamPath.c_str());
    }
    {
        pagrim::ImageFile image;
        pagrim::DecodeLimits small = pagrim::fuzz::Limits();
        small.maxPixelsPerFrame = 1u << 20;
        image.SetLimits(small);
        image.SetKeepSource(true); // as the lossless mode decodes
        pagrim::image::FrameSource source(image, input, 0, WorkDir() + "/frame");
        pagrim::image::EncodedFrame encoded;
        pagrim::image::EncodeFrame(source, true, encoded);
        if (encoded.temporary)
            std::remove(encoded.stream.path.c_str());
    }
    {
        // As the compact mode splits a frame into layers (or declines it).
        pagrim::ImageFile image;
        pagrim::DecodeLimits small = pagrim::fuzz::Limits();
        small.maxPixelsPerFrame = 1u << 20;
        image.SetLimits(small);
        pagrim::image::FrameSource source(image, input, 0, WorkDir() + "/compact");
        pagrim::image::EncodedFrame encoded;
        pagrim::image::EncodeFrame(source, pagrim::ImageEncoding::Compact, encoded);
        if (encoded.temporary)
            std::remove(encoded.stream.path.c_str());
    }

    pagrim::ImageFile image;
    LoadAndSave(image, input, output);
    const int frames = image.GetNumFrames();
    if (frames > 1) {
        pagrim::ImageFile other;
        other.SetFrame(1 + static_cast<int>(size % static_cast<std::size_t>(frames - 1)));
        LoadAndSave(other, input, output);
    }
    // The pixels of a frame held otherwise (a JPEG kept as coefficients) are made on request.
    (void)image.Frame();
    return 0;
}
