// Searchable pages: recognised text written invisibly over the image, checked with poppler
// (the words and their boxes as a reader finds them, the rendering) and qpdf.

#include "convert/ConversionRun.h"
#include "model/PageLayout.h"
#include "image/ImageFile.h"
#include "ocr/OcrLanguages.h"
#include "ocr/TextRecognizer.h"
#include "pdf/EncryptPdfFile.h"

#include "Clock.h"
#include "support/FakeFrontEnd.h"
#include "support/PdfInspect.h"
#include "support/SyntheticImages.h"
#include "support/TestSupport.h"
#include "support/TextPages.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

namespace pagrim {
namespace {

using test::FakeFrontEnd;
using testing::ElementsAreArray;

// The text of the source page. It is both what gets scanned and what recognition has to return, so
// the two cannot drift apart.
const std::vector<std::string> kLines = {
    "It was the best of times, it was the worst of times,",
    "it was the age of wisdom, it was the age of foolishness.",
};
// 432 by 144 points are 6 by 2 inches, which at 200 dpi make a scan of 1200 by 400 pixels.
constexpr double kPageWidthPt = 432;
constexpr double kPageHeightPt = 144;
constexpr int kScanDpi = 200;

// Splits at white space, so the spacing and line breaks a reader puts out do not matter.
// Punctuation stays with its word: "times," is one token.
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

// Drops the boxes, so the order and spelling of the words can be compared before their positions.
std::vector<std::string> Texts(const std::vector<test::WordBox>& words)
{
    std::vector<std::string> texts;
    for (const auto& w : words)
        texts.push_back(w.text);
    return texts;
}

class TextLayerTest : public testing::Test {
protected:
    // The run's temporary files go to a folder of their own inside the test's folder, which lets a
    // test check afterwards that nothing was left behind. The source PDF is made anew for each
    // test.
    void SetUp() override
    {
        ::mkdir(dir.file("tmp").c_str(), 0700);
        options.clock = &clock;
        options.tempParent = dir.file("tmp");
        options.prepareThreads = 2;
        test::WriteTextPdf(source(), kLines, kPageWidthPt, kPageHeightPt, 12);
    }

    std::string source() const { return dir.file("source.pdf"); }

    // The text page scanned at kScanDpi: a grey PNG that states its resolution.
    std::string ScannedPng(const std::string& name)
    {
        test::RenderPng(source(), kScanDpi, dir.file(name));
        return dir.file(name);
    }

    // The text page scanned, stored turned for EXIF `orientation` in a grey JPEG.
    std::string ScannedJpeg(const std::string& name, int orientation)
    {
        // Rearranges the upright pixels into the stored order for this orientation. MakeJpeg then
        // states the same orientation in the file, so a program that honours the tag sees the page
        // upright.
        const test::GreyPage stored =
            test::StoreForOrientation(test::RenderGrey(source(), kScanDpi), orientation);
        test::WriteFile(dir.file(name),
                        [&] {
                            const test::Bytes b = test::MakeJpeg(stored.width, stored.height, 1,
                                                                 stored.pixels, orientation);
                            return std::string(b.begin(), b.end());
                        }());
        return dir.file(name);
    }

    // Clears what the front end recorded, so after a second conversion in the same test the states
    // and events are those of the second run. The settings and the run state carry over. With
    // perImage the output is a folder, otherwise a single file.
    RunSummary Convert(const std::string& output, bool perImage = false)
    {
        settings.outputPath = output;
        front.states.clear();
        front.events.clear();
        return perImage ? ConvertPerImage(settings, state, front, options)
                        : ConvertMerged(settings, state, front, options);
    }

    test::TempDir dir;
    // The options hold a pointer to this clock, so it has to live as long as the fixture does.
    FixedClock clock{LocalTime{2026, 12, 15, 9, 5, 7, 60}};
    RunOptions options;
    ConvertSettings settings;
    ConvertRunState state;
    FakeFrontEnd front;
};

// ---- Every mode: the words are read back, and the page looks exactly as without them -----

struct ModeCase {
    const char* name;
    ImageEncoding encoding;
    bool stamps;
    int encryptLevel; // -1: not encrypted
    bool perImage;
};

class TextLayerModes : public TextLayerTest, public testing::WithParamInterface<ModeCase> {};

// Converts the same scan twice with nothing but the output path and the ocr setting changed. Any
// difference in the rendered pages must then come from the text layer.
TEST_P(TextLayerModes, WordsAreFoundAndThePageRendersTheSame)
{
    const ModeCase& c = GetParam();
    front.rows = {ScannedPng("scan.png")};
    settings.imageEncoding = static_cast<int>(c.encoding);
    if (c.stamps) {
        settings.headerText = "Header ~page NO~";
        settings.watermarkText = "Draft";
        settings.watermarkPosition = 4;
        settings.watermarkSizeMm = 20;
    }
    // Stays empty for the cases without encryption, and later decides how the result is opened and
    // checked.
    std::string password;
    if (c.encryptLevel >= 0) {
        settings.encrypt = 1;
        settings.encryptLevel = c.encryptLevel;
        settings.userPassword = password = "user";
        settings.ownerPassword = "owner";
    }
    // The closing slash makes the path a folder. A run per image names its file after the image,
    // so scan.png becomes scan.pdf in it.
    const std::string plainOut = c.perImage ? dir.file("plain/") : dir.file("plain.pdf");
    const std::string textOut = c.perImage ? dir.file("text/") : dir.file("text.pdf");
    ASSERT_FALSE(Convert(plainOut, c.perImage).aborted);
    settings.ocr = 1;
    const RunSummary r = Convert(textOut, c.perImage);
    ASSERT_FALSE(r.aborted) << r.error;
    EXPECT_EQ(r.withoutText, 0);
    EXPECT_EQ(front.states[0], kStateSucceeded);
    const std::string plain = c.perImage ? plainOut + "scan.pdf" : plainOut;
    const std::string text = c.perImage ? textOut + "scan.pdf" : textOut;

    std::vector<std::string> found = Tokens(test::PdfText(text, password));
    if (c.stamps) {
        // The stamps are text too; the recognised words come in order around them.
        EXPECT_THAT(found, testing::IsSupersetOf({"Header", "1", "Draft"}));
        // None of the three stamp strings occurs in kLines, so erasing them takes away no
        // recognised word, and what remains can be compared in order.
        std::erase_if(found, [](const std::string& t) { return t == "Header" || t == "1" || t == "Draft"; });
    }
    EXPECT_THAT(found, ElementsAreArray(ExpectedWords()));
    if (password.empty()) {
        EXPECT_TRUE(test::QpdfCheck(text));
    } else {
        // Encrypted with everything else: nothing to read without the password.
        EXPECT_THAT(Tokens(test::PdfText(text)), testing::IsEmpty());
        // The user password is enough for qpdf to open the file and check its structure.
        EXPECT_EQ(test::RunCommand("qpdf --password=user --check " + test::Quote(text)).exitCode, 0);
    }
    // The font maps its codes to Unicode, and is embedded.
    const std::string fonts =
        test::RunCommand("pdffonts " + std::string(password.empty() ? "" : "-upw user ") +
                         test::Quote(text)).out;
    // The last three columns of pdffonts say whether the font is embedded, whether it is a subset
    // and whether it has a Unicode map. Without that map a reader could not turn the codes back
    // into words.
    EXPECT_THAT(fonts, testing::ContainsRegex("GlyphLessFont +CID TrueType +Identity-H +yes +no +yes"));
    // Not a pixel changes.
    EXPECT_EQ(test::RenderGrey(text, 100, password).pixels,
              test::RenderGrey(plain, 100, password).pixels);
}

// The four cases cover both encodings, with and without stamps, merged and per image, and three
// encryption levels besides none. They are a selection, not every combination.
INSTANTIATE_TEST_SUITE_P(
    Modes, TextLayerModes,
    testing::Values(ModeCase{"JpegMerge", ImageEncoding::Jpeg99, false, -1, false},
                    ModeCase{"LosslessStampsRc440", ImageEncoding::Lossless, true, kEncryptRc4_40, false},
                    ModeCase{"JpegStampsAes256PerImage", ImageEncoding::Jpeg99, true, kEncryptAes256, true},
                    ModeCase{"LosslessAes128PerImage", ImageEncoding::Lossless, false, kEncryptAes128, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The boxes: each word lies where the image shows it -------------------------------------

struct PlaceCase {
    const char* name;
    ImageEncoding encoding; // lossless: the JPEG is copied, turned by the page's matrix
    // The EXIF orientation in which the scan is stored: 1 is upright, 6 and 8 are quarter turns in
    // opposite directions.
    int orientation;
    int layout; // 0 image size with margins, 1 image size and resolution, 2 named page, fitted
};

class TextLayerPlacement : public TextLayerTest, public testing::WithParamInterface<PlaceCase> {};

// Takes the word boxes of the source PDF, moves them to where the layout puts the image, and
// compares them with the boxes found in the result. The expected positions thus come from the
// layout functions and the source page, not from recognition.
TEST_P(TextLayerPlacement, WordBoxesCoverTheWordsOnThePage)
{
    const PlaceCase& c = GetParam();
    front.rows = {ScannedJpeg("scan.jpg", c.orientation)};
    settings.ocr = 1;
    settings.imageEncoding = static_cast<int>(c.encoding);
    // The margins differ from each other, so mixing up two of them would move the words away from
    // their expected places.
    settings.marginLeftMm = 10;
    settings.marginBottomMm = 5;
    settings.marginTopMm = 3;
    // Set for the named page alone; in the other layouts the page size follows from the image.
    std::optional<PageBox> named;
    if (c.layout == 1) {
        settings.imagePageSize = static_cast<int>(ImagePageSize::Resolution);
        settings.dpi = kScanDpi; // the JPEG states no resolution
    } else if (c.layout == 2) {
        settings.pageSizeIndex = 1;
        settings.scaleMode = static_cast<int>(ScaleMode::FitToPage);
        options.pageSize = PageSizeChoice{"A5", 148, 210};
        // Answers false for any name, so no size comes from the lookup. The expected box below is
        // worked out from the same 148 by 210 millimetres as the choice.
        options.lookupPageSize = [](const std::string&, double&, double&) { return false; };
        named = ResolvePageBox(settings, 148, 210);
    }
    const std::string out = dir.file("out.pdf");
    const RunSummary r = Convert(out);
    ASSERT_FALSE(r.aborted) << r.error;

    // Where the layout puts the upright image, and so the source page's words.
    const double w = kPageWidthPt * kScanDpi / 72.0;
    const double h = kPageHeightPt * kScanDpi / 72.0;
    const PageBox page = named ? *named : ImagePageBox(settings, w, h);
    const ImagePlacement at = PlaceImage(settings, w, h, page);
    // The scale turns pixels into page units. The pixel aspect goes into the height alone, for
    // images whose resolution differs between the axes. Rounding brings the computed size back to
    // whole pixels.
    const double boxW = std::round(w) * at.scale;
    const double boxH = std::round(h) * at.scale * at.pixelAspect;
    const auto boxes = test::MediaBoxes(out);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].y1 - boxes[0].y0, page.height, 0.01);

    const std::vector<test::WordBox> expected = test::Words(source());
    const std::vector<test::WordBox> found = test::Words(out);
    // Must stop the test on a mismatch, because the loop below pairs the two lists by index.
    ASSERT_THAT(Texts(found), ElementsAreArray(Texts(expected)));
    int overlapping = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        test::WordBox e = expected[i];
        // The placement counts from the bottom of the page, the word boxes from the top. At one
        // unit per pixel with these margins the page is 400 + 22.68 = 422.68 high and the image
        // begins at 14.17, so top is 422.68 - 414.17 = 8.5, the 3 mm margin at the top.
        const double top = page.height - (at.y + boxH);
        // A position is carried over as a fraction of the source page: a word that starts at 216
        // of 432 points starts at half the width of the placed image.
        e.x0 = at.x + e.x0 / kPageWidthPt * boxW;
        e.x1 = at.x + e.x1 / kPageWidthPt * boxW;
        e.y0 = top + e.y0 / kPageHeightPt * boxH;
        e.y1 = top + e.y1 / kPageHeightPt * boxH;
        // IoU is the shared area of two boxes divided by the area they cover together. Half leaves
        // room for recognition to draw a box a little tighter or wider, while a box moved by a
        // whole word would fail.
        if (test::Iou(e, found[i]) >= 0.5)
            ++overlapping;
        else
            ADD_FAILURE() << found[i].text << ": IoU " << test::Iou(e, found[i]);
    }
    EXPECT_EQ(overlapping, static_cast<int>(found.size()));
}

// The turned cases also differ in how the image gets upright: the lossless one copies the JPEG and
// leaves the turning to the page's matrix. The words must be right for both.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TextLayerPlacement,
    testing::Values(PlaceCase{"JpegUprightImageSize", ImageEncoding::Jpeg99, 1, 0},
                    PlaceCase{"CopiedTurnedRightImageResolution", ImageEncoding::Lossless, 6, 1},
                    PlaceCase{"JpegTurnedLeftNamedPageFitted", ImageEncoding::Jpeg99, 8, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Faults ---------------------------------------------------------------------------------

TEST_F(TextLayerTest, APageWhoseTextCannotBeReadIsWrittenWithoutIt)
{
    // Tesseract keeps coordinates in 16 bits: a page one pixel wider than it can take.
    const std::string wide = dir.file("wide.png");
    test::WriteTestPng(wide, TextRecognizer::kMaxSide + 1, 8, true);
    front.rows = {ScannedPng("scan.png"), wide};
    settings.ocr = 1;
    const std::string out = dir.file("out.pdf");
    const RunSummary r = Convert(out);
    ASSERT_FALSE(r.aborted) << r.error;
    // A page that cannot be read does not abort the run. It counts as a page and also under
    // withoutText, and its row gets a state of its own instead of "succeeded".
    EXPECT_EQ(r.pages, 2);
    EXPECT_EQ(r.withoutText, 1);
    EXPECT_EQ(front.states[0], kStateSucceeded);
    EXPECT_EQ(front.states[1], kStateNoText);
    // The closing message names the page and why.
    const auto said = std::find_if(front.events.begin(), front.events.end(), [](const std::string& e) {
        return e.find(kMessagePagesWithoutText) != std::string::npos;
    });
    // Must stop the test when nothing was found, since the next line dereferences the iterator.
    ASSERT_NE(said, front.events.end());
    EXPECT_NE(said->find("wide.png: the image is too large to read text from"), std::string::npos) << *said;
    EXPECT_EQ(test::PageCount(out), 2);
    // The wide page adds no words, so the text of the whole file is that of the scan.
    EXPECT_THAT(Tokens(test::PdfText(out)), ElementsAreArray(ExpectedWords()));
}

TEST_F(TextLayerTest, ALanguageThatIsNotInstalledIsRefusedBeforeAnythingIsWritten)
{
    front.rows = {ScannedPng("scan.png")};
    settings.ocr = 1;
    // One language that is installed and one that is not: a single missing one is enough to refuse
    // the run, and the error names that one.
    settings.ocrLanguages = "eng+zz_none";
    const std::string out = dir.file("out.pdf");
    const RunSummary r = Convert(out);
    EXPECT_TRUE(r.aborted);
    EXPECT_THAT(r.error, testing::HasSubstr("\"zz_none\" is not installed"));
    EXPECT_FALSE(test::FileExists(out));
    // No row was given a state, so the refusal came before work on the first image was reported.
    EXPECT_TRUE(front.Events("state").empty());
}

// Cancels at the second look: the first is the run's own before the row, the second comes
// while the run waits for the page being recognised.
class CancelWhileRecognising : public FakeFrontEnd {
public:
    // Stays true once it has been reached, as a user's request to cancel would.
    bool CancelRequested() override { return ++m_looks >= 2; }

private:
    int m_looks = 0;
};

TEST_F(TextLayerTest, CancelStopsWithinThePage)
{
    CancelWhileRecognising cancelling;
    cancelling.rows = {ScannedPng("scan.png")};
    settings.ocr = 1;
    settings.outputPath = dir.file("out.pdf");
    // Called directly because the fixture's Convert passes its own front end, not the one that
    // cancels.
    const RunSummary r = ConvertMerged(settings, state, cancelling, options);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(test::FileExists(settings.outputPath));
    // The page was never taken: its row did not get as far as "succeeded".
    EXPECT_TRUE(cancelling.Events("state 0 succeeded").empty());
    // A cancelled run also has to remove its temporary files, not just withhold the output.
    EXPECT_TRUE(test::ListDir(dir.file("tmp")).empty());
}

// Runs the recogniser twice on the same image, first with a flag that stays false, then with one
// that is set from the start. The first run shows that the image does give text, so the empty
// result of the second is due to the flag.
TEST_F(TextLayerTest, RecognitionAskedToCancelStopsAndGivesNoText)
{
    ImageFile image;
    ASSERT_TRUE(image.Load(ScannedPng("scan.png")));
    TextRecognizer recognizer;
    ASSERT_TRUE(recognizer.Init("eng"));
    PageText text;
    const std::atomic<bool> go{false};
    ASSERT_EQ(recognizer.Recognise(image.Frame(), kScanDpi, &go, text), TextRecognizer::Outcome::Done);
    // The text records the size of the image it was read from, in pixels.
    EXPECT_EQ(text.width, image.Width());
    EXPECT_EQ(text.lines.size(), kLines.size());
    const std::atomic<bool> stop{true};
    // Receives the text object still filled by the first call, so the check below also shows that
    // a cancelled run clears old lines.
    EXPECT_EQ(recognizer.Recognise(image.Frame(), kScanDpi, &stop, text),
              TextRecognizer::Outcome::Cancelled);
    EXPECT_TRUE(text.lines.empty());
}

// ---- The resolution recognition is told -----------------------------------------------------

struct ResolutionCase {
    double dpi;
    int imagePageSize;
    // What the image file says about itself, one value per axis; an empty one means that the file
    // states nothing.
    Resolution stated;
    int expected;
};

class RecognitionResolutionTest : public testing::TestWithParam<ResolutionCase> {};

// The cases fix an order of precedence. A page laid out by the file's resolution uses that
// resolution, falling back on the setting if there is none. Otherwise a dpi other than the default
// 72 wins, and at 72 the file is asked, provided its value is plausible. For {400, 200} the result
// is 200, the lower of the two.
TEST_P(RecognitionResolutionTest, FollowsThePageOrTheFile)
{
    const ResolutionCase& c = GetParam();
    ConvertSettings s;
    s.dpi = c.dpi;
    s.imagePageSize = c.imagePageSize;
    EXPECT_EQ(RecognitionResolution(s, c.stated), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecognitionResolutionTest,
    testing::Values(ResolutionCase{72, 0, {300, 300}, 300},   // the default says nothing
                    ResolutionCase{72, 0, {}, 72},
                    ResolutionCase{72, 0, {3, 3}, 72},        // implausible: not trusted
                    ResolutionCase{150, 0, {300, 300}, 150},  // a dpi the user chose
                    ResolutionCase{150, 1, {400, 200}, 200},  // the page's own resolution
                    ResolutionCase{150, 1, {}, 150}));

// ---- Languages -----------------------------------------------------------------------------

TEST(OcrLanguages, ChoicesAreSplitCheckedAndNamed)
{
    EXPECT_THAT(SplitOcrLanguages("eng+deu"), ElementsAreArray({"eng", "deu"}));
    // Empty parts are dropped, so stray plus signs at the ends or in a row do no harm.
    EXPECT_THAT(SplitOcrLanguages("+eng++"), ElementsAreArray({"eng"}));
    EXPECT_EQ(JoinOcrLanguages({"eng", "chi_sim"}), "eng+chi_sim");
    EXPECT_TRUE(IsOcrLanguageCode("chi_sim"));
    // A code may not contain parts of a path.
    EXPECT_FALSE(IsOcrLanguageCode("../eng"));
    // An empty string means that the choice is accepted; otherwise the result is the message. The
    // order of the installed languages does not matter.
    EXPECT_EQ(CheckOcrLanguages("eng+deu", {"deu", "eng"}), "");
    EXPECT_THAT(CheckOcrLanguages("eng+fra", {"deu", "eng"}),
                testing::HasSubstr("\"fra\" is not installed (installed: deu, eng)"));
    EXPECT_THAT(CheckOcrLanguages("", {"eng"}), testing::HasSubstr("No language"));
    // Needs Tesseract's English data on the machine that runs the tests.
    EXPECT_THAT(InstalledOcrLanguages(), testing::Contains("eng"));
    // The osd data serves to detect orientation and script and is not a language to read, so it is
    // not offered.
    EXPECT_THAT(InstalledOcrLanguages(), testing::Not(testing::Contains("osd")));
}

TEST(OcrLanguages, TheDesktopLanguageIsTheDefaultWhenItsDataIsInstalled)
{
    // Portuguese falls back to English because its data is missing from the list passed below. For
    // zh_TW the region matters too, as it selects the traditional script.
    const struct {
        const char* locale;
        const char* expected;
    } cases[] = {
        {"de_DE.UTF-8", "deu"}, {"pt_BR", "eng"} /* not installed */, {"C", "eng"},
        {"zh_TW.UTF-8", "chi_tra"}, {"en_GB.UTF-8", "eng"},
    };
    const char* saved = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string keep = saved ? saved : "";
    for (const auto& c : cases) {
        ::setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(DefaultOcrLanguages({"chi_tra", "deu", "eng"}), c.expected) << c.locale;
    }
    // The environment belongs to the whole process, so later tests would see the last locale of
    // the table. A variable that was not set before is removed again, not left empty.
    if (saved)
        ::setenv("LC_ALL", keep.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

} // namespace
} // namespace pagrim
