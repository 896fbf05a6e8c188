#pragma once

// Small image files built byte by byte for the imaging tests: every field is the test's own
// choice, so each case states exactly what its file holds.

#include <cstdint>
#include <string>
#include <vector>

namespace pagrim::test {

using Bytes = std::vector<std::uint8_t>;

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
};

// 256 entries, entry i = (i, i, i).
std::vector<Colour> LinearGreyPalette(int count = 256);

// PNG with stored (uncompressed) deflate blocks. `rows` holds the packed rows, top to bottom,
// without filter bytes. `palette` and `transparency` become PLTE and tRNS when not empty;
// `physical` (9 bytes: x and y per unit, unit 0 or 1 per metre) becomes pHYs.
Bytes MakePng(int width, int height, int bitDepth, int colourType, const Bytes& rows,
              const std::vector<Colour>& palette = {}, const Bytes& transparency = {},
              const Bytes& physical = {});

// BMP with a 40-byte header, rows stored bottom-up. `rows` are packed, top to bottom, unpadded;
// 24-bit rows are B, G, R.
Bytes MakeBmp(int width, int height, int bpp, const Bytes& rows, const std::vector<Colour>& palette = {});

struct TiffPage {
    int width = 1, height = 1;
    int bitsPerSample = 8;
    int samplesPerPixel = 1;
    int photometric = 1;      // 0 white is zero, 1 black is zero, 2 RGB, 3 palette
    int orientation = 0;      // 0: no tag
    double xResolution = 0;   // 0: no XResolution and YResolution tags
    double yResolution = 0;
    int resolutionUnit = 0;   // 0: no tag (inches), 1 none, 2 inch, 3 centimetre
    Bytes samples;            // packed rows, top to bottom (16-bit samples little-endian)
    std::vector<Colour> palette;
    int extraSample = 0;      // 0: no ExtraSamples tag; 1 associated alpha, 2 unassociated alpha
    Bytes iccProfile;         // an ICC profile (tag 34675) when not empty
    int sampleFormat = 0;     // 0: no SampleFormat tag; 1 unsigned, 2 signed (one value)
};

// Little-endian, uncompressed, one strip a page, pages chained in order.
Bytes MakeTiff(const std::vector<TiffPage>& pages);

struct GifBlock {
    int left = 0, top = 0, width = 1, height = 1;
    Bytes indices;            // width × height, top to bottom
    int disposal = 0;
    int transparent = -1;
};

// GIF89a with one 256-entry global colour table (missing entries black) and no local ones.
Bytes MakeGif(int width, int height, const std::vector<Colour>& palette, const std::vector<GifBlock>& blocks);

// GIF89a of one block whose indices are compressed by a real LZW encoder that never sends a
// clear code after the first: once its table holds 4096 codes it keeps using them as they are
// ("deferred clear"). `codeSize` is the minimum code size (2..8); indices must fit it.
Bytes MakeGifDeferredClear(int width, int height, const std::vector<Colour>& palette, const Bytes& indices,
                           int codeSize);

// JPEG 2000 codestream (raw J2K) of `components` components of 8-bit samples, interleaved in
// `samples` (width × height × components), lossless.
Bytes MakeJ2k(int width, int height, int components, const Bytes& samples);

// JP2 file of one component of palette indices, with a pclr box of `palette` (8-bit R, G, B
// columns) and a cmap box mapping the three columns to the output's colours.
Bytes MakeJp2WithPalette(int width, int height, const Bytes& indices, const std::vector<Colour>& palette);

// `png` with an iCCP chunk holding `profile` (stored deflate) after its IHDR.
Bytes WithPngIccProfile(const Bytes& png, const Bytes& profile);

// An ICC profile made by Little CMS (a cmsHPROFILE, closed here) as its bytes.
Bytes SavedProfile(void* profile);
// A wide-gamut RGB profile: ProPhoto-like primaries, D50 white, gamma 1.8.
Bytes WideGamutProfile();
// A grey profile with a gamma of 1.0 (linear light), unlike sRGB's curve.
Bytes LinearGreyProfile();
// A CMYK input profile (to Lab, by a table) whose inks are not the naive complement of RGB:
// cyan absorbs some green, magenta some blue, and the black ink is not quite neutral.
Bytes CmykProfile();
// sRGB's profile with its red and blue colorants zero: Little CMS still makes a transform of
// it, which paints everything green.
Bytes DegenerateRgbProfile();

// `jpeg` with `profile` in APP2 "ICC_PROFILE" segments after its SOI, split as needed.
Bytes WithJpegIccProfile(const Bytes& jpeg, const Bytes& profile);

// Baseline CMYK JPEG (stored as YCCK with an Adobe marker, so 0 = full ink) at quality 100
// without subsampling; `cmyk` holds 4 samples a pixel.
Bytes MakeCmykJpeg(int width, int height, const Bytes& cmyk);

// Baseline JPEG of 8-bit grey (channels 1) or RGB (3) pixels, through TurboJPEG at quality 100
// without chroma subsampling. `orientation` 1..8 adds an EXIF APP1 with that Orientation tag.
Bytes MakeJpeg(int width, int height, int channels, const Bytes& pixels, int orientation = 0);

} // namespace pagrim::test
