/*
 * Checks the footer, header and watermark lines stamped on pages, first as plain geometry and then
 * in finished PDFs. PlaceStamp is tested directly with page boxes and settings, and the font
 * lookup on its own. The remaining tests let StampedPdf::Make write a document under a fixed clock
 * and inspect it with outside tools: qpdf for the text operations in the page content, pdftotext
 * for where words end up, and pdffonts for the embedded font. Those tools, and a Liberation Sans
 * or Arial font, must be installed.
 */
#include "Clock.h"
#include "pdf/PageStamps.h"
#include "pdf/PdfDocumentWriter.h"
#include "pdf/StampFont.h"

#include "support/TestSupport.h"
#include "support/TextPages.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>

namespace pagrim {
namespace {

using test::Quote;
using test::RunCommand;
using test::TempDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 595.00063 × 842.00031 units with the default settings; the expected positions below derive from
// these two numbers.
PageBox A4()
{
    return ResolvePageBox(ConvertSettings{}, 209.903, 297.039);
}

// ---- Geometry --------------------------------------------------------------------------------

TEST(PageStampPlacement, WorkedExampleOnA4)
{
    // Alignment codes are 0 left, 1 centre and 2 right. Watermark position 4 is the middle cell of
    // a three by three grid.
    ConvertSettings s;
    s.headerAlign = 1;
    s.footerAlign = 2;
    s.watermarkPosition = 4;
    const PageBox page = A4();

    const StampPlacement header = PlaceStamp(StampKind::Header, page, s);
    // Two percent of the page height: 842.00031 × 0.02.
    EXPECT_NEAR(header.size, 16.840006, 1e-6);
    // The upper edge stays 5 units below the top of the page: 842.00031 − 5 − 16.840006. The span
    // likewise keeps 5 units from both sides, 595.00063 − 10.
    EXPECT_NEAR(header.y, 820.16031, 1e-5);
    EXPECT_EQ(header.x, 5);
    EXPECT_NEAR(header.width, 585.00063, 1e-5);
    EXPECT_EQ(header.align, 1);

    const StampPlacement footer = PlaceStamp(StampKind::Footer, page, s);
    EXPECT_NEAR(footer.size, 16.840006, 1e-6);
    EXPECT_EQ(footer.y, 5);
    EXPECT_EQ(footer.x, 5);
    EXPECT_NEAR(footer.width, 585.00063, 1e-5);
    EXPECT_EQ(footer.align, 2);

    const StampPlacement mark = PlaceStamp(StampKind::Watermark, page, s);
    // A watermark is sized in millimetres, not by page height: 4 × 72 / 25.4. Its upper edge lies
    // 5 units under the middle of the page, 421.00016 − 5 − 11.338583 = 404.66157.
    EXPECT_NEAR(mark.size, 11.338583, 1e-6);
    EXPECT_NEAR(mark.y, 404.66157, 1e-5);
    EXPECT_NEAR(mark.width, 585.00063, 1e-5);
    EXPECT_EQ(mark.align, 1);
}

struct SizeCase {
    const char* label;
    StampKind kind;
    double pageHeight;
    double watermarkMm;
    double dpi;
    double expected;
    // Has a default so that most rows can leave it out; 1 selects pages of the image's physical
    // size.
    int imagePageSize = 0;
};

class PageStampSize : public testing::TestWithParam<SizeCase> {};

TEST_P(PageStampSize, IsTwoPercentOrMillimetresButNeverBelowTen)
{
    const SizeCase& c = GetParam();
    ConvertSettings s;
    s.watermarkSizeMm = c.watermarkMm;
    s.dpi = c.dpi;
    s.imagePageSize = c.imagePageSize;
    EXPECT_NEAR(PlaceStamp(c.kind, PageBox{600, c.pageHeight}, s).size, c.expected, 1e-5);
}

// 499 × 0.02 = 9.98 is raised to 10, and so is 2 mm at 72 dpi, which is 5.67. NaN, the product of
// 1e308 and 1e308 that overflows to infinity, and the negative size from a dpi of -72 end at 10
// too. Watermark10mmInPoints gives 10 × 72 / 25.4 = 28.346457 and not the 118.11 that 300 dpi
// would make of it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PageStampSize,
    testing::Values(SizeCase{"LowPage", StampKind::Footer, 499, 4, 72, 10},
                    SizeCase{"PageOf500", StampKind::Header, 500, 4, 72, 10},
                    SizeCase{"TallPage", StampKind::Header, 1000, 4, 72, 20},
                    SizeCase{"Watermark2mmAt72", StampKind::Watermark, 842, 2, 72, 10},
                    SizeCase{"Watermark10mmAt144", StampKind::Watermark, 842, 10, 144, 56.692913},
                    SizeCase{"WatermarkNaN", StampKind::Watermark, 842, kNaN, 72, 10},
                    SizeCase{"WatermarkInfinite", StampKind::Watermark, 842, 1e308, 1e308, 10},
                    SizeCase{"WatermarkNegativeDpi", StampKind::Watermark, 842, 4, -72, 10},
                    // Pages of the image's physical size measure in points whatever the dpi.
                    SizeCase{"Watermark10mmInPoints", StampKind::Watermark, 842, 10, 300, 28.346457, 1},
                    SizeCase{"HeaderInPoints", StampKind::Header, 1000, 4, 300, 20, 1}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.label); });

struct GridCase {
    int position;
    int row; // 0 top, 1 middle, 2 bottom
    int align;
};

class WatermarkGrid : public testing::TestWithParam<GridCase> {};

TEST_P(WatermarkGrid, RowAndAlignment)
{
    const GridCase& c = GetParam();
    ConvertSettings s;
    s.watermarkPosition = c.position;
    const PageBox page{600, 1000};
    // 4 mm at 72 dpi, the watermark size that the default settings lead to.
    const double size = 11.338582677165354;
    // Lower edges by row: 983.66, 483.66 and 5. The middle row hangs 5 units under half the page
    // height instead of being centred on it.
    const double rows[] = {1000 - 5 - size, 500 - 5 - size, 5};
    const StampPlacement at = PlaceStamp(StampKind::Watermark, page, s);
    EXPECT_NEAR(at.y, rows[c.row], 1e-9);
    EXPECT_EQ(at.align, c.align);
    EXPECT_EQ(at.x, 5);
    EXPECT_EQ(at.width, 590);
}

// From 0 to 8 the row is position / 3 and the alignment position % 3, so 5 gives row 1, align 2. A
// negative position acts like 0, top left, but one above 8 ends at the bottom left.
INSTANTIATE_TEST_SUITE_P(Positions, WatermarkGrid,
                         testing::Values(GridCase{-7, 0, 0}, GridCase{0, 0, 0}, GridCase{1, 0, 1},
                                         GridCase{2, 0, 2}, GridCase{3, 1, 0}, GridCase{4, 1, 1},
                                         GridCase{5, 1, 2}, GridCase{6, 2, 0}, GridCase{7, 2, 1},
                                         GridCase{8, 2, 2}, GridCase{9, 2, 0},
                                         GridCase{42, 2, 0}));

TEST(PageStampPlacement, UnknownAlignmentCodesAlignLeft)
{
    ConvertSettings s;
    // 3 and -1 lie just outside the known codes on either side.
    s.headerAlign = 3;
    s.footerAlign = -1;
    EXPECT_EQ(PlaceStamp(StampKind::Header, A4(), s).align, 0);
    EXPECT_EQ(PlaceStamp(StampKind::Footer, A4(), s).align, 0);
}

// ---- The font --------------------------------------------------------------------------------

TEST(StampFont, ArialResolvesToLiberationSansOrArial)
{
    const std::string file = MatchArialFontFile(nullptr);
    ASSERT_FALSE(file.empty()) << "fonts-liberation is needed for the stamps";
    // For a path without a slash, rfind returns npos, and adding 1 wraps to 0, which keeps the
    // whole text.
    const std::string name = file.substr(file.rfind('/') + 1);
    // With a start of 0, rfind can match only at the beginning, which makes these prefix tests.
    EXPECT_TRUE(name.rfind("LiberationSans-Regular", 0) == 0 || name.rfind("Arial", 0) == 0 ||
                name.rfind("arial", 0) == 0)
        << file;
}

TEST(StampFont, NoFontWithoutAcceptableMatch)
{
    FcConfig* empty = FcConfigCreate(); // knows no font at all
    EXPECT_EQ(MatchArialFontFile(empty), "");
    // The test created this configuration and has to release it. The check above is an EXPECT, so
    // this line is reached even when it fails.
    FcConfigDestroy(empty);
}

// ---- Stamps in produced PDFs ------------------------------------------------------------------

struct TextOp {
    double size = 0;
    double x = 0;
    double y = 0;
    std::string bytes; // the shown string, unescaped
};

// Undoes the backslash escapes of a PDF literal string: up to three octal digits, the letters n, r
// and t, and otherwise the escaped character itself, as for parentheses. A lone backslash at the
// end is kept.
std::string Unescape(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c >= '0' && c <= '7') {
            int v = 0;
            int n = 0;
            for (; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n, ++i)
                v = v * 8 + (s[i] - '0');
            // The digit loop stops one past the last digit, and the outer loop then steps on
            // again. In \101B the digits give 65, the letter A, and without this step back B would
            // be skipped.
            --i;
            out += static_cast<char>(v);
        } else {
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        }
    }
    return out;
}

// The text-showing operations of page `index` (from 0), in content order.
std::vector<TextOp> TextOps(const std::string& pdf, int index)
{
    // The page list from qpdf gives, in page order, the object number of each page's first content
    // stream. A second run then prints the wanted stream with its filters undone.
    const std::string pages = RunCommand("qpdf --json=2 --json-key=pages " + Quote(pdf)).out;
    std::vector<std::string> refs;
    const std::regex contents(R"re("contents":\s*\[\s*"(\d+) 0 R")re");
    for (std::sregex_iterator it(pages.begin(), pages.end(), contents), end; it != end; ++it)
        refs.push_back((*it)[1]);
    // An index past the last page gives an empty list instead of reading outside refs.
    if (index >= static_cast<int>(refs.size()))
        return {};
    const std::string stream = RunCommand("qpdf --show-object=" + refs[index] +
                                          " --filtered-stream-data " + Quote(pdf)).out;
    // PoDoFo shows the string in hex or as a literal; both are read back to bytes.
    const std::regex op(
        R"re(/\S+ (-?[0-9.]+) Tf\s+(?:-?[0-9.]+ Tz\s+)?(?:-?[0-9.]+ Tc\s+)?(-?[0-9.]+)\s+(-?[0-9.]+)\s+Td\s*(?:<([0-9A-Fa-f]*)>|\(((?:[^\\)]|\\[\s\S])*)\))\s*Tj)re");
    // Groups in the pattern: 1 is the font size, 2 and 3 the Td position, 4 the hex digits, 5 the
    // literal text. Tz and Tc operators may stand between Tf and Td, so the pattern allows for
    // them.
    std::vector<TextOp> ops;
    for (std::sregex_iterator it(stream.begin(), stream.end(), op), end; it != end; ++it) {
        std::string bytes;
        // One of groups 4 and 5 takes part in a match. Asking whether 4 matched, rather than
        // whether it has text, keeps an empty hex string in this branch.
        if ((*it)[4].matched) {
            const std::string hex = (*it)[4];
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        } else {
            bytes = Unescape((*it)[5]);
        }
        ops.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), bytes});
    }
    return ops;
}

// Vertical positions are left out, since alignment shows only in the horizontal extent.
struct Word {
    double xMin = 0, xMax = 0;
    std::string text;
};

// Words poppler finds on the first page, with their horizontal extent from the font's widths.
std::vector<Word> Words(const std::string& pdf)
{
    const std::string html = RunCommand("pdftotext -f 1 -l 1 -bbox " + Quote(pdf) + " -").out;
    const std::regex word(R"re(<word xMin="([-0-9.]+)" yMin="[-0-9.]+" xMax="([-0-9.]+)" yMax="[-0-9.]+">([^<]*)</word>)re");
    std::vector<Word> words;
    for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it)
        words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3]});
    return words;
}

class StampedPdf : public testing::Test {
protected:
    // A merge-style document of `pages` pages of a 600 x 400 image, page numbers from 1.
    std::string Make(const ConvertSettings& settings, int pages,
                     std::optional<PageBox> box = A4(), int imageWidth = 600,
                     int imageHeight = 400)
    {
        const std::string jpeg = m_dir.file("image.jpg");
        test::WriteTestJpeg(jpeg, imageWidth, imageHeight);
        // The counter gives each call its own file name, so a second PDF in one test does not
        // replace the first.
        const std::string pdf = m_dir.file("out" + std::to_string(m_count++) + ".pdf");
        // A fixed time, 7 March 2024 at 9:05, makes the expanded date and hour markers
        // predictable.
        FixedClock clock(LocalTime{2024, 3, 7, 9, 5, 0, 60});
        PdfDocumentWriter writer(clock);
        // The calls have an order: Open, the pages with their bookmarks, the document information,
        // then Close. The path is returned only after Close, when the tools can read the file.
        writer.Open(pdf, true);
        StampContext stamp{"scan.tif", 1};
        for (int i = 0; i < pages; ++i) {
            // Without a box the page takes the image's own size. The value returned here is what
            // ties the bookmark to its page.
            const int page = writer.AddImagePage(test::JpegPage(jpeg), settings, stamp, box);
            writer.AddBookmark(stamp.fileName, i, page);
            // The number printed by the page marker comes from this context, so the caller has to
            // advance it after each page.
            ++stamp.pageNumber;
        }
        writer.WriteInformation(settings);
        writer.Close();
        return pdf;
    }

    TempDir m_dir;
    int m_count = 0;
};

TEST_F(StampedPdf, FooterHeaderWatermarkInOrderOnEveryPage)
{
    ConvertSettings s;
    s.footerText = "Page ~page NO~";
    // The markers are written in the form the expander knows, the inner blanks and "mintute"
    // included.
    s.headerText = "~filename~ ~year-month-date~ ~hour : mintute~";
    s.watermarkText = "DRAFT";
    // Position 6 is bottom left, so the watermark shares y 5 with the footer. Order and size tell
    // the two apart.
    s.watermarkPosition = 6;
    const std::string pdf = Make(s, 3);
    for (int page = 0; page < 3; ++page) {
        const std::vector<TextOp> ops = TextOps(pdf, page);
        ASSERT_EQ(ops.size(), 3u) << "page " << page;
        EXPECT_EQ(ops[0].bytes, "Page " + std::to_string(page + 1));
        EXPECT_NEAR(ops[0].x, 5, 1e-3);
        EXPECT_NEAR(ops[0].y, 5, 1e-3);
        EXPECT_NEAR(ops[0].size, 16.840, 1e-3);
        // Month, day and minutes are padded to two digits, but the hour is not.
        EXPECT_EQ(ops[1].bytes, "scan.tif 2024-03-07 9 : 05");
        EXPECT_NEAR(ops[1].y, 820.160, 1e-3);
        EXPECT_NEAR(ops[1].size, 16.840, 1e-3);
        EXPECT_EQ(ops[2].bytes, "DRAFT");
        EXPECT_NEAR(ops[2].y, 5, 1e-3);
        EXPECT_NEAR(ops[2].size, 11.339, 1e-3);
    }
}

TEST_F(StampedPdf, OneEmbeddedSubsetInWinAnsiForTheWholeDocument)
{
    ConvertSettings s;
    s.footerText = "f";
    s.headerText = "h";
    s.watermarkText = "w";
    const std::string pdf = Make(s, 2);
    const std::string fonts = RunCommand("pdffonts " + Quote(pdf)).out;
    // name, type, encoding, embedded, subset, Unicode map
    const std::regex row(R"(\n(\S+)\s+TrueType\s+WinAnsi\s+yes\s+yes\s+yes\s+\d+\s+0)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(fonts, m, row)) << fonts;
    EXPECT_TRUE(std::regex_match(m.str(1), std::regex("[A-Z]{6}\\+LiberationSans"))) << m[1];
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 3) << fonts; // two heading lines

    const std::string qdf = m_dir.file("qdf.pdf");
    // The QDF form leaves streams uncompressed, and without object streams the font dictionaries
    // stand in the file as plain text that can be searched.
    RunCommand("qpdf --qdf --object-streams=disable " + Quote(pdf) + " " + Quote(qdf));
    const std::string text = test::ReadFile(qdf);
    EXPECT_NE(text.find("/FontName /" + m.str(1)), std::string::npos);
    EXPECT_NE(text.find("/Encoding /WinAnsiEncoding"), std::string::npos);
    // The program holds the three letters, not the whole font (some 140 KB).
    std::smatch length;
    ASSERT_TRUE(std::regex_search(text, length, std::regex(R"(/FontFile2 \d+ 0 R)")));
    ASSERT_TRUE(std::regex_search(text, length, std::regex(R"(/Length1 (\d+))")));
    EXPECT_LT(std::stoi(length.str(1)), 20000);
    EXPECT_NE(test::PdfText(pdf).find("h"), std::string::npos);
}

struct AlignCase {
    const char* label;
    std::string text; // UTF-8, one word
    int align;
    std::string extracted;
};

// StampedPdf is already a testing::Test. TestWithParam would bring in a second Test base, so only
// the parameter interface is added.
class StampAlignment : public StampedPdf, public testing::WithParamInterface<AlignCase> {};

// Poppler lays the words out by the font's /Widths: the line must end, or be centred, where
// the stamp's span says, also for the bytes 0x80-0x9F whose code points differ from Unicode.
TEST_P(StampAlignment, LineSitsWhereTheWidthsPutIt)
{
    const AlignCase& c = GetParam();
    ConvertSettings s;
    s.headerText = c.text;
    s.headerAlign = c.align;
    const std::string pdf = Make(s, 1);
    const std::vector<Word> words = Words(pdf);
    // The texts hold no blanks, so the line has to come back as a single word whose extent is that
    // of the whole line.
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].text, c.extracted);
    // On A4 the span runs from 5 to 590.00063. The word must start at 5, have its middle at
    // 297.50, or end at 590.00063, depending on the alignment.
    const double w = A4().width;
    if (c.align == 0)
        EXPECT_NEAR(words[0].xMin, 5, 0.01);
    else if (c.align == 1)
        EXPECT_NEAR((words[0].xMin + words[0].xMax) / 2, w / 2, 0.01);
    else
        EXPECT_NEAR(words[0].xMax, w - 5, 0.01);
}

// The HighBytes rows use characters such as € and œ, whose WinAnsi byte differs from their code
// point; a width looked up by code point would shift the line. 字 has no WinAnsi byte and is
// replaced, while the x after it survives.
INSTANTIATE_TEST_SUITE_P(
    Texts, StampAlignment,
    testing::Values(AlignCase{"LeftAscii", "Header", 0, "Header"},
                    AlignCase{"CentreAscii", "Header", 1, "Header"},
                    AlignCase{"RightAscii", "Header", 2, "Header"},
                    AlignCase{"RightHighBytes", "€…—‰Š™œŸ", 2, "€…—‰Š™œŸ"},
                    AlignCase{"CentreHighBytes", "“Œ”•–", 1, "“Œ”•–"},
                    AlignCase{"RightOtherHighBytes", "‚ƒ„†‡ˆ‹Ž‘’˜›ž", 2, "‚ƒ„†‡ˆ‹Ž‘’˜›ž"},
                    AlignCase{"RightLatin1", "Grüße©", 2, "Grüße©"},
                    AlignCase{"OutsideWinAnsiIsAQuestionMark", "字x", 2, "?x"}),
    [](const testing::TestParamInfo<AlignCase>& info) { return std::string(info.param.label); });

TEST_F(StampedPdf, TextWiderThanTheSpanOverhangs)
{
    ConvertSettings s;
    // 120 capital letters at 16.84 units are far wider than the span of 585. The right edge still
    // holds at 590, so the line starts left of the page, at a negative x.
    s.footerText = std::string(120, 'W');
    s.footerAlign = 2;
    const std::string pdf = Make(s, 1);
    const std::vector<TextOp> ops = TextOps(pdf, 0);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_LT(ops[0].x, 0);
    ASSERT_EQ(Words(pdf).size(), 1u);
    EXPECT_NEAR(Words(pdf)[0].xMax, A4().width - 5, 0.01);
}

TEST_F(StampedPdf, LineBreakMarkerStaysWithinOneLine)
{
    ConvertSettings s;
    // The marker #$%# turns into CR and LF inside one shown string. No second text operation
    // follows, so nothing moves to a new line.
    s.footerText = "one#$%#two";
    const std::vector<TextOp> ops = TextOps(Make(s, 1), 0);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].bytes, "one\r\ntwo");
}

TEST_F(StampedPdf, BlanksAndEmptyExpansionDrawInvisibleLines)
{
    ConvertSettings s;
    s.footerText = "   ";
    // These tildes expand to nothing, yet a text operation appears. Whether a stamp is drawn
    // depends on the setting, not on what it expands to.
    s.headerText = "~~";
    const std::vector<TextOp> ops = TextOps(Make(s, 1), 0);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].bytes, "   ");
    EXPECT_EQ(ops[1].bytes, "");
}

TEST_F(StampedPdf, LowPageGetsTheSmallestSize)
{
    ConvertSettings s;
    s.headerText = "h";
    // Without a box the page is 600 × 400 units. Two percent of 400 is 8, which is raised to 10,
    // and the header then sits at 400 − 5 − 10 = 385.
    const std::vector<TextOp> ops = TextOps(Make(s, 1, std::nullopt, 600, 400), 0);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_NEAR(ops[0].size, 10, 1e-3);
    EXPECT_NEAR(ops[0].y, 400 - 5 - 10, 1e-3);
}

TEST_F(StampedPdf, PageOfTenUnitsOrLessGetsNoStamp)
{
    ConvertSettings s;
    s.footerText = "f";
    s.headerText = "h";
    s.watermarkText = "w";
    // A width of 10 leaves 10 − 2 × 5 = 0 units for text, so all three stamps are dropped,
    // although the page is 40 high.
    const std::string pdf = Make(s, 1, std::nullopt, 10, 40);
    EXPECT_TRUE(TextOps(pdf, 0).empty());
    // Leaving the stamps out must still give a file that passes qpdf's check.
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(pdf)).exitCode, 0);
}

TEST_F(StampedPdf, NoTextNoFont)
{
    const std::string pdf = Make(ConvertSettings{}, 1);
    EXPECT_TRUE(TextOps(pdf, 0).empty());
    const std::string fonts = RunCommand("pdffonts " + Quote(pdf)).out;
    // pdffonts prints its two heading lines even when it finds no font; a third line would mean
    // that one was embedded without need.
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 2) << fonts;
}

} // namespace
} // namespace pagrim
