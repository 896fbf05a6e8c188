// HEIF and AVIF beyond the plain colour photo, from the files make-heif-avif-reach.sh writes in
// tests/image/data/heif: luma-only images as grey frames, deep samples kept 16-bit when the
// source is kept, the file's turns and mirrors (the EXIF resolution turning with them), AVIF
// image sequences, and long images against the pixel limit.

#include "AllocationWatch.h"

#include "image/ImageFile.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace pagrim {
namespace {

std::string Data(const std::string& name) { return std::string(PAGRIM_SOURCE_DIR) + "/tests/image/data/heif/" + name; }

// The colour at the centre of each quarter of an RGB frame, top left, top right, bottom left,
// bottom right, to within the coding's loss.
using Quarters = std::array<std::array<int, 3>, 4>;

constexpr std::array<int, 3> kRed{255, 0, 0}, kLime{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

void ExpectQuarters(const ImageFrame& f, const Quarters& q, const std::string& what)
{
    ASSERT_EQ(f.channels, 3) << what;
    const int xs[2] = {f.width / 4, 3 * f.width / 4};
    const int ys[2] = {f.height / 4, 3 * f.height / 4};
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* px = f.pixels.data() + f.stride * static_cast<std::size_t>(ys[i / 2]) + std::size_t(xs[i % 2]) * 3;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(px[k], q[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)], 12) << what << " quarter " << i;
    }
}

class GreyHeif : public testing::TestWithParam<const char*> {};

// A ramp from white (top) to black (bottom), coded 4:0:0: one grey channel in both modes, of
// 16-bit samples when deep ones are kept.
TEST_P(GreyHeif, IsAGreyFrame)
{
    const bool deep = std::string(GetParam()).find("bit") != std::string::npos;
    for (bool keep : {false, true}) {
        ImageFile image;
        image.SetKeepSource(keep);
        ASSERT_TRUE(image.Load(Data(GetParam()))) << image.LastError();
        const ImageFrame& f = image.Frame();
        EXPECT_TRUE(image.IsGrayScale());
        ASSERT_EQ(f.channels, 1);
        EXPECT_EQ(f.bitsPerSample, keep && deep ? 16 : 8);
        EXPECT_EQ(f.width, 64);
        EXPECT_EQ(f.height, 48);
        EXPECT_GT(f.pixels[32], 235);
        EXPECT_LT(f.pixels[f.stride * 47 + 32], 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, GreyHeif, testing::Values("grey.heic", "grey.avif", "grey-10bit.heic", "grey-12bit.avif"));

struct DeepCase {
    const char* file;
    int keptBits; // bits a sample when the source is kept
};

class DeepHeif : public testing::TestWithParam<DeepCase> {};

// Kept, 10- and 12-bit samples stay 16-bit, their top bytes the 8-bit decode's; an nclx colour
// space that must be converted keeps them 8-bit.
TEST_P(DeepHeif, SamplesKept)
{
    ImageFile shown, kept;
    kept.SetKeepSource(true);
    ASSERT_TRUE(shown.Load(Data(GetParam().file))) << shown.LastError();
    ASSERT_TRUE(kept.Load(Data(GetParam().file))) << kept.LastError();
    const ImageFrame& a = shown.Frame();
    const ImageFrame& b = kept.Frame();
    EXPECT_EQ(a.bitsPerSample, 8);
    ASSERT_EQ(b.bitsPerSample, GetParam().keptBits);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.channels, 3);
    if (b.bitsPerSample != 16)
        return;
    int lowBytesUsed = 0;
    for (int y = 0; y < a.height; y += 7)
        for (int x = 0; x < a.width * 3; x += 5) {
            const std::uint8_t* wide = b.pixels.data() + b.stride * static_cast<std::size_t>(y) + 2 * std::size_t(x);
            EXPECT_NEAR(wide[0], a.pixels[a.stride * static_cast<std::size_t>(y) + std::size_t(x)], 2) << x << "," << y;
            lowBytesUsed += wide[1] != wide[0];
        }
    EXPECT_GT(lowBytesUsed, 0) << "the samples are 8-bit ones widened";
}

INSTANTIATE_TEST_SUITE_P(Files, DeepHeif,
                         testing::Values(DeepCase{"grad16-10bit.heic", 16}, DeepCase{"grad16-12bit-444.heic", 16}, DeepCase{"grad-10bit.avif", 16},
                                         DeepCase{"grad16-p3-12bit-420.avif", 8}));

struct ChromaCase {
    const char* file;
    SourceChroma chroma;
};

class HeifChroma : public testing::TestWithParam<ChromaCase> {};

// The frame says how finely the coding held the colour, so the JPEG of the page may halve it
// where the source had.
TEST_P(HeifChroma, AsCoded)
{
    ImageFile image;
    ASSERT_TRUE(image.Load(Data(GetParam().file))) << image.LastError();
    EXPECT_EQ(image.Frame().sourceChroma, GetParam().chroma);
}

INSTANTIATE_TEST_SUITE_P(Files, HeifChroma,
                         testing::Values(ChromaCase{"grad16-10bit.heic", SourceChroma::HalfBoth},
                                         ChromaCase{"grad16-12bit-444.heic", SourceChroma::Full},
                                         ChromaCase{"grad16-p3-12bit-420.avif", SourceChroma::HalfBoth},
                                         ChromaCase{"grad-10bit.avif", SourceChroma::Full}));

struct TurnCase {
    const char* file;
    int width;
    int height;
    Quarters quarters;
};

class HeifTurns : public testing::TestWithParam<TurnCase> {};

// The quadrants picture (red, green / blue, white; 96 x 64) under irot and imir.
TEST_P(HeifTurns, ShownAsTheFileSays)
{
    const TurnCase& c = GetParam();
    ImageFile image;
    ASSERT_TRUE(image.Load(Data(c.file))) << image.LastError();
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
    ExpectQuarters(image.Frame(), c.quarters, c.file);
}

INSTANTIATE_TEST_SUITE_P(Files, HeifTurns,
                         testing::Values(TurnCase{"quad-irot1-dpi.heic", 64, 96, {kLime, kWhite, kRed, kBlue}},
                                         TurnCase{"quad-irot1-dpi.avif", 64, 96, {kLime, kWhite, kRed, kBlue}},
                                         TurnCase{"quad-imir0.avif", 96, 64, {kBlue, kWhite, kRed, kLime}},
                                         TurnCase{"quad-irot2.avif", 96, 64, {kWhite, kBlue, kLime, kRed}},
                                         TurnCase{"quad-irot3-imir1.avif", 64, 96, {kRed, kBlue, kLime, kWhite}}));

// The clean aperture (8 x 10 of 12 x 34) is cut before the turn and the mirror.
TEST(AvifTransform, CleanApertureBeforeTheTurn)
{
    ImageFile image;
    ASSERT_TRUE(image.Load(Data("libavif-clap_irot_imir_non_essential.avif"))) << image.LastError();
    EXPECT_EQ(image.Width(), 10);
    EXPECT_EQ(image.Height(), 8);
}

class QuarterTurnResolution : public testing::TestWithParam<const char*> {};

// EXIF states 300 dpi across and 150 down as stored; turned a quarter, the page has them swapped.
TEST_P(QuarterTurnResolution, AxesSwapped)
{
    ImageFile image;
    ASSERT_TRUE(image.Load(Data(GetParam()))) << image.LastError();
    EXPECT_DOUBLE_EQ(image.GetResolution().x, 150);
    EXPECT_DOUBLE_EQ(image.GetResolution().y, 300);
}

INSTANTIATE_TEST_SUITE_P(Files, QuarterTurnResolution, testing::Values("quad-irot1-dpi.heic", "quad-irot1-dpi.avif"));

// Three flat frames, red, green, blue, only the first a keyframe: a page each.
TEST(AvifSequence, FrameByFrame)
{
    const Quarters colours[] = {{kRed, kRed, kRed, kRed}, {kLime, kLime, kLime, kLime}, {kBlue, kBlue, kBlue, kBlue}};
    for (int i = 0; i < 3; ++i) {
        ImageFile image;
        image.SetFrame(i);
        ASSERT_TRUE(image.Load(Data("seq-3.avifs"))) << image.LastError();
        EXPECT_EQ(image.GetNumFrames(), 3);
        EXPECT_EQ(image.Width(), 32);
        ExpectQuarters(image.Frame(), colours[i], "frame " + std::to_string(i));
    }
    ImageFile past;
    past.SetFrame(3);
    EXPECT_FALSE(past.Load(Data("seq-3.avifs")));
    EXPECT_NE(past.LastError().find("no such frame"), std::string::npos) << past.LastError();

    // The composing limit bounds the frames decoded to reach one.
    DecodeLimits limits;
    limits.maxComposedPixels = 2 * 32 * 24;
    ImageFile bounded;
    bounded.SetLimits(limits);
    bounded.SetFrame(1);
    EXPECT_TRUE(bounded.Load(Data("seq-3.avifs"))) << bounded.LastError();
    bounded.SetFrame(2);
    EXPECT_FALSE(bounded.Load(Data("seq-3.avifs")));
}

// A long image (400 x 60) is bound by its area, not by the side of the largest square frame.
TEST(HeifLongImage, BoundByArea)
{
    DecodeLimits limits;
    limits.maxPixelsPerFrame = 26000; // heif-enc made it a grid of one 400 x 64 tile
    ImageFile image;
    image.SetLimits(limits);
    ASSERT_TRUE(image.Load(Data("long-400x60.heic"))) << image.LastError();
    EXPECT_EQ(image.Width(), 400);
    EXPECT_EQ(image.Height(), 60);
    limits.maxPixelsPerFrame = 20000;
    image.SetLimits(limits);
    EXPECT_FALSE(image.Load(Data("long-400x60.heic")));
}

// Files declaring more than they hold are refused before anything of that size is had: the long
// image's ispe rewritten to 40000 x 60000, and an overlay (iovl) of 451 x 461 whose canvas says
// 31035 x 46664 (found by the fuzz target).
TEST(HeifLongImage, DeclaredSizeRefusedBeforeAllocating)
{
    for (const std::string path : {Data("long-declares-40000x60000.heic"),
                                   std::string(PAGRIM_SOURCE_DIR) + "/tests/image/data/fuzz-heif-huge-allocation.heif"}) {
        test::AllocationWatch watch;
        ImageFile image;
        EXPECT_FALSE(image.Load(path));
        EXPECT_NE(image.LastError().find("too large"), std::string::npos) << path << ": " << image.LastError();
        EXPECT_LT(watch.Largest(), std::size_t(1) << 20) << path;
    }
}

} // namespace
} // namespace pagrim
