// The preview pane's integer layout, without any window system.

#include "PreviewGeometry.h"

#include <gtest/gtest.h>

namespace pagrim {
namespace {

struct ImageBoxCase {
    const char* name;
    int paneWidth, paneHeight, imageWidth, imageHeight;
    PreviewRect box;
};

class PreviewImageBoxTest : public ::testing::TestWithParam<ImageBoxCase> {};

TEST_P(PreviewImageBoxTest, FitsKeepingProportions)
{
    const ImageBoxCase& c = GetParam();
    const PreviewRect box = PreviewImageBox(c.paneWidth, c.paneHeight, c.imageWidth, c.imageHeight);
    EXPECT_EQ(box, c.box) << box.left << "," << box.top << " - " << box.right << "," << box.bottom;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewImageBoxTest,
    ::testing::Values(
        // w = 185, h = 285: r = 2 > 185 / 285, n = 92, d = 96.
        ImageBoxCase{"WideImage", 200, 300, 400, 200, {5, 101, 190, 194}},
        // r = 0.25 is not greater than 185 / 285: n = 71, d = 57.
        ImageBoxCase{"TallImage", 200, 300, 100, 400, {62, 5, 133, 290}},
        // Equal ratios take the full height.
        ImageBoxCase{"SameRatio", 215, 315, 200, 300, {5, 5, 205, 305}},
        // The placeholder's 200 x 400 shape.
        ImageBoxCase{"Placeholder", 200, 300, 200, 400, {26, 5, 169, 290}},
        // Nothing to scale by: the whole inner box, never a division by zero.
        ImageBoxCase{"NoImageWidth", 200, 300, 0, 400, {5, 5, 190, 290}},
        ImageBoxCase{"NoImageHeight", 200, 300, 400, 0, {5, 5, 190, 290}},
        ImageBoxCase{"TinyPane", 10, 10, 400, 200, {5, 5, 0, 0}},
        // A line of pixels: n = 0, d = 142.
        ImageBoxCase{"OnePixelHigh", 200, 300, 16384, 1, {5, 147, 190, 148}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewLayoutTest, ShadowOfAnImage)
{
    const PreviewLayout layout = ComputePreviewLayout(200, 300, 400, 200, true);
    EXPECT_EQ(layout.imageBox, (PreviewRect{5, 101, 190, 194}));
    EXPECT_EQ(layout.shadow[0], (PreviewPoint{191, 105}));
    EXPECT_EQ(layout.shadow[1], (PreviewPoint{191, 196}));
    EXPECT_EQ(layout.shadow[2], (PreviewPoint{9, 196}));
}

TEST(PreviewLayoutTest, PlaceholderShadowAndText)
{
    // The image box of the 200 x 400 shape in a 200 x 300 pane is (26, 5) - (169, 290):
    // bw = 143, bh = 285, m = 14.
    const PreviewLayout layout = ComputePreviewLayout(200, 300, 123, 456, false);
    EXPECT_EQ(layout.shadow[0], (PreviewPoint{198, 5}));
    EXPECT_EQ(layout.shadow[1], (PreviewPoint{198, 298}));
    EXPECT_EQ(layout.shadow[2], (PreviewPoint{5, 298}));
    EXPECT_EQ(layout.textBox, (PreviewRect{40, 76, 155, 147}));
}

} // namespace
} // namespace pagrim
