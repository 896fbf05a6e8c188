// One decoder of our own, called directly on the input (Sniff included, as Decode checks it),
// the frame then finished as ImageFile would. A target built with PAGRIM_FUZZ_FRAMES=n (formats
// of many frames whose later frames take other paths) decodes one of the first n frames,
// chosen by the input's size.

#include "FuzzLimits.h"
#include "image/ImageDecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pagrim::image;
    FrameBuilder out(pagrim::fuzz::Limits());
    // Half the inputs decode as the lossless mode does: 16-bit samples, alpha and profile kept.
    out.SetKeepSource(size % 2 == 1);
    DecodeInput in;
    in.data = data;
    in.size = size;
#ifdef PAGRIM_FUZZ_FRAMES
    in.frame = static_cast<int>(size / 2 % PAGRIM_FUZZ_FRAMES);
#else
    in.frame = 0;
#endif
    if (PAGRIM_FUZZ_DECODER().Decode(in, out)) {
        pagrim::ImageFrame frame;
        out.Finish(frame);
    }
    return 0;
}
