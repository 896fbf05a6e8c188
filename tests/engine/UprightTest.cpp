// Scans made upright and straight by the page's matrix: the turn and the skew found, pages
// without text left alone, the image bytes kept, and the text layer read back by poppler and
// MuPDF as from the page upright and straight.

#include "convert/ConversionRun.h"
#include "image/ImageFile.h"
#include "model/ImageStream.h"
#include "ocr/PageStraightener.h"

#include "Clock.h"
#include "support/FakeFrontEnd.h"
#include "support/PdfInspect.h"
#include "support/SyntheticImages.h"
#include "support/TestSupport.h"
#include "support/TextPages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace pagrim {
namespace {

using test::FakeFrontEnd;

const std::vector<std::string> kLines = {
    "It was the best of times, it was the worst of times,",
    "it was the age of wisdom, it was the age of foolishness,",
    "it was the epoch of belief, it was the epoch of incredulity,",
    "it was the season of Light, it was the season of Darkness.",
};
constexpr double kPageWidthPt = 432;
constexpr double kPageHeightPt = 216;
constexpr int kScanDpi = 200;

std::vector<std::string> Tokens(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;)
        tokens.push_back(t);
    return tokens;
}

std::vector<std::string> ExpectedWords()
{
    std::string all;
    for (const std::string& line : kLines)
        all += line + "\n";
    return Tokens(all);
}

// Per cent of `expected` found in `found` in order (a longest common subsequence).
double Accuracy(const std::vector<std::string>& expected, const std::vector<std::string>& found)
{
    std::vector<std::vector<int>> lcs(expected.size() + 1, std::vector<int>(found.size() + 1, 0));
    for (std::size_t i = 1; i <= expected.size(); ++i)
        for (std::size_t j = 1; j <= found.size(); ++j)
            lcs[i][j] = expected[i - 1] == found[j - 1] ? lcs[i - 1][j - 1] + 1
                                                        : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    return 100.0 * lcs[expected.size()][found.size()] / static_cast<double>(expected.size());
}

// `page` turned clockwise by `degrees` about its middle, in a frame of the same size, white
// brought in at the corners (bilinear).
test::GreyPage Tilt(const test::GreyPage& page, double degrees)
{
    test::GreyPage out = page;
    const double a = degrees * 3.14159265358979323846 / 180;
    const double c = std::cos(a), s = std::sin(a);
    const double cx = (page.width - 1) / 2.0, cy = (page.height - 1) / 2.0;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            // The source of (x, y): turned back.
            const double dx = x - cx, dy = y - cy;
            const double sx = c * dx + s * dy + cx, sy = -s * dx + c * dy + cy;
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            const auto at = [&](int px, int py) -> double {
                if (px < 0 || py < 0 || px >= page.width || py >= page.height)
                    return 255;
                return page.pixels[static_cast<std::size_t>(py) * page.width + px];
            };
            const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                             fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
            out.pixels[static_cast<std::size_t>(y) * page.width + x] =
                static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
        }
    }
    return out;
}

ImageFrame Frame(const test::GreyPage& page)
{
    ImageFrame f;
    f.width = page.width;
    f.height = page.height;
    f.channels = 1;
    f.stride = static_cast<std::size_t>(page.width);
    f.pixels = page.pixels;
    f.grayScale = true;
    return f;
}

class UprightTest : public testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(dir.file("tmp").c_str(), 0700);
        options.clock = &clock;
        options.tempParent = dir.file("tmp");
        options.prepareThreads = 2;
        test::WriteTextPdf(dir.file("source.pdf"), kLines, kPageWidthPt, kPageHeightPt, 12);
    }

    // The text page scanned at kScanDpi, rendered once for every test of the suite's process.
    static const test::GreyPage& Upright(const std::string& source)
    {
        static const test::GreyPage page = test::RenderGrey(source, kScanDpi);
        return page;
    }
    const test::GreyPage& Upright() { return Upright(dir.file("source.pdf")); }

    // `page` as a grey PNG that states nothing but its pixels.
    std::string Png(const std::string& name, const test::GreyPage& page)
    {
        const test::Bytes rows(page.pixels.begin(), page.pixels.end());
        const test::Bytes png = test::MakePng(page.width, page.height, 8, 0, rows);
        test::WriteFile(dir.file(name), std::string(png.begin(), png.end()));
        return dir.file(name);
    }

    RunSummary Convert(const std::string& output)
    {
        settings.outputPath = output;
        front.states.clear();
        front.events.clear();
        return ConvertMerged(settings, state, front, options);
    }

    test::TempDir dir;
    FixedClock clock{LocalTime{2026, 12, 15, 9, 5, 7, 60}};
    RunOptions options;
    ConvertSettings settings;
    ConvertRunState state;
    FakeFrontEnd front;
};

// ---- What the finders say -------------------------------------------------------------------

struct TurnCase {
    const char* name;
    int storedAs;     // EXIF orientation whose stored image the scan is (1, 3, 6 or 8)
    int quarterTurns; // clockwise quarter turns that make it upright
};

class QuarterTurns : public UprightTest, public testing::WithParamInterface<TurnCase> {};

TEST_P(QuarterTurns, AreFoundForEachWayAPageLies)
{
    PageStraightener finder(true, true);
    ASSERT_TRUE(finder.Init()) << finder.Error();
    const PageCorrection c =
        finder.Find(Frame(test::StoreForOrientation(Upright(), GetParam().storedAs)), kScanDpi);
    EXPECT_EQ(c.quarterTurns, GetParam().quarterTurns) << "confidence " << c.orientationConfidence;
    EXPECT_EQ(c.skewDegrees, 0); // a straight page stays straight
}

INSTANTIATE_TEST_SUITE_P(Orientations, QuarterTurns,
                         testing::Values(TurnCase{"Upright", 1, 0}, TurnCase{"TurnedLeft", 6, 1},
                                         TurnCase{"UpsideDown", 3, 2}, TurnCase{"TurnedRight", 8, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

class Skew : public UprightTest, public testing::WithParamInterface<double> {};

TEST_P(Skew, IsFoundWithinAFifthOfADegree)
{
    PageStraightener finder(false, true);
    ASSERT_TRUE(finder.Init());
    const double tilt = GetParam();
    const PageCorrection c = finder.Find(Frame(Tilt(Upright(), tilt)), kScanDpi);
    // The correction turns the other way.
    EXPECT_NEAR(c.skewDegrees, -tilt, 0.2);
    EXPECT_EQ(c.quarterTurns, 0);
}

INSTANTIATE_TEST_SUITE_P(Angles, Skew, testing::Values(3.0, -3.0),
                         [](const auto& info) { return info.param > 0 ? std::string("Clockwise") : std::string("Anticlockwise"); });

TEST_F(UprightTest, PagesWithoutTextAreLeftAlone)
{
    PageStraightener finder(true, true);
    ASSERT_TRUE(finder.Init());
    test::GreyPage blank = Upright();
    std::fill(blank.pixels.begin(), blank.pixels.end(), 255);
    test::GreyPage noise = blank;
    std::mt19937 random(7);
    for (auto& p : noise.pixels)
        p = static_cast<std::uint8_t>(random() & 0xFF);
    for (const auto* page : {&blank, &noise}) {
        const PageCorrection c = finder.Find(Frame(*page), kScanDpi);
        EXPECT_EQ(c.quarterTurns, 0) << "confidence " << c.orientationConfidence;
        EXPECT_EQ(c.skewDegrees, 0);
    }
}

// A word found on the picture turned clockwise, placed back onto the picture before the turn:
// on a 100 x 50 page, the box (10, 5)-(30, 15) with its baseline along y = 15.
TEST(TurnBack, PlacesWordsOntoThePageAsItLies)
{
    struct Found {
        int quarterTurns;
        int width, height, left, top, right, bottom;
        double x1, y1, x2, y2;
    };
    const Found cases[] = {{1, 50, 100, 35, 10, 45, 30, 35, 10, 35, 30},
                           {2, 100, 50, 70, 35, 90, 45, 90, 35, 70, 35},
                           {3, 50, 100, 5, 70, 15, 90, 15, 90, 15, 70}};
    for (const Found& f : cases) {
        PageText text;
        text.width = f.width;
        text.height = f.height;
        TextLine line{f.left, f.top, f.right, f.bottom, f.x1, f.y1, f.x2, f.y2, 10, {}};
        line.words.push_back(RecognisedWord{"word", f.left, f.top, f.right, f.bottom, f.x1, f.y1, f.x2, f.y2});
        text.lines.push_back(line);
        PageStraightener::TurnBack(text, f.quarterTurns);
        EXPECT_EQ(text.width, 100);
        EXPECT_EQ(text.height, 50);
        const RecognisedWord& w = text.lines[0].words[0];
        EXPECT_EQ(w.left, 10) << f.quarterTurns;
        EXPECT_EQ(w.top, 5) << f.quarterTurns;
        EXPECT_EQ(w.right, 30) << f.quarterTurns;
        EXPECT_EQ(w.bottom, 15) << f.quarterTurns;
        EXPECT_DOUBLE_EQ(w.baseX1, 10) << f.quarterTurns;
        EXPECT_DOUBLE_EQ(w.baseY1, 15) << f.quarterTurns;
        EXPECT_DOUBLE_EQ(w.baseX2, 30) << f.quarterTurns;
        EXPECT_DOUBLE_EQ(w.baseY2, 15) << f.quarterTurns;
        EXPECT_EQ(text.lines[0].left, 10) << f.quarterTurns;
        EXPECT_EQ(text.lines[0].bottom, 15) << f.quarterTurns;
    }
}

TEST(TurnOrientation, AddsClockwiseQuarterTurns)
{
    // Upright, then the EXIF turns in clockwise order; mirrored ones stay mirrored.
    EXPECT_EQ(TurnOrientation(1, 1), 6);
    EXPECT_EQ(TurnOrientation(6, 1), 3);
    EXPECT_EQ(TurnOrientation(1, 3), 8);
    EXPECT_EQ(TurnOrientation(8, 1), 1);
    EXPECT_EQ(TurnOrientation(2, 1), 7);
    EXPECT_EQ(TurnOrientation(4, 2), 2);
    EXPECT_EQ(TurnOrientation(5, 4), 5);
}

// ---- The pages written ----------------------------------------------------------------------

struct PageCase {
    const char* name;
    int storedAs;
    double tilt;
    bool lossless;
};

class UprightPages : public UprightTest, public testing::WithParamInterface<PageCase> {};

// The image stream's object and its raw bytes (qpdf).
std::string RawImageStream(const std::string& pdf)
{
    const std::string pages = test::RunCommand("qpdf --show-pages --with-images " + test::Quote(pdf)).out;
    std::smatch m;
    if (!std::regex_search(pages, m, std::regex(R"(images:\s+/\w+: (\d+) 0 R)")))
        return {};
    return test::RunCommand("qpdf --show-object=" + m[1].str() + " --raw-stream-data " + test::Quote(pdf)).out;
}

// The page box is `upright`'s, and poppler shows the page as `upright` within the noise of a
// turn's edges.
void ExpectShowsUpright(const std::string& pdf, const test::GreyPage& upright)
{
    const auto boxes = test::MediaBoxes(pdf);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].x1 - boxes[0].x0, upright.width, 0.01);
    EXPECT_NEAR(boxes[0].y1 - boxes[0].y0, upright.height, 0.01);
    const test::GreyPage shown = test::RenderGrey(pdf, 72);
    ASSERT_EQ(shown.width, upright.width);
    ASSERT_EQ(shown.height, upright.height);
    double difference = 0;
    for (std::size_t i = 0; i < shown.pixels.size(); ++i)
        difference += std::abs(shown.pixels[i] - upright.pixels[i]);
    EXPECT_LT(difference / shown.pixels.size(), 6.0);
}

TEST_P(UprightPages, ShowTheScanUprightAndStraightByTheirMatrix)
{
    const PageCase& c = GetParam();
    const test::GreyPage upright = Upright();
    const std::string scan =
        Png("scan.png", test::StoreForOrientation(Tilt(upright, c.tilt), c.storedAs));
    front.rows = {scan};
    settings.imageEncoding = static_cast<int>(c.lossless ? ImageEncoding::Lossless : ImageEncoding::Jpeg99);
    ASSERT_FALSE(Convert(dir.file("plain.pdf")).aborted);
    settings.rotatePages = 1;
    settings.deskew = 1;
    const RunSummary r = Convert(dir.file("fixed.pdf"));
    ASSERT_FALSE(r.aborted) << r.error;
    EXPECT_TRUE(test::QpdfCheck(dir.file("fixed.pdf")));
    EXPECT_EQ(front.states[0], kStateSucceeded);
    ASSERT_EQ(r.turned, c.storedAs == 1 ? 0 : 1);
    if (c.storedAs != 1)
        EXPECT_THAT(front.events, testing::Contains("message Turned upright: 1 page\nscan.png"));

    // The page box is the upright scan's; the page shows it as the upright page, within the
    // noise of the turn's edges.
    ExpectShowsUpright(dir.file("fixed.pdf"), upright);

    // Not a pixel of the image was touched: only the matrix turns it.
    const std::string before = RawImageStream(dir.file("plain.pdf"));
    const std::string after = RawImageStream(dir.file("fixed.pdf"));
    ASSERT_FALSE(before.empty());
    if (c.lossless)
        EXPECT_TRUE(before == after);
    EXPECT_EQ(test::Images(dir.file("fixed.pdf")).at(0).width,
              test::Images(dir.file("plain.pdf")).at(0).width);
}

INSTANTIATE_TEST_SUITE_P(
    Scans, UprightPages,
    testing::Values(PageCase{"UprightJpeg", 1, 0, false}, PageCase{"TurnedLeftLossless", 6, 0, true},
                    PageCase{"UpsideDownTiltedLossless", 3, 2.5, true},
                    PageCase{"TurnedRightTiltedJpeg", 8, -3, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Pages turned by hand ----------------------------------------------------------------------

struct HandCase {
    const char* name;
    int storedAs; // how the scan lies (as an EXIF orientation would show it upright)
    int turns;    // the user's clockwise quarter turns that stand it upright
    bool lossless;
    bool text;
};

class HandTurns : public UprightTest, public testing::WithParamInterface<HandCase> {};

TEST_P(HandTurns, ShowThePageAsTurnedWithoutTouchingAPixel)
{
    const HandCase& c = GetParam();
    const test::GreyPage upright = Upright();
    front.rows = {Png("scan.png", test::StoreForOrientation(upright, c.storedAs))};
    settings.imageEncoding = static_cast<int>(c.lossless ? ImageEncoding::Lossless : ImageEncoding::Jpeg99);
    ASSERT_FALSE(Convert(dir.file("plain.pdf")).aborted);
    front.turns[0] = c.turns;
    settings.ocr = c.text ? 1 : 0;
    // Turning upright by itself leaves a page the user turned alone.
    settings.rotatePages = c.text ? 1 : 0;
    const RunSummary r = Convert(dir.file("turned.pdf"));
    ASSERT_FALSE(r.aborted) << r.error;
    EXPECT_TRUE(test::QpdfCheck(dir.file("turned.pdf")));
    EXPECT_EQ(r.turned, 0); // the user's turns are no finding to report
    ExpectShowsUpright(dir.file("turned.pdf"), upright);
    const std::string before = RawImageStream(dir.file("plain.pdf"));
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(before == RawImageStream(dir.file("turned.pdf")));
    if (c.text)
        EXPECT_GE(Accuracy(ExpectedWords(), Tokens(test::PdfText(dir.file("turned.pdf")))), 90);
}

INSTANTIATE_TEST_SUITE_P(
    Scans, HandTurns,
    testing::Values(HandCase{"RightLossless", 6, 1, true, false},
                    HandCase{"UpsideDownJpegCounterClockwise", 3, -2, false, false},
                    HandCase{"LeftWithText", 8, 3, true, true},
                    HandCase{"FullCircle", 1, 4, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The text layer -------------------------------------------------------------------------

struct TextCase {
    const char* name;
    int storedAs;
    double tilt;
    bool correct; // --rotate-pages --deskew
};

class UprightText : public UprightTest, public testing::WithParamInterface<TextCase> {};

TEST_P(UprightText, ReadsBackAsFromTheUprightPage)
{
    const TextCase& c = GetParam();
    settings.ocr = 1;
    front.rows = {Png("upright.png", Upright())};
    ASSERT_FALSE(Convert(dir.file("upright.pdf")).aborted);
    const std::vector<std::string> expected = ExpectedWords();
    const double poppler = Accuracy(expected, Tokens(test::PdfText(dir.file("upright.pdf"))));
    ASSERT_GE(poppler, 95);

    front.rows = {Png("scan.png", test::StoreForOrientation(Tilt(Upright(), c.tilt), c.storedAs))};
    settings.rotatePages = c.correct ? 1 : 0;
    settings.deskew = c.correct ? 1 : 0;
    const RunSummary r = Convert(dir.file("scan.pdf"));
    ASSERT_FALSE(r.aborted) << r.error;
    EXPECT_EQ(r.withoutText, 0);
    EXPECT_GE(Accuracy(expected, Tokens(test::PdfText(dir.file("scan.pdf")))), poppler - 2);
    const std::string mupdf =
        test::RunCommand("mutool draw -q -F txt -o - " + test::Quote(dir.file("scan.pdf")) + " 2>/dev/null").out;
    EXPECT_GE(Accuracy(expected, Tokens(mupdf)), poppler - 2);
}

INSTANTIATE_TEST_SUITE_P(
    Scans, UprightText,
    testing::Values(TextCase{"TurnedLeftTiltedCorrected", 6, 3, true},
                    TextCase{"UpsideDownTiltedCorrected", 3, -2, true},
                    // Not corrected: the text is read from an upright copy, the lines run down
                    // or up the page or upside down, and the words follow them.
                    TextCase{"TurnedRightAsItIs", 8, 0, false}, TextCase{"TurnedLeftAsItIs", 6, 0, false},
                    TextCase{"UpsideDownAsItIs", 3, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UprightTest, WordsOfATiltedLineAreAsHighAsItsLetters)
{
    // A scan tilted by 2 degrees, not straightened: each word sits on its sloping line, as high
    // as the upright page's words, so neighbouring lines do not overlap.
    settings.ocr = 1;
    front.rows = {Png("upright.png", Upright())};
    ASSERT_FALSE(Convert(dir.file("upright.pdf")).aborted);
    front.rows = {Png("tilted.png", Tilt(Upright(), 2))};
    ASSERT_FALSE(Convert(dir.file("tilted.pdf")).aborted);
    const auto height = [](const std::vector<test::WordBox>& words) {
        double sum = 0;
        for (const auto& w : words)
            sum += w.y1 - w.y0;
        return words.empty() ? 0 : sum / words.size();
    };
    const auto upright = test::Words(dir.file("upright.pdf"));
    const auto tilted = test::Words(dir.file("tilted.pdf"));
    ASSERT_FALSE(upright.empty());
    ASSERT_FALSE(tilted.empty());
    // A word's box on a 2 degree slope is a little taller than the word (its length times the
    // slope); the line's box is far taller.
    EXPECT_LT(height(tilted), height(upright) * 1.5);
}

} // namespace
} // namespace pagrim
