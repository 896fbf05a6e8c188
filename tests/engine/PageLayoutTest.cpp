/*
 * Checks how page boxes and image placements follow from millimetre settings, against fixed
 * expected numbers. Most tests fill a ConvertSettings, get a PageBox from ResolvePageBox for a
 * named size or from ImagePageBox for a page made from the image, and hand that box with the same
 * settings to PlaceImage. Both calls need the same settings, since an image-sized box already
 * contains the margins that the placement then steps over. Tables of cases drive the parameterised
 * suites.
 */
#include "model/PageLayout.h"

#include <gtest/gtest.h>

namespace pagrim {
namespace {

// Catalogue millimetres, slightly off ISO A4: 209.903 × 72 / 25.4 gives 595.00063 units and
// 297.039 gives 842.00031.
constexpr double kA4W = 209.903;
constexpr double kA4H = 297.039;

// With four equal margins, x and y are the same wherever the image starts at the margin. The rest
// keeps its defaults, so 10 mm comes out as 10 × 72 / 25.4 = 28.346457 units.
ConvertSettings Margins(double mm)
{
    ConvertSettings s;
    s.marginTopMm = s.marginBottomMm = s.marginLeftMm = s.marginRightMm = mm;
    return s;
}

TEST(PageLayout, MmToUnits)
{
    EXPECT_DOUBLE_EQ(MmToUnits(25.4, 72), 72.0);
    EXPECT_DOUBLE_EQ(MmToUnits(10, 72), 28.346456692913385);
    EXPECT_DOUBLE_EQ(MmToUnits(0, 300), 0.0);
}

struct NamedCase {
    const char* name;
    double widthMm, heightMm, dpi;
    // 1 asks for width and height to be swapped, 0 keeps them as given.
    int landscape;
    double expectW, expectH;
};

class ResolvePageBoxTest : public testing::TestWithParam<NamedCase> {};

TEST_P(ResolvePageBoxTest, GivesTheBox)
{
    const NamedCase& c = GetParam();
    ConvertSettings s;
    s.dpi = c.dpi;
    s.landscape = c.landscape;
    const PageBox box = ResolvePageBox(s, c.widthMm, c.heightMm);
    EXPECT_NEAR(box.width, c.expectW, 5e-4);
    EXPECT_NEAR(box.height, c.expectH, 5e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ResolvePageBoxTest,
    testing::Values(NamedCase{"A4", kA4W, kA4H, 72, 0, 595.00063, 842.00031},
                    NamedCase{"A4 landscape", kA4W, kA4H, 72, 1, 842.00031, 595.00063},
                    NamedCase{"A4 at 144 dpi", kA4W, kA4H, 144, 0, 1190.0013, 1684.0006},
                    // A size already wider than tall turns taller than wide in landscape.
                    NamedCase{"ledger landscape", 431.8, 279.4, 72, 1, 792.0, 1224.0}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores here, so "A4 at 144 dpi" is
        // registered as A4_at_144_dpi. The cast below keeps negative char values away from
        // isalnum, which is undefined for them.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(PageLayout, ImageSizePageIgnoresOrientationAndScale)
{
    ConvertSettings s = Margins(10);
    s.landscape = 1;
    s.scaleMode = static_cast<int>(ScaleMode::ByFactor);
    s.scaleValue = 3;
    const PageBox box = ImagePageBox(s, 1000, 500);
    // 1000 + 2 × 28.346457: one unit per pixel with the margins added around. Width stays the
    // larger side although landscape is set.
    EXPECT_NEAR(box.width, 1056.69291, 1e-5);
    EXPECT_NEAR(box.height, 556.69291, 1e-5);
    const ImagePlacement p = PlaceImage(s, 1000, 500, box);
    EXPECT_NEAR(p.x, 28.346457, 1e-6);
    EXPECT_NEAR(p.y, 28.346457, 1e-6);
    EXPECT_EQ(p.scale, 1.0);
}

struct PlaceCase {
    const char* name;
    int scaleMode;
    double scaleValue;
    double imageW, imageH;
    double x, y, scale;
};

class PlaceImageTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceImageTest, OnA4With10mmMargins)
{
    const PlaceCase& c = GetParam();
    ConvertSettings s = Margins(10);
    // A non-zero index marks a named page. With 0 the page would count as made from the image, and
    // the scale mode under test would be ignored.
    s.pageSizeIndex = 6;
    s.scaleMode = c.scaleMode;
    s.scaleValue = c.scaleValue;
    const PageBox page = ResolvePageBox(s, kA4W, kA4H);
    const ImagePlacement p = PlaceImage(s, c.imageW, c.imageH, page);
    EXPECT_NEAR(p.x, c.x, 1e-5);
    EXPECT_NEAR(p.y, c.y, 1e-5);
    EXPECT_NEAR(p.scale, c.scale, 1e-8);
}

// The margin box is 538.30772 × 785.30740 units. FitWide scales by 538.30772 / 1000, which makes
// the image 269.15386 high, and halves the rest: 28.346457 + (785.30740 − 269.15386) / 2 =
// 286.42323. FitTall scales by 785.30740 / 900 and centres across in the same way. The modes that
// do not fit do not centre either: both offsets are the plain margin, even for an image larger
// than the page.
INSTANTIATE_TEST_SUITE_P(
    Modes, PlaceImageTest,
    testing::Values(
        // Wide image: touches left and right of the margin box, centred vertically.
        PlaceCase{"FitWide", 0, 1, 1000, 500, 28.346457, 286.42323, 0.53830772},
        // Tall image: touches top and bottom, centred horizontally.
        PlaceCase{"FitTall", 0, 1, 300, 900, 166.61575, 28.346457, 0.87256378},
        // Same proportions as the margin box: the equality takes the second branch.
        PlaceCase{"FitEqualRatio", 0, 1, 538.30772, 785.30740, 28.346457, 28.346457, 1.0},
        PlaceCase{"UnscaledRunsOffThePage", 1, 1, 3000, 3000, 28.346457, 28.346457, 1.0},
        PlaceCase{"ByFactorHalf", 2, 0.5, 1000, 500, 28.346457, 28.346457, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageLayout, WorkedExampleMarginBox)
{
    ConvertSettings s = Margins(10);
    const PageBox page = ResolvePageBox(s, kA4W, kA4H);
    EXPECT_NEAR(page.width, 595.00063, 5e-5);
    EXPECT_NEAR(page.height, 842.00031, 5e-5);
    // Called directly, so neither the page index nor the scale mode has to be set.
    const ImagePlacement p = FitImageToPage(s, 1000, 500, page);
    // The image covers the margin box's full width.
    EXPECT_NEAR(1000 * p.scale, 538.30772, 1e-4);
    EXPECT_NEAR(500 * p.scale, 269.15386, 1e-4);
}

// Pages of the image's physical size: pixels × 72 / resolution, margins in points.
struct PhysicalCase {
    const char* name;
    double imageW, imageH;
    Resolution stated;
    // dpi is the fallback for an image whose stated resolution is missing, {0, 0}, or absurd.
    double dpi, marginMm;
    double pageW, pageH;
    // x is the expected y as well, the margins being equal. pixelAspect is the vertical scale
    // divided by the horizontal one.
    double x, scale, pixelAspect;
};

class PhysicalPageTest : public testing::TestWithParam<PhysicalCase> {};

TEST_P(PhysicalPageTest, BoxAndPlacement)
{
    const PhysicalCase& c = GetParam();
    ConvertSettings s = Margins(c.marginMm);
    s.dpi = c.dpi;
    s.imagePageSize = static_cast<int>(ImagePageSize::Resolution);
    s.landscape = 1; // ignored, as for "Use image size"
    s.scaleMode = static_cast<int>(ScaleMode::ByFactor);
    s.scaleValue = 3;
    // The stated resolution goes to both calls; box and placement would disagree if only one of
    // them knew it.
    const PageBox box = ImagePageBox(s, c.imageW, c.imageH, c.stated);
    EXPECT_NEAR(box.width, c.pageW, 1e-3);
    EXPECT_NEAR(box.height, c.pageH, 1e-3);
    const ImagePlacement p = PlaceImage(s, c.imageW, c.imageH, box, c.stated);
    EXPECT_NEAR(p.x, c.x, 1e-6);
    EXPECT_NEAR(p.y, c.x, 1e-6);
    EXPECT_NEAR(p.scale, c.scale, 1e-9);
    EXPECT_NEAR(p.pixelAspect, c.pixelAspect, 1e-9);
    // The image fills the margin box exactly.
    EXPECT_NEAR(p.x + c.imageW * p.scale + p.x, box.width, 1e-6);
    // Height needs the extra factor: for NonSquare, 144 × 1 × 0.5 = 72.
    EXPECT_NEAR(p.y + c.imageH * p.scale * p.pixelAspect + p.y, box.height, 1e-6);
}

// A4At300 gives 2480 × 72 / 300 = 595.2. MarginsInPoints gives 400 × 0.36 = 144 plus two margins
// of 72, so 288, and its dpi of 300 touches neither part. Where the dpi setting steps in, 300
// pixels at 150 become 144 points.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhysicalPageTest,
    testing::Values(
        PhysicalCase{"A4At300", 2480, 3508, {300, 300}, 72, 0, 595.2, 841.92, 0, 0.24, 1},
        PhysicalCase{"MarginsInPoints", 400, 300, {200, 200}, 300, 25.4, 288, 252, 72, 0.36, 1},
        PhysicalCase{"NonSquare", 144, 144, {72, 144}, 72, 0, 144, 72, 0, 1, 0.5},
        PhysicalCase{"NoneStatedUsesDpi", 300, 150, {0, 0}, 150, 0, 144, 72, 0, 0.48, 1},
        PhysicalCase{"AbsurdUsesDpi", 300, 150, {1, 1}, 150, 0, 144, 72, 0, 0.48, 1},
        PhysicalCase{"NoneStatedAt72IsImageSize", 300, 150, {0, 0}, 72, 10, 356.692913,
                     206.692913, 28.346457, 1, 1}),
    [](const testing::TestParamInfo<PhysicalCase>& info) { return std::string(info.param.name); });

TEST(PageLayout, UseImageSizeIgnoresAStatedResolution)
{
    ConvertSettings s = Margins(10);
    // imagePageSize keeps its default here, so 300 pixels per inch changes neither the box nor the
    // scale.
    const PageBox box = ImagePageBox(s, 1000, 500, Resolution{300, 300});
    EXPECT_NEAR(box.width, 1056.69291, 1e-5);
    const ImagePlacement p = PlaceImage(s, 1000, 500, box, Resolution{300, 300});
    EXPECT_EQ(p.scale, 1.0);
    EXPECT_EQ(p.pixelAspect, 1.0);
    // Named pages too: the resolution choice is read only with pageSizeIndex 0.
    s.pageSizeIndex = 1;
    s.imagePageSize = static_cast<int>(ImagePageSize::Resolution);
    const PageBox a4 = ResolvePageBox(s, kA4W, kA4H);
    EXPECT_NEAR(PlaceImage(s, 1000, 500, a4, Resolution{300, 300}).scale, 0.53830772, 1e-6);
}

} // namespace
} // namespace pagrim
