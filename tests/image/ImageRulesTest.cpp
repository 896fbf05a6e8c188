// The rules of the imaging layer on files built for each case: which images stay grey, how
// transparency and EXIF orientation are shown, how frames are chosen, and how the layer refuses
// files that promise more than they hold.

#include "image/ImageFile.h"
#include "AllocationWatch.h"
#include "support/SyntheticImages.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace pagrim {
namespace {

using test::Bytes;
using test::Colour;

bool LoadBytes(ImageFile& image, const Bytes& file) { return image.LoadFromMemory(file.data(), file.size()); }

// Rows are found by stride, so a row may be longer than its pixels. A single channel is repeated
// into all three, which lets the tests compare grey and colour frames alike. Nothing checks x and
// y: callers must stay inside the frame.
Colour PixelAt(const ImageFrame& f, int x, int y)
{
    const std::uint8_t* p = f.pixels.data() + static_cast<std::size_t>(y) * f.stride + static_cast<std::size_t>(x) * f.channels;
    return f.channels == 1 ? Colour{p[0], p[0], p[0]} : Colour{p[0], p[1], p[2]};
}

// Components of a JPEG file as TurboJPEG reads its header.
int JpegComponents(const std::string& path)
{
    // Reads the saved file's header with TurboJPEG itself, so the answer does not depend on the
    // imaging layer under test. 0 means an unreadable header, which matches neither expected
    // value; any colour space other than grey counts as 3.
    const std::string bytes = test::ReadFile(path);
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, subsamp = 0, colorspace = 0;
    const int rc = tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &w,
                                       &hgt, &subsamp, &colorspace);
    tjDestroy(h);
    return rc != 0 ? 0 : colorspace == TJCS_GRAY ? 1 : 3;
}

// GoogleTest allows only letters, digits and underscores in a parameter's name: "png 8-bit grey"
// becomes "png_8_bit_grey". Names that differ only in other characters would collide. The cast is
// needed because isalnum is undefined for negative char values.
std::string SafeName(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// --- which images stay grey -----------------------------------------------------------------

struct GreyCase {
    std::string name;
    std::function<Bytes()> make;
    // True when one component is expected, false when three are.
    bool grey;
};

void PrintTo(const GreyCase& c, std::ostream* os) { *os << c.name; }

// Eight pixels to a row make a whole number of bytes at any depth: 1 bit gives 1 byte a row and 2
// in all, 16 bits give 16 and 32. The palette is needed only for photometric 3.
test::TiffPage GreyPage(int bits, int photometric, std::vector<Colour> palette = {})
{
    test::TiffPage p;
    p.width = 8;
    p.height = 2;
    p.bitsPerSample = bits;
    p.photometric = photometric;
    p.samples = Bytes(static_cast<std::size_t>(8 * bits / 8 * 2), 0x5a);
    p.palette = std::move(palette);
    return p;
}

const std::vector<Colour> kBlackWhite = {{0, 0, 0}, {255, 255, 255}};
const std::vector<Colour> kRedGreen = {{255, 0, 0}, {0, 255, 0}};

// As the table has it, 8-bit and 16-bit grey and linear grey palettes stay grey, while 1-bit and
// 4-bit images count as colour even if they hold nothing but greys. An RGB file with equal
// channels is colour as well: the pixel values do not decide.
std::vector<GreyCase> GreyCases()
{
    using test::MakeBmp;
    using test::MakePng;
    return {
        {"png palette of linear grey", [] { return MakePng(4, 1, 8, 3, {0, 85, 170, 255}, test::LinearGreyPalette()); }, true},
        {"png 1-bit black and white palette", [] { return MakePng(8, 1, 1, 3, {0xa5}, kBlackWhite); }, false},
        {"png colour palette", [] { return MakePng(2, 1, 8, 3, {0, 1}, kRedGreen); }, false},
        {"png 8-bit grey", [] { return MakePng(2, 1, 8, 0, {0, 255}); }, true},
        {"png 16-bit grey", [] { return MakePng(2, 1, 16, 0, {0, 0, 255, 255}); }, true},
        {"png 4-bit grey", [] { return MakePng(2, 1, 4, 0, {0x0f}); }, false},
        {"png 1-bit grey", [] { return MakePng(8, 1, 1, 0, {0x0f}); }, false},
        {"png RGB", [] { return MakePng(1, 1, 8, 2, {9, 9, 9}); }, false},
        {"bmp 8-bit linear grey palette", [] { return MakeBmp(4, 1, 8, {0, 1, 2, 3}, test::LinearGreyPalette()); }, true},
        {"bmp 1-bit black and white", [] { return MakeBmp(8, 1, 1, {0xa5}, kBlackWhite); }, false},
        {"bmp 24-bit", [] { return MakeBmp(1, 1, 24, {7, 7, 7}); }, false},
        {"tiff 8-bit grey", [] { return test::MakeTiff({GreyPage(8, 1)}); }, true},
        {"tiff 16-bit grey", [] { return test::MakeTiff({GreyPage(16, 1)}); }, true},
        {"tiff bilevel", [] { return test::MakeTiff({GreyPage(1, 0)}); }, false},
        {"tiff 4-bit grey", [] { return test::MakeTiff({GreyPage(4, 1)}); }, false},
        {"tiff linear grey palette", [] { return test::MakeTiff({GreyPage(8, 3, test::LinearGreyPalette())}); }, true},
        {"tiff colour palette", [] {
             auto pal = test::LinearGreyPalette();
             // One red entry is enough, although every sample is 0x5a (90) and none uses entry 7:
             // the palette is judged, not the colours that appear.
             pal[7] = Colour{255, 0, 0};
             return test::MakeTiff({GreyPage(8, 3, pal)});
         }, false},
        {"gif linear grey palette", [] { return test::MakeGif(2, 1, test::LinearGreyPalette(), {{0, 0, 2, 1, {0, 200}}}); }, true},
        {"gif colour palette", [] { return test::MakeGif(2, 1, kRedGreen, {{0, 0, 2, 1, {0, 1}}}); }, false},
        {"pgm 8-bit", [] { return Text(std::string("P5 2 1 255\n\x01\xfe", 13)); }, true},
        {"pgm 16-bit", [] { return Text(std::string("P5 1 1 65535\n\x12\x34", 15)); }, true},
        {"pbm", [] { return Text("P1 2 1 0 1"); }, false},
        {"ppm", [] { return Text("P3 1 1 255 1 2 3"); }, false},
        {"jpeg grey", [] { return test::MakeJpeg(8, 8, 1, Bytes(64, 100)); }, true},
        {"jpeg colour", [] { return test::MakeJpeg(8, 8, 3, Bytes(192, 100)); }, false},
    };
}

class GreyRule : public testing::TestWithParam<GreyCase> {};

TEST_P(GreyRule, DecidesOneOrThreeComponents)
{
    ImageFile image;
    ASSERT_TRUE(LoadBytes(image, GetParam().make())) << image.LastError();
    EXPECT_EQ(image.IsGrayScale(), GetParam().grey);
    // A grey image must have its single channel straight after loading. Any other is widened
    // first, so that the check below and SaveJpeg see three channels.
    if (GetParam().grey)
        EXPECT_EQ(image.Frame().channels, 1);
    else
        image.IncreaseBpp24();
    EXPECT_EQ(image.Frame().channels, GetParam().grey ? 1 : 3);
    test::TempDir dir;
    ASSERT_TRUE(image.SaveJpeg(dir.file("out.jpg"), 99)) << image.LastError();
    // Checked in the file as well as in the frame, as the encoder could still write a one-channel
    // picture with three components.
    EXPECT_EQ(JpegComponents(dir.file("out.jpg")), GetParam().grey ? 1 : 3);
}

INSTANTIATE_TEST_SUITE_P(Files, GreyRule, testing::ValuesIn(GreyCases()),
                         [](const auto& info) { return SafeName(info.param.name); });

// --- transparency over white -----------------------------------------------------------------

struct AlphaCase {
    std::string name;
    std::function<Bytes()> make;
    // Column of the pixel to look at, in the first row.
    int x;
    Colour expected;
};

void PrintTo(const AlphaCase& c, std::ostream* os) { *os << c.name; }

std::vector<AlphaCase> AlphaCases()
{
    using test::MakePng;
    // Three RGBA pixels: transparent red, opaque green... no wait
    const Bytes rgba = {255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 128};
    const Bytes greyAlpha = {0, 0, 0, 128};
    // Short transparency lists follow PNG's rules: {0} makes palette entry 0 transparent and
    // leaves entry 1 opaque, while the six bytes of the colour key are three 16-bit values, here
    // 0, 255, 0. In the GIF row the last two numbers are the disposal and the transparent index.
    return {
        {"png RGBA transparent", [=] { return MakePng(3, 1, 8, 6, rgba); }, 0, {255, 255, 255}},
        {"png RGBA opaque", [=] { return MakePng(3, 1, 8, 6, rgba); }, 1, {255, 0, 0}},
        {"png RGBA half", [=] { return MakePng(3, 1, 8, 6, rgba); }, 2, {127, 127, 255}},
        {"png grey alpha transparent", [=] { return MakePng(2, 1, 8, 4, greyAlpha); }, 0, {255, 255, 255}},
        {"png grey alpha half", [=] { return MakePng(2, 1, 8, 4, greyAlpha); }, 1, {127, 127, 127}},
        {"png palette tRNS", [] { return MakePng(2, 1, 8, 3, {0, 1}, kRedGreen, {0}); }, 0, {255, 255, 255}},
        {"png palette opaque entry", [] { return MakePng(2, 1, 8, 3, {0, 1}, kRedGreen, {0}); }, 1, {0, 255, 0}},
        {"png RGB colour key", [] { return MakePng(2, 1, 8, 2, {0, 255, 0, 9, 9, 9}, {}, {0, 0, 0, 255, 0, 0}); }, 0, {255, 255, 255}},
        {"gif transparent index", [] { return test::MakeGif(2, 1, kRedGreen, {{0, 0, 2, 1, {0, 1}, 0, 0}}); }, 0, {255, 255, 255}},
        {"tga 32-bit alpha", [] {
             // The 18-byte header asks for uncompressed true colour (2), 2 × 1 pixels of 32 bits;
             // the closing 8 states the number of alpha bits, without which the fourth byte need
             // not count as alpha.
             Bytes t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 8};
             t.insert(t.end(), {0, 0, 255, 0, 0, 0, 255, 255}); // BGRA: transparent red, opaque red
             return t;
         }, 0, {255, 255, 255}},
    };
}

class AlphaOverWhite : public testing::TestWithParam<AlphaCase> {};

TEST_P(AlphaOverWhite, ComposesTheColour)
{
    ImageFile image;
    ASSERT_TRUE(LoadBytes(image, GetParam().make())) << image.LastError();
    const Colour c = PixelAt(image.Frame(), GetParam().x, 0);
    const Colour e = GetParam().expected;
    // One step of tolerance leaves the rounding of the blend open.
    EXPECT_NEAR(c.r, e.r, 1);
    EXPECT_NEAR(c.g, e.g, 1);
    EXPECT_NEAR(c.b, e.b, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, AlphaOverWhite, testing::ValuesIn(AlphaCases()),
                         [](const auto& info) { return SafeName(info.param.name); });

// --- orientation ---------------------------------------------------------------------------

enum class Corner { TopLeft, TopRight, BottomRight, BottomLeft };

struct OrientationCase {
    int orientation;
    bool tiff;
    // For orientations 5 to 8 these are the stored sides swapped, 16 × 24 instead of 24 × 16.
    int width, height;     // upright
    Corner dark;           // where the stored top-left block ends up
};

void PrintTo(const OrientationCase& c, std::ostream* os) { *os << (c.tiff ? "tiff " : "jpeg ") << c.orientation; }

class Orientation : public testing::TestWithParam<OrientationCase> {};

TEST_P(Orientation, TurnsThePictureUpright)
{
    // Stored 24 × 16, white but for a black 8 × 8 block in the top-left corner.
    const int w = 24, h = 16;
    // The dark square fills exactly one 8 × 8 JPEG block, so compression does not smear its edge
    // into the white beside it.
    Bytes grey(static_cast<std::size_t>(w * h), 255);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            grey[y * w + x] = 0;
    Bytes file;
    if (GetParam().tiff) {
        test::TiffPage page;
        page.width = w;
        page.height = h;
        page.orientation = GetParam().orientation;
        page.samples = grey;
        file = test::MakeTiff({page});
    } else {
        file = test::MakeJpeg(w, h, 1, grey, GetParam().orientation);
    }
    ImageFile image;
    ASSERT_TRUE(LoadBytes(image, file)) << image.LastError();
    ASSERT_EQ(image.Width(), GetParam().width);
    ASSERT_EQ(image.Height(), GetParam().height);
    const int W = image.Width(), H = image.Height();
    // Clockwise from the top left, the same order as Corner, because the loop compares its index
    // with the enum's value. The points lie well inside an 8 × 8 block in each corner: with W = 24
    // the right-hand block covers 16 to 23 and is probed at 20.
    const std::pair<int, int> corners[4] = {{3, 3}, {W - 4, 3}, {W - 4, H - 4}, {3, H - 4}};
    for (int i = 0; i < 4; ++i) {
        const Colour c = PixelAt(image.Frame(), corners[i].first, corners[i].second);
        // Checking all four corners also catches a picture that is dark in more than one place.
        // The wide limits, 60 and 195, leave room for JPEG loss.
        if (i == static_cast<int>(GetParam().dark))
            EXPECT_LT(c.r, 60) << "corner " << i;
        else
            EXPECT_GT(c.r, 195) << "corner " << i;
    }
}

// Orientation 6 turns the stored picture a quarter clockwise, so its top-left block ends at the
// top right of a 16 × 24 picture. The TIFF rows repeat a half turn and a quarter turn and expect
// the same corners as JPEG.
INSTANTIATE_TEST_SUITE_P(
    Tags, Orientation,
    testing::Values(OrientationCase{1, false, 24, 16, Corner::TopLeft}, OrientationCase{2, false, 24, 16, Corner::TopRight},
                    OrientationCase{3, false, 24, 16, Corner::BottomRight}, OrientationCase{4, false, 24, 16, Corner::BottomLeft},
                    OrientationCase{5, false, 16, 24, Corner::TopLeft}, OrientationCase{6, false, 16, 24, Corner::TopRight},
                    OrientationCase{7, false, 16, 24, Corner::BottomRight}, OrientationCase{8, false, 16, 24, Corner::BottomLeft},
                    OrientationCase{3, true, 24, 16, Corner::BottomRight}, OrientationCase{6, true, 16, 24, Corner::TopRight}),
    [](const auto& info) { return std::string(info.param.tiff ? "tiff" : "jpeg") + std::to_string(info.param.orientation); });

// --- headers that promise more than the file holds ----------------------------------------

struct HugeCase {
    std::string name;
    std::function<Bytes()> make;
};

void PrintTo(const HugeCase& c, std::ostream* os) { *os << c.name; }

// Overwrites two bytes in place and never grows the buffer, so `at + 1` must already lie inside
// it.
void Put16(Bytes& b, std::size_t at, unsigned v, bool bigEndian)
{
    b[at] = static_cast<std::uint8_t>(bigEndian ? v >> 8 : v);
    b[at + 1] = static_cast<std::uint8_t>(bigEndian ? v : v >> 8);
}

std::vector<HugeCase> HugeCases()
{
    // 16000 × 16000 is inside the default pixel limit, so only the data check can refuse it.
    return {
        {"bmp", [] {
             Bytes b = test::MakeBmp(1, 1, 24, {1, 2, 3});
             // Only the low halves of the 32-bit width and height are written; the upper halves
             // are already zero from the 1 × 1 picture.
             Put16(b, 18, 16000, false);
             Put16(b, 22, 16000, false);
             return b;
         }},
        {"png", [] { return test::MakePng(16000, 16000, 8, 2, {}); }},
        {"jpeg", [] {
             Bytes j = test::MakeJpeg(8, 8, 3, Bytes(192, 50));
             // Looks for the baseline frame header, ff c0. Height and width follow the marker, a
             // two-byte length and a precision byte, so they sit at i + 5 and i + 7. The last byte
             // written is i + 8, hence the loop's bound.
             for (std::size_t i = 2; i + 8 < j.size(); ++i)
                 if (j[i] == 0xff && j[i + 1] == 0xc0) {
                     Put16(j, i + 5, 16000, true);
                     Put16(j, i + 7, 16000, true);
                     // Only the first match is patched; a later ff c0 could belong to other data.
                     break;
                 }
             return j;
         }},
        {"ppm", [] { return Text("P6 16000 16000 255\n0123456789"); }},
        {"pgm plain", [] { return Text("P2 16000 16000 255\n1 2 3 4 5"); }},
        {"tga", [] { return Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3e, 0x80, 0x3e, 24, 0, 1, 2, 3}; }},
        {"tga rle", [] { return Bytes{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3e, 0x80, 0x3e, 24, 0, 0xff, 1, 2, 3}; }},
        {"pcx", [] {
             Bytes p(128, 0);
             p[0] = 0x0a;
             p[1] = 5;
             p[2] = 1;
             p[3] = 8;
             // The corners are inclusive, so 0 to 15999 states 16000 columns and rows.
             Put16(p, 8, 15999, false);
             Put16(p, 10, 15999, false);
             p[65] = 1;
             Put16(p, 66, 16000, false);
             // Two runs of one pixel each (0xc1 is a count of 1): valid data, but far short of the
             // 256 million pixels stated.
             p.insert(p.end(), {0xc1, 7, 0xc1, 7});
             return p;
         }},
        {"tiff", [] {
             test::TiffPage page;
             page.width = 16000;
             page.height = 16000;
             // A hundred samples where the stated size calls for 256 million.
             page.samples = Bytes(100, 7);
             return test::MakeTiff({page});
         }},
        {"gif block", [] { return test::MakeGif(16000, 16000, kRedGreen, {{0, 0, 16000, 16000, {1, 1, 1}}}); }},
    };
}

class PromisedSize : public testing::TestWithParam<HugeCase> {};

TEST_P(PromisedSize, IsRefusedBeforeAllocating)
{
    const Bytes file = GetParam().make();
    ImageFile image;
    // Set up after the file is built and just before loading, so the builder's own allocations are
    // not measured.
    test::AllocationWatch watch;
    EXPECT_FALSE(LoadBytes(image, file));
    // The limit is 16 MiB. One channel of 16000 × 16000 would already take 256,000,000 bytes, so a
    // frame allocated before the refusal goes well past it.
    EXPECT_LT(watch.Largest(), std::size_t(16) << 20) << image.LastError();
}

// The watch itself: a file that holds its pixels gets its frame allocated.
TEST(PromisedSizeWatch, SeesTheFrameOfAnImageThatLoads)
{
    const Bytes file = test::MakePng(1000, 1000, 8, 0, Bytes(1000 * 1000, 9));
    ImageFile image;
    test::AllocationWatch watch;
    ASSERT_TRUE(LoadBytes(image, file));
    // One byte for each of a million grey pixels is the least the frame can take. Without this
    // check a watch that noticed nothing would let all the PromisedSize tests pass.
    EXPECT_GE(watch.Largest(), std::size_t(1000 * 1000));
}

INSTANTIATE_TEST_SUITE_P(Headers, PromisedSize, testing::ValuesIn(HugeCases()),
                         [](const auto& info) { return SafeName(info.param.name); });

// --- truncated files -------------------------------------------------------------------------

struct TruncatedCase {
    std::string corpusFile;
    // Between 0 and 1; the cut rounds down to a whole byte.
    double keep;       // fraction of the file kept
};

void PrintTo(const TruncatedCase& c, std::ostream* os) { *os << c.corpusFile << " at " << c.keep; }

class Truncated : public testing::TestWithParam<TruncatedCase> {};

TEST_P(Truncated, IsRefused)
{
    const std::string whole = test::ReadFile(std::string(PAGRIM_CORPUS_DIR) + "/good/" + GetParam().corpusFile);
    // An empty file would be refused as well, and the test would then pass without having cut
    // anything.
    ASSERT_FALSE(whole.empty());
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * GetParam().keep));
    ImageFile image;
    EXPECT_FALSE(LoadBytes(image, cut));
}

// The kept percentage is added to the file's name in the test name, so a case at 0.5 ends in "_50"
// and one file could be listed with several cuts.
INSTANTIATE_TEST_SUITE_P(
    Corpus, Truncated,
    testing::Values(TruncatedCase{"jpeg/ljt-testorig.jpg", 0.5}, TruncatedCase{"jpeg/imagers-progressive-cat.jpg", 0.7},
                    TruncatedCase{"png/pngsuite-basn2c08.png", 0.5}, TruncatedCase{"png/pngsuite-basi6a16.png", 0.95},
                    TruncatedCase{"gif/pillow-hopper.gif", 0.5}, TruncatedCase{"tiff/libtiffpic-quad-lzw.tif", 0.5},
                    TruncatedCase{"tiff/imtiff-fax4.tiff", 0.5}, TruncatedCase{"bmp/bmpsuite-g-rgb24.bmp", 0.9},
                    TruncatedCase{"bmp/bmpsuite-g-pal8rle.bmp", 0.5}, TruncatedCase{"pcx/pillow-pil184.pcx", 0.5},
                    TruncatedCase{"pnm/pillow-hopper.ppm", 0.9}, TruncatedCase{"pnm/pillow-hopper_8bit_plain.pgm", 0.5},
                    TruncatedCase{"tga/pillow-200x32_rgba_tl_rle.tga", 0.5},
                    TruncatedCase{"jp2/pillow-test-card-lossless.jp2", 0.5}),
    [](const auto& info) { return SafeName(info.param.corpusFile) + "_" + std::to_string(int(info.param.keep * 100)); });

// --- frames --------------------------------------------------------------------------------

Bytes ThreePageTiff()
{
    std::vector<test::TiffPage> pages;
    // Each page has one grey of its own, so a single pixel tells which page was decoded.
    for (std::uint8_t v : {10, 20, 30}) {
        test::TiffPage p;
        p.width = 2;
        p.height = 2;
        p.samples = Bytes(4, v);
        pages.push_back(p);
    }
    return test::MakeTiff(pages);
}

TEST(Frames, EachTiffPageIsAFrame)
{
    const Bytes file = ThreePageTiff();
    for (int f = 0; f < 3; ++f) {
        ImageFile image;
        image.SetFrame(f);
        ASSERT_TRUE(LoadBytes(image, file)) << image.LastError();
        EXPECT_EQ(image.GetNumFrames(), 3);
        // Pages 0, 1 and 2 hold 10, 20 and 30. A reader that ignored SetFrame would give 10 each
        // time.
        EXPECT_EQ(PixelAt(image.Frame(), 1, 1).r, 10 * (f + 1));
    }
    // Frames count from 0, so 3 is the first one past the end. Both values must make the load
    // fail; neither is moved to the nearest page.
    for (int f : {3, -1}) {
        ImageFile image;
        image.SetFrame(f);
        EXPECT_FALSE(LoadBytes(image, file)) << f;
    }
}

TEST(Frames, LimitsRefuseFilesBeyondThem)
{
    const Bytes file = ThreePageTiff();
    // Every limit sits one below what the file needs: 2 frames of 3, 3 pixels of the 4 in a page,
    // 3 decoded bytes of at least 4, and the file size less one. Each object changes a single
    // field, so each limit is tried by itself.
    DecodeLimits fewFrames;
    fewFrames.maxFrames = 2;
    DecodeLimits fewPixels;
    fewPixels.maxPixelsPerFrame = 3;
    DecodeLimits fewBytes;
    fewBytes.maxDecodedBytes = 3;
    DecodeLimits smallFiles;
    smallFiles.maxFileBytes = file.size() - 1;
    for (const DecodeLimits& limits : {fewFrames, fewPixels, fewBytes, smallFiles}) {
        ImageFile image;
        image.SetLimits(limits);
        EXPECT_FALSE(LoadBytes(image, file));
    }
}

// A 4 × 4 animation: a red screen; a green 2 × 2 block disposed to background; a blue block
// with one transparent pixel, disposed to previous; a black pixel.
TEST(Frames, GifBlocksAreComposedAsAViewerShowsThem)
{
    const std::vector<Colour> palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // A block lists left, top, width, height and indices, then the disposal (2 to background, 3 to
    // previous) and the transparent index. That index, 5, lies outside the four-colour palette, so
    // it cannot be mistaken for a real colour.
    const Bytes file = test::MakeGif(4, 4, palette,
                                     {{0, 0, 4, 4, Bytes(16, 1)},
                                      {0, 0, 2, 2, Bytes(4, 2), 2},
                                      {2, 2, 2, 2, {3, 5, 3, 3}, 3, 5},
                                      {0, 3, 1, 1, {0}}});
    struct Probe {
        int frame, x, y;
        Colour c;
    };
    const Colour red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255}, black{0, 0, 0};
    // In frame 2 the green block has been cleared, to white rather than to a palette colour, and
    // (3,2) shows red through the transparent pixel. In frame 3 the blue block is undone, so (2,2)
    // and (3,3) are red again, while (0,0) stays white and (0,3) turns black.
    const Probe probes[] = {
        {0, 0, 0, red},   {0, 3, 3, red},   {1, 0, 0, green}, {1, 1, 1, green}, {1, 3, 3, red},
        {2, 0, 0, white}, {2, 2, 2, blue},  {2, 3, 2, red},   {2, 3, 3, blue},  {3, 0, 0, white},
        {3, 2, 2, red},   {3, 3, 3, red},   {3, 0, 3, black},
    };
    for (const Probe& p : probes) {
        // A new object per probe, so a late frame must be composed from the start of the file
        // without its predecessors having been loaded.
        ImageFile image;
        image.SetFrame(p.frame);
        ASSERT_TRUE(LoadBytes(image, file)) << image.LastError();
        EXPECT_EQ(image.GetNumFrames(), 4);
        const Colour c = PixelAt(image.Frame(), p.x, p.y);
        EXPECT_TRUE(c.r == p.c.r && c.g == p.c.g && c.b == p.c.b)
            << "frame " << p.frame << " (" << p.x << "," << p.y << ") = " << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

// --- rarer parts of the formats --------------------------------------------------------------

// A picture of few colours whose neighbours are hard to predict, so LZW keeps making codes.
Bytes Scattered(int width, int height, int colours)
{
    Bytes indices(static_cast<std::size_t>(width) * height);
    // The fixed start value gives the same picture on every run, so a failure can be repeated.
    std::uint32_t state = 12345;
    for (std::uint8_t& i : indices) {
        state = state * 1103515245u + 12345u;
        // The unsigned state wraps at 32 bits by definition. The colour comes from bits 16 and up,
        // because the low bits of such a generator repeat after short periods. `colours` must be 1
        // to 256 for the result to fit a byte.
        i = static_cast<std::uint8_t>((state >> 16) % colours);
    }
    return indices;
}

const std::vector<Colour> kFour = {{200, 30, 40}, {20, 160, 60}, {30, 60, 220}, {250, 240, 20}};

struct ExactCase {
    std::string name;
    std::function<Bytes()> make;
    int width, height;
    // With `palette` this is the expected picture, whether or not the file itself stores indices.
    Bytes indices;               // into `palette`, row by row
    std::vector<Colour> palette;
    bool grey = false;
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

std::vector<ExactCase> ExactCases()
{
    const Bytes gif = Scattered(320, 240, 4);
    const Bytes gif8 = Scattered(200, 100, 256);
    std::vector<Colour> many;
    // 256 different colours whose channels run differently: up, down and in steps of 7 that wrap
    // at 256 (37 × 7 = 259 gives 3). Swapped channels or an index off by one would show.
    for (int i = 0; i < 256; ++i)
        many.push_back(Colour{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
    const Bytes jp2 = Scattered(17, 9, 4);
    const Bytes jp2Grey = Scattered(8, 8, 200);
    // The same indices as `jp2`, written out as interleaved RGB, so the J2K file without a palette
    // can be checked against the same expectation.
    Bytes rgb;
    for (std::uint8_t i : jp2)
        rgb.insert(rgb.end(), {kFour[i].r, kFour[i].g, kFour[i].b});
    return {
        {"gif full code table without clear, 2-bit codes",
         [=] { return test::MakeGifDeferredClear(320, 240, kFour, gif, 2); }, 320, 240, gif, kFour},
        {"gif full code table without clear, 8-bit codes",
         [=] { return test::MakeGifDeferredClear(200, 100, many, gif8, 8); }, 200, 100, gif8, many},
        {"jp2 palette", [=] { return test::MakeJp2WithPalette(17, 9, jp2, kFour); }, 17, 9, jp2, kFour},
        {"jp2 linear grey palette stays grey",
         [=] { return test::MakeJp2WithPalette(8, 8, jp2Grey, test::LinearGreyPalette()); }, 8, 8, jp2Grey,
         test::LinearGreyPalette(), true},
        {"j2k rgb", [=] { return test::MakeJ2k(17, 9, 3, rgb); }, 17, 9, jp2, kFour},
    };
}

class ExactPixels : public testing::TestWithParam<ExactCase> {};

TEST_P(ExactPixels, DecodeToTheirPalettesColours)
{
    const ExactCase& c = GetParam();
    ImageFile image;
    ASSERT_TRUE(LoadBytes(image, c.make())) << image.LastError();
    ASSERT_EQ(image.Width(), c.width);
    ASSERT_EQ(image.Height(), c.height);
    EXPECT_EQ(image.IsGrayScale(), c.grey);
    // Counts the differing pixels and tests once at the end; a failure per pixel could mean 76,800
    // messages for the 320 × 240 picture.
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const Colour want = c.palette[c.indices[static_cast<std::size_t>(y) * c.width + x]];
            const Colour got = PixelAt(image.Frame(), x, y);
            wrong += got.r != want.r || got.g != want.g || got.b != want.b;
        }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, ExactPixels, testing::ValuesIn(ExactCases()),
                         [](const auto& info) { return SafeName(info.param.name); });

// --- wide and floating-point TIFF samples ----------------------------------------------------

// A grey TIFF page of one row, its samples as the case gives them (written by libtiff), and the
// grey each should show: integers by their full range (the top 8 bits from 16 bits up; signed
// ones offset by half the range), floating point from 0 to 1 or over the SMinSampleValue ..
// SMaxSampleValue the page states, clamped. The values avoid both ends of the range, so a
// stretch to the values the page uses would show.
struct WideCase {
    std::string name;
    int bits;
    int format;                   // SAMPLEFORMAT_*
    std::vector<double> values;
    // Must have as many entries as `values`, since the test walks both with one index.
    std::vector<int> grey;        // expected 8-bit grey of each value
    double sMin = 0, sMax = 0;    // stated range when sMin < sMax
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

// Writes the values as one row with one sample per pixel. An empty result stands for any failure,
// which the test turns into a stop before it tries to load.
Bytes WriteWideTiff(const WideCase& c, const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return {};
    const int n = static_cast<int>(c.values.size());
    // TIFFSetField takes variable arguments, so nothing converts a value to the type its tag is
    // read as; hence the cast, the 1u and the doubles for the range below.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(n));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, c.format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    // Equal bounds, the default, leave both tags out, and floating point is then taken over 0 to
    // 1.
    if (c.sMin < c.sMax) {
        TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, c.sMin);
        TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, c.sMax);
    }
    Bytes row;
    for (double v : c.values) {
        // Eight bytes hold the widest sample used, a 64-bit double; only the first bits / 8 are
        // added to the row.
        std::uint8_t b[8] = {};
        if (c.format == SAMPLEFORMAT_IEEEFP && c.bits == 32) {
            const float f = static_cast<float>(v);
            std::memcpy(b, &f, 4);
        } else if (c.format == SAMPLEFORMAT_IEEEFP) {
            std::memcpy(b, &v, 8);
        } else {
            // Goes through the signed type because converting a negative double straight to an
            // unsigned one is undefined. This way -1 becomes all ones, and its low four bytes are
            // ff ff ff ff.
            const auto u = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
            for (int k = 0; k < c.bits / 8; ++k)
                b[k] = static_cast<std::uint8_t>(u >> (8 * k)); // libtiff takes host (little-endian) order
        }
        row.insert(row.end(), b, b + c.bits / 8);
    }
    const bool ok = TIFFWriteScanline(tif, row.data(), 0, 0) >= 0 && TIFFWriteDirectory(tif);
    // The file has to be closed before it is read back, whether or not the writing succeeded.
    TIFFClose(tif);
    const std::string bytes = ok ? test::ReadFile(path) : std::string();
    return Bytes(bytes.begin(), bytes.end());
}

std::vector<WideCase> WideCases()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 2^31, half the signed 32-bit range.
    const double i31 = std::ldexp(1.0, 31);
    // Unsigned 0x7fffff has the top byte 0x7f, so 127. Signed values are moved up by half the
    // range first: -1 becomes 0x7fffffff, also 127. Floats scale by 255 and round: 0.07 gives
    // 17.85, so 18; 1.5 is clamped to 255, and -0.25 and NaN show 0. Over the stated -1 to 1, -0.5
    // lies a quarter of the way up, so 64.
    return {
        {"unsigned 24 bits", 24, SAMPLEFORMAT_UINT, {0x100000, 0x7fffff, 0x800000, 0xe0ffff}, {16, 127, 128, 224}},
        {"unsigned 32 bits", 32, SAMPLEFORMAT_UINT, {0x10000000, 0x80000000, 0xc0ffffff}, {16, 128, 192}},
        {"signed 32 bits", 32, SAMPLEFORMAT_INT, {-i31 + 0x10000000, -1, 0, 0x3fffffff}, {16, 127, 128, 191}},
        {"float 0 to 1", 32, SAMPLEFORMAT_IEEEFP, {0.07, 0.5, 1.0, 1.5, -0.25, nan}, {18, 128, 255, 255, 0, 0}},
        {"double 0 to 1", 64, SAMPLEFORMAT_IEEEFP, {0.07, 0.25, 0.8}, {18, 64, 204}},
        {"float over a stated range", 32, SAMPLEFORMAT_IEEEFP, {-0.5, 0.0, 1.0, 2.0}, {64, 128, 255, 255}, -1.0, 1.0},
    };
}

class WideTiffSamples : public testing::TestWithParam<WideCase> {};

TEST_P(WideTiffSamples, MapByTheirFullRange)
{
    const WideCase& c = GetParam();
    test::TempDir dir;
    const Bytes file = WriteWideTiff(c, dir.file("wide.tif"));
    ASSERT_FALSE(file.empty());
    ImageFile image;
    ASSERT_TRUE(LoadBytes(image, file)) << image.LastError();
    ASSERT_EQ(image.Width(), static_cast<int>(c.values.size()));
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        const Colour got = PixelAt(image.Frame(), static_cast<int>(i), 0);
        // Exact equality, as the TIFF holds the samples without loss and the mapping is fully
        // determined.
        EXPECT_EQ(got.r, c.grey[i]) << "value " << c.values[i];
        EXPECT_TRUE(got.r == got.g && got.g == got.b);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WideTiffSamples, testing::ValuesIn(WideCases()),
                         [](const auto& info) { return SafeName(info.param.name); });

// --- files and saving ----------------------------------------------------------------------

TEST(Files, LoadReadsAPathAndRefusesWhatIsNoImage)
{
    test::TempDir dir;
    test::WriteTestPng(dir.file("a.png"), 5, 3);
    ImageFile image;
    ASSERT_TRUE(image.Load(dir.file("a.png"))) << image.LastError();
    EXPECT_EQ(image.Width(), 5);
    EXPECT_EQ(image.Height(), 3);
    test::WriteFile(dir.file("empty.jpg"), "");
    test::WriteFile(dir.file("text.png"), "not an image at all");
    // Four ways to be no image: a path that does not exist, a folder, a file with no bytes, and
    // text behind a .png name, which shows that the extension alone is not believed.
    for (const std::string& bad : {dir.file("missing.png"), dir.path(), dir.file("empty.jpg"), dir.file("text.png")}) {
        ImageFile other;
        EXPECT_FALSE(other.Load(bad)) << bad;
        // A refused file must leave a message and report no frames, so a caller that loops over
        // the frames does nothing.
        EXPECT_FALSE(other.LastError().empty());
        EXPECT_EQ(other.GetNumFrames(), 0);
    }
}

TEST(Files, AFailedSaveLeavesNoFile)
{
    test::TempDir dir;
    // Nothing has been loaded, so there is no picture to write and the save must fail without
    // creating its file.
    ImageFile empty;
    EXPECT_FALSE(empty.SaveJpeg(dir.file("empty.jpg"), 99));
    EXPECT_FALSE(test::FileExists(dir.file("empty.jpg")));

    ImageFile image;
    ASSERT_TRUE(LoadBytes(image, test::MakePng(2, 1, 8, 0, {0, 255})));
    // The folder does not exist, so the output cannot be opened.
    const std::string unreachable = dir.file("no-such-folder/out.jpg");
    EXPECT_FALSE(image.SaveJpeg(unreachable, 99));
    EXPECT_FALSE(test::FileExists(unreachable));
    // The same image saves to a good path afterwards: a failed save must not use up or spoil what
    // was loaded.
    EXPECT_TRUE(image.SaveJpeg(dir.file("ok.jpg"), 99));
}

} // namespace
} // namespace pagrim
