/*
 * Takes one long-lived ImageFile and a new one per step through the same list of files and
 * compares what they give back. Convert carries a file through frame choice, load, widening to
 * colour and JPEG saving, so both sides see the same calls in the same order. Anything the
 * long-lived object keeps from an earlier step shows up as a difference, which makes the order of
 * the list part of the test.
 */
#include "image/ImageFile.h"
#include "support/TestSupport.h"
#include "support/SyntheticImages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pagrim {
namespace {

using test::Bytes;

// The defaults describe a failed load, and an empty `jpeg` also marks a failed save.
struct Outcome {
    bool loaded = false;
    int width = 0, height = 0, frames = 0;
    bool grey = false;
    Bytes pixels;
    std::string jpeg;
};

Outcome Convert(ImageFile& image, const std::string& path, int frame, const std::string& out)
{
    Outcome o;
    image.SetFrame(frame);
    o.loaded = image.Load(path);
    if (!o.loaded)
        return o;
    o.width = image.Width();
    o.height = image.Height();
    o.frames = image.GetNumFrames();
    o.grey = image.IsGrayScale();
    // Colour images are widened to 24 bits before their pixels are taken and saved; grey ones keep
    // one channel.
    if (!o.grey)
        image.IncreaseBpp24();
    o.pixels = image.Frame().pixels;
    if (image.SaveJpeg(out, 99))
        o.jpeg = test::ReadFile(out);
    return o;
}

// A worker keeps one ImageFile for frame after frame, and its buffers with it: every frame must
// come out exactly as from a fresh ImageFile, whatever came before (larger, smaller, another
// format, a failure, the coefficient path).
TEST(ImageReuse, AReusedImageFileGivesWhatAFreshOneGives)
{
    test::TempDir dir;
    const auto save = [&](const std::string& name, const Bytes& bytes) {
        test::WriteFile(dir.file(name), std::string(bytes.begin(), bytes.end()));
        return dir.file(name);
    };
    const std::string big = dir.file("big.png");
    const std::string small = dir.file("small.png");
    const std::string greyJpeg = dir.file("grey.jpg");
    const std::string colourJpeg = dir.file("colour.jpg");
    const std::string broken = dir.file("broken.png");
    test::WriteTestPng(big, 300, 200);
    test::WriteTestPng(small, 7, 5);
    test::WriteTestJpeg(greyJpeg, 40, 30, true);
    test::WriteTestJpeg(colourJpeg, 120, 90);
    // The products wrap at 256 (7 × 37 = 259 gives 3), so neighbouring bytes differ and a wrong
    // turn would show.
    Bytes rgb(6 * 4 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>(i * 37);
    const std::string rotated = save("rotated.jpg", test::MakeJpeg(6, 4, 3, rgb, 6));
    // The two pages differ in size and in channels: 5 × 3 grey against 2 × 2 RGB.
    test::TiffPage p1;
    p1.width = 5;
    p1.height = 3;
    p1.samples = Bytes(15, 90);
    test::TiffPage p2;
    p2.width = 2;
    p2.height = 2;
    p2.samplesPerPixel = 3;
    p2.photometric = 2;
    p2.samples = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    const std::string tiff = save("pages.tif", test::MakeTiff({p1, p2}));
    // Its one block covers part of the picture: the rest must come out white, not whatever the
    // frame before left in the buffer.
    test::GifBlock block;
    block.left = block.top = 2;
    block.width = block.height = 3;
    block.indices = Bytes(9, 1);
    const std::string gif =
        save("part.gif", test::MakeGif(10, 10, {{0, 0, 0}, {200, 30, 30}}, {block}));
    const std::string bigBytes = test::ReadFile(big);
    test::WriteFile(broken, bigBytes.substr(0, bigBytes.size() / 2));

    // Large files stand before small ones and before the partial GIF, and the broken file sits
    // between the two TIFF pages, so leftovers have a chance to show.
    const std::vector<std::pair<std::string, int>> sequence = {
        {big, 0},        {small, 0}, {greyJpeg, 0}, {colourJpeg, 0}, {big, 0},
        {rotated, 0},    {tiff, 1},  {broken, 0},   {tiff, 0},       {colourJpeg, 0},
        {small, 0},      {big, 0},   {gif, 0},      {big, 0},        {gif, 0},
    };
    ImageFile reused;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        const auto& [path, frame] = sequence[i];
        SCOPED_TRACE(path + " frame " + std::to_string(frame) + " at " + std::to_string(i));
        ImageFile fresh;
        const Outcome want = Convert(fresh, path, frame, dir.file("want.jpg"));
        const Outcome got = Convert(reused, path, frame, dir.file("got.jpg"));
        EXPECT_EQ(got.loaded, want.loaded);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.frames, want.frames);
        EXPECT_EQ(got.grey, want.grey);
        // Compared inside EXPECT_TRUE so that a mismatch does not print whole buffers.
        EXPECT_TRUE(got.pixels == want.pixels);
        EXPECT_TRUE(got.jpeg == want.jpeg);
        // Also demands that saving worked whenever loading did; two equal failures would otherwise
        // pass.
        EXPECT_EQ(got.jpeg.empty(), !want.loaded);
        // Unloads after steps 3, 7 and 11, so that reuse is tried both with and without an Unload
        // between files.
        if (i % 4 == 3)
            reused.Unload();
    }
}

} // namespace
} // namespace pagrim
