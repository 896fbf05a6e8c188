// The load entry point on any input: format detection, then the decoder it picks, for the first
// frame and, in a file of several, one more chosen by the input's size; then the colour raise
// the conversion applies before saving.

#include "FuzzLimits.h"
#include "image/ImageFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    pagrim::ImageFile image;
    image.SetLimits(pagrim::fuzz::Limits());
    if (!image.LoadFromMemory(data, size))
        return 0;
    if (!image.IsGrayScale())
        image.IncreaseBpp24();
    const int frames = image.GetNumFrames();
    if (frames > 1) {
        pagrim::ImageFile other;
        other.SetLimits(pagrim::fuzz::Limits());
        other.SetFrame(1 + static_cast<int>(size % static_cast<std::size_t>(frames - 1)));
        other.LoadFromMemory(data, size);
    }
    return 0;
}
