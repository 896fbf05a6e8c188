// Pictures for the window's preview: the size they come in, the full size they report, and that
// they show what a full decode shows, on every good file of the corpus.

#include "image/PreviewImage.h"
#include "support/SyntheticImages.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

namespace pagrim {
namespace {

// The mean of each channel (grey counts as three equal ones).
std::array<double, 3> Mean(const ImageFrame& f)
{
    std::array<double, 3> sum{};
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            // Rows are stepped by stride, which may exceed width * channels. Widening to size_t
            // before multiplying keeps the offset from overflowing an int.
            const std::uint8_t* p = f.pixels.data() + std::size_t(y) * f.stride + std::size_t(x) * f.channels;
            // A one-channel frame has its single sample added to all three sums, so grey and RGB
            // frames can be compared. Any other frame must have at least three channels.
            for (int c = 0; c < 3; ++c)
                sum[c] += p[f.channels == 1 ? 0 : c];
        }
    // A frame without pixels gives 0 / 0, which is NaN, and a NaN mean fails EXPECT_NEAR instead
    // of passing unnoticed.
    for (double& s : sum)
        s /= double(f.width) * f.height;
    return sum;
}

struct SizeCase {
    const char* name;
    bool jpeg;
    int width, height, maxSide;
    int previewWidth, previewHeight; // expected; 0: only "within maxSide"
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SizeCase. It makes failures show the case's name rather than the bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class PreviewSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PreviewSize, FitsTheAskedSideAndReportsTheFullSize)
{
    const SizeCase& c = GetParam();
    test::TempDir dir;
    const std::string path = dir.file(c.jpeg ? "in.jpg" : "in.png");
    if (c.jpeg)
        test::WriteTestJpeg(path, c.width, c.height);
    else
        test::WriteTestPng(path, c.width, c.height);
    PreviewImage preview;
    std::string error;
    ASSERT_TRUE(LoadPreviewImage(path, c.maxSide, DecodeLimits{}, preview, error)) << error;
    // The full size is that of the file written above, even when the frame was reduced.
    EXPECT_EQ(preview.fullWidth, c.width);
    EXPECT_EQ(preview.fullHeight, c.height);
    EXPECT_LE(std::max(preview.frame.width, preview.frame.height), c.maxSide);
    if (c.previewWidth) {
        EXPECT_EQ(preview.frame.width, c.previewWidth);
        EXPECT_EQ(preview.frame.height, c.previewHeight);
    }
}

// The longer side becomes maxSide and the other is scaled by the same factor, with the fraction
// dropped: 300 * 200 / 900 = 66.7 gives 66, and 30 * 100 / 1200 = 2.5 gives 2. A picture already
// within maxSide, such as 50 x 40 for 200, is not enlarged.
INSTANTIATE_TEST_SUITE_P(Cases, PreviewSize, ::testing::Values(
    SizeCase{"large_jpeg_scaled_by_libjpeg", true, 4000, 3000, 300, 300, 225},
    SizeCase{"jpeg_just_above_the_side", true, 420, 100, 400, 400, 95},
    SizeCase{"wide_png_reduced", false, 900, 300, 200, 200, 66},
    SizeCase{"tall_png_reduced", false, 30, 1200, 100, 2, 100},
    SizeCase{"small_png_kept", false, 50, 40, 200, 50, 40}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewReduce, EachPixelIsTheMeanOfItsBlock)
{
    ImageFrame f;
    f.width = 4;
    f.height = 2;
    f.channels = 1;
    f.stride = 4;
    f.grayScale = true;
    // Row by row: the first four values are the top row, so the left 2 x 2 block is 0, 10, 20, 30.
    f.pixels = {0, 10, 100, 100, 20, 30, 200, 255};
    const ImageFrame r = ReduceFrame(f, 2);
    ASSERT_EQ(r.width, 2);
    ASSERT_EQ(r.height, 1);
    EXPECT_EQ(r.pixels[0], 15);  // (0 + 10 + 20 + 30) / 4
    EXPECT_EQ(r.pixels[1], 164); // (100 + 100 + 200 + 255) / 4, rounded
    EXPECT_TRUE(r.grayScale);
}

TEST(PreviewImageCorpus, EveryGoodFileShowsWhatAFullDecodeShows)
{
    const std::filesystem::path root = std::filesystem::path(PAGRIM_CORPUS_DIR) / "good";
    // The corpus is optional: without it the test is skipped, not failed.
    if (!std::filesystem::exists(root))
        GTEST_SKIP() << "no corpus at " << root;
    constexpr int kSide = 64;
    int compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const std::string path = entry.path().string();
        ImageFile full;
        // A failed load is allowed here; what matters is that the preview gives the same answer.
        const bool loads = full.Load(path);
        PreviewImage preview;
        std::string error;
        // The preview must succeed exactly when the full decode does. A mismatch ends the whole
        // test, leaving the remaining files unchecked.
        ASSERT_EQ(LoadPreviewImage(path, kSide, DecodeLimits{}, preview, error), loads) << path << ": " << error;
        if (!loads)
            continue;
        EXPECT_EQ(preview.fullWidth, full.Width()) << path;
        EXPECT_EQ(preview.fullHeight, full.Height()) << path;
        EXPECT_EQ(preview.frameCount, full.GetNumFrames()) << path;
        EXPECT_LE(std::max(preview.frame.width, preview.frame.height), kSide) << path;
        // The full frame is reduced to the same side first, so both means come from pictures of
        // similar scale. The tolerance of 6 levels out of 255 allows for previews scaled in
        // another way.
        const std::array<double, 3> want = Mean(ReduceFrame(full.Frame(), kSide));
        const std::array<double, 3> got = Mean(preview.frame);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], want[c], 6.0) << path << " channel " << c;
        ++compared;
    }
    // Guards against passing with nothing compared, as would happen if the folder were empty or no
    // file loaded.
    EXPECT_GT(compared, 50);
}

TEST(PreviewImageFailure, AFileThatIsNoImageFails)
{
    test::TempDir dir;
    test::WriteFile(dir.file("notes.jpg"), "not an image");
    PreviewImage preview;
    std::string error;
    EXPECT_FALSE(LoadPreviewImage(dir.file("notes.jpg"), 100, DecodeLimits{}, preview, error));
    EXPECT_FALSE(error.empty());
    // The error text is not checked here, because the string still holds the message of the call
    // before.
    EXPECT_FALSE(LoadPreviewImage(dir.file("missing.png"), 100, DecodeLimits{}, preview, error));
}

// Limits under which no frame but a JPEG's reduced one is decoded.
DecodeLimits NothingWhole()
{
    DecodeLimits limits;
    // One pixel is less than any picture these tests write: the frames of WriteMultiFrame have 8 *
    // 6 = 48.
    limits.maxPixelsPerFrame = 1;
    limits.maxComposedPixels = 1;
    return limits;
}

// Writes three TIFF pages or four GIF blocks; the frame counts in the ThumbnailCount cases must
// agree with these numbers.
std::string WriteMultiFrame(const test::TempDir& dir, bool tiff)
{
    const std::string path = dir.file(tiff ? "three.tif" : "four.gif");
    test::Bytes bytes;
    if (tiff) {
        test::TiffPage page;
        page.width = 8;
        page.height = 6;
        // One grey sample for each of the 8 * 6 pixels, so a change of page size must change this
        // count too.
        page.samples.assign(48, 128);
        bytes = test::MakeTiff({page, page, page});
    } else {
        test::GifBlock block;
        block.width = 8;
        block.height = 6;
        block.indices.assign(48, 1);
        bytes = test::MakeGif(8, 6, test::LinearGreyPalette(), {block, block, block, block});
    }
    // The string is built from iterators, not from a C string, so zero bytes inside the file are
    // kept.
    test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

struct CountCase {
    const char* name;
    bool tiff;
    bool whole; // the frame fits the whole-decode limits
    int frames;
};

class ThumbnailCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ThumbnailCount, CountsTheFramesWhetherOrNotTheFrameIsDecoded)
{
    const CountCase& c = GetParam();
    test::TempDir dir;
    const std::string path = WriteMultiFrame(dir, c.tiff);
    PreviewImage thumb;
    std::string error;
    // The second set of limits governs decoding a frame whole. When it forbids that, the call must
    // still succeed and give the count.
    ASSERT_TRUE(LoadThumbnail(path, 16, DecodeLimits{}, c.whole ? DecodeLimits{} : NothingWhole(), thumb, error))
        << error;
    EXPECT_EQ(thumb.frameCount, c.frames);
    // The pixels are empty exactly when the whole decode was not allowed, so a caller must check
    // for them even after success.
    EXPECT_EQ(thumb.frame.pixels.empty(), !c.whole);
    // A full load under the default limits confirms the expected count independently of the
    // thumbnail path.
    ImageFile full;
    ASSERT_TRUE(full.Load(path));
    EXPECT_EQ(full.GetNumFrames(), c.frames);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThumbnailCount, ::testing::Values(
    CountCase{"tiff_of_three_pages", true, true, 3},
    CountCase{"tiff_too_large_to_decode_whole", true, false, 3},
    CountCase{"gif_of_four_blocks", false, true, 4},
    CountCase{"gif_too_large_to_decode_whole", false, false, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The picture has 800 * 600 = 480000 pixels against a whole-decode limit of 1, yet comes out at 40
// x 30, a twentieth of each side.
TEST(ThumbnailLimits, AJpegIsReducedWhateverTheWholeDecodeLimits)
{
    test::TempDir dir;
    const std::string path = dir.file("photo.jpg");
    test::WriteTestJpeg(path, 800, 600);
    PreviewImage thumb;
    std::string error;
    ASSERT_TRUE(LoadThumbnail(path, 40, DecodeLimits{}, NothingWhole(), thumb, error)) << error;
    EXPECT_EQ(thumb.frameCount, 1);
    EXPECT_EQ(thumb.frame.width, 40);
    EXPECT_EQ(thumb.frame.height, 30);
}

TEST(ThumbnailLimits, AHeifThumbnailItemStandsForAFrameTooLargeToDecodeWhole)
{
    // 96x64 with a 32x20 thumbnail item; the whole decode may hold the thumbnail, not the frame.
    const std::string path = std::string(PAGRIM_SOURCE_DIR) + "/tests/image/data/heif/alpha-thumbnail.heic";
    DecodeLimits small;
    small.maxDecodedBytes = 20000;
    PreviewImage thumb;
    std::string error;
    ASSERT_TRUE(LoadThumbnail(path, 24, DecodeLimits{}, small, thumb, error)) << error;
    EXPECT_EQ(thumb.frameCount, 1);
    EXPECT_EQ(thumb.frame.width, 24);
    // The height tells the source: the 32 x 20 item scaled to width 24 gives 20 * 24 / 32 = 15,
    // while the 96 x 64 frame would give 16.
    EXPECT_EQ(thumb.frame.height, 15);
    // A list's picture larger than the thumbnail item comes from the frame, when it fits.
    ASSERT_TRUE(LoadThumbnail(path, 48, DecodeLimits{}, DecodeLimits{}, thumb, error)) << error;
    // 48 is wider than the 32-pixel item, and 48 x 32 is exactly half the frame; the item's
    // proportions would give a height of 30.
    EXPECT_EQ(thumb.frame.width, 48);
    EXPECT_EQ(thumb.frame.height, 32);
}

TEST(ThumbnailLimits, AFileThatCannotBeReadStillFails)
{
    test::TempDir dir;
    test::WriteFile(dir.file("notes.png"), "not an image");
    // A PNG signature and nothing after it: no frame to count.
    test::WriteFile(dir.file("cut.png"), std::string("\x89PNG\r\n\x1a\n", 8));
    for (const char* name : {"notes.png", "cut.png", "missing.png"}) {
        // Both are made afresh for each name, so a count or message from the previous file cannot
        // satisfy the checks below.
        PreviewImage thumb;
        std::string error;
        EXPECT_FALSE(LoadThumbnail(dir.file(name), 16, DecodeLimits{}, NothingWhole(), thumb, error)) << name;
        EXPECT_EQ(thumb.frameCount, 0) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

} // namespace
} // namespace pagrim
