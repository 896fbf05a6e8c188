/*
 * Writes PDFs into a temporary folder with a PdfDocumentWriter and reads them back, partly as the
 * text that QdfText gives, partly through poppler and qpdf. The fixture's Write helper runs the
 * writer in the order it is used here: Open, then a page and its bookmark for each image, then
 * WriteInformation, then Close. A fixed clock supplies the time, so dates can be compared as
 * literal strings. The last test leaves the helper aside and drives the writer directly, because
 * there the calls are meant to throw.
 */
#include "pdf/PdfDocumentWriter.h"

#include "Clock.h"
#include "EngineError.h"
#include "support/PdfInspect.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace pagrim {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

class PdfDocumentWriterTest : public testing::Test {
protected:
    // Returns the path of the finished file, which is out.pdf on each call, so a second call
    // within one test would replace the first result. An empty image list is allowed and gives a
    // document without pages. The last number of the time is the offset from UTC in minutes, 330
    // being +05:30.
    std::string Write(const std::vector<std::string>& jpegs, const ConvertSettings& s,
                      bool bookmarks = true, const LocalTime& now = {2026, 3, 4, 5, 6, 7, 330})
    {
        const std::string pdf = dir.file("out.pdf");
        FixedClock clock(now);
        PdfDocumentWriter w(clock);
        w.Open(pdf, bookmarks);
        int frame = 0;
        for (const auto& j : jpegs) {
            // AddImagePage returns the page's number, which AddBookmark needs as its target, so
            // the page has to come first.
            const int page = w.AddImagePage(test::JpegPage(j), s, StampContext{}, std::nullopt);
            if (bookmarks)
                w.AddBookmark("scan.tif", frame++, page);
        }
        w.WriteInformation(s);
        w.Close();
        return pdf;
    }
    std::string Jpeg(const std::string& name, int w, int h, bool gray = false)
    {
        test::WriteTestJpeg(dir.file(name), w, h, gray);
        return dir.file(name);
    }

    test::TempDir dir;
};

// Finds the Information dictionary by its first key, /Author, and takes everything up to the
// closing brackets. No value in it may contain a ">", or the match would fail or end early.
TEST_F(PdfDocumentWriterTest, InformationHoldsExactlyTheListedEntries)
{
    ConvertSettings s;
    s.title = "T";
    s.author = "A";
    const std::string qdf = test::QdfText(Write({}, s));
    // The match holds iterators into qdf, which outlives it; the regex itself may be a temporary,
    // since the results do not refer to it.
    const std::smatch m = [&] {
        std::smatch r;
        std::regex_search(qdf, r, std::regex("<<\\s*/Author[^>]*>>"));
        return r;
    }();
    ASSERT_FALSE(m.empty());
    std::vector<std::string> keys;
    const std::string dict = m.str();
    // The iterator keeps a pointer to this regex, so it must be a named object that outlives the
    // loop. Asking for a line break before the slash picks up keys and not names that stand as
    // values on the same line.
    static const std::regex key("\\n\\s*/(\\w+)");
    for (auto it = std::sregex_iterator(dict.begin(), dict.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    EXPECT_THAT(keys, ElementsAre("Author", "CreationDate", "Creator", "Keywords", "Producer",
                                  "Subject", "Title"));
    EXPECT_THAT(dict, HasSubstr("/Producer (Karvo)"));
    // An entry without a value is still written, as an empty string, which is why all seven keys
    // appear although just title and author are set.
    EXPECT_THAT(dict, HasSubstr("/Creator ()"));
    // The offset keeps its minutes (+05:30).
    EXPECT_THAT(dict, HasSubstr("/CreationDate (D:20260304050607+05'30')"));
    // The search covers the whole file, not just the dictionary.
    EXPECT_EQ(qdf.find("ModDate"), std::string::npos);
}

TEST_F(PdfDocumentWriterTest, NegativeOffsetIsWrittenWithItsSign)
{
    // -210 minutes is three and a half hours behind UTC, written as -03'30'. The sign stands once,
    // in front of the hours, and the minutes stay positive.
    const std::string qdf = test::QdfText(Write({}, {}, true, {2026, 12, 31, 23, 59, 58, -210}));
    EXPECT_NE(qdf.find("(D:20261231235958-03'30')"), std::string::npos);
}

TEST_F(PdfDocumentWriterTest, TextsAreReadableByOtherReaders)
{
    ConvertSettings s;
    s.title = "Grüße, naïve";     // fits PDFDocEncoding
    s.subject = "日本語のタイトル"; // needs UTF-16
    // PDFDocEncoding has all three characters, but at codes other than their Unicode values, so
    // copying the code points into bytes would show something else.
    s.keywords = "€ • —";
    const std::string pdf = Write({Jpeg("a.jpg", 8, 8)}, s);
    const auto i = test::PdfInfo(pdf, "-enc UTF-8");
    EXPECT_EQ(i.at("Title"), "Grüße, naïve");
    EXPECT_EQ(i.at("Subject"), "日本語のタイトル");
    EXPECT_EQ(i.at("Keywords"), "€ • —");
}

TEST_F(PdfDocumentWriterTest, PagesBookmarksAndImages)
{
    ConvertSettings s;
    // Ten millimetres are 10 / 25.4 * 72 = 28.346457 points. Two margins add 56.692913, so the
    // image of 1000 by 500 pixels needs a page of 1056.692913 by 556.692913.
    s.marginTopMm = s.marginBottomMm = s.marginLeftMm = s.marginRightMm = 10;
    const std::string rgb = Jpeg("rgb.jpg", 1000, 500);
    const std::string gray = Jpeg("gray.jpg", 30, 20, true);
    const std::string pdf = Write({rgb, gray, rgb}, s);
    ASSERT_TRUE(test::QpdfCheck(pdf));
    // The first frame, number 0, has the bare file name as its title; later frames add their
    // number in brackets.
    EXPECT_THAT(test::OutlineTitles(pdf), ElementsAre("scan.tif", "scan.tif(1)", "scan.tif(2)"));
    const auto images = test::Images(pdf);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].color, "rgb");
    EXPECT_EQ(images[0].encoding, "jpeg");
    EXPECT_EQ(images[1].color, "gray");
    const std::string qdf = test::QdfText(pdf);
    // The same file twice gives two image objects.
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto p = qdf.find(what); p != std::string::npos; p = qdf.find(what, p + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("/Subtype /Image"), 3u);
    // Searched, not matched, so a failure does not print the whole file.
    const auto has = [&](const std::string& what) { return qdf.find(what) != std::string::npos; };
    // The line breaks and indents are those of qpdf's QDF form, so the string has to match its
    // layout exactly.
    EXPECT_TRUE(has("/MediaBox [\n    0\n    0\n    1056.692913\n    556.692913\n  ]"));
    // The image is drawn at the corner of the margins, one unit per pixel.
    EXPECT_TRUE(std::regex_search(qdf, std::regex("\n1000(\\.0+)? 0 0 500(\\.0+)? 28\\.34645669\\d* 28\\.34645669\\d* cm\n")));
    // The bookmarks lead to a destination that fits the whole page in the window.
    EXPECT_TRUE(has("/Fit\n"));
}

TEST_F(PdfDocumentWriterTest, ManyPagesKeepTheirOrderInTheTreeAndTheOutline)
{
    // Finished pages and outline items are held as their written text; the page tree is
    // written at the end. Three sizes in turn show that every page is where it belongs.
    const std::vector<std::string> sizes = {Jpeg("a.jpg", 10, 10), Jpeg("b.jpg", 20, 10),
                                            Jpeg("c.jpg", 30, 10, true)};
    std::vector<std::string> jpegs;
    for (int i = 0; i < 250; ++i)
        jpegs.push_back(sizes[i % 3]);
    ConvertSettings s;
    // The footer gives the pages text content as well. Write passes the same default StampContext
    // for each page, so the footer cannot show the order; the page sizes and the outline do.
    s.footerText = "~page NO~";
    const std::string pdf = Write(jpegs, s);
    ASSERT_TRUE(test::QpdfCheck(pdf));
    ASSERT_EQ(test::PageCount(pdf), 250);
    const auto boxes = test::MediaBoxes(pdf);
    ASSERT_EQ(boxes.size(), 250u);
    std::vector<int> expected;
    for (int i = 0; i < 250; ++i) {
        // Without margins the page is as wide as its image: page 1 is 10 wide, page 2 is 20, page
        // 3 is 30 and page 4 is 10 again.
        EXPECT_EQ(boxes[i].x1, 10.0 * (i % 3 + 1)) << "page " << i + 1;
        expected.push_back(i + 1);
    }
    // Entry i of the outline must lead to page i + 1, so the list read back is 1 to 250 in rising
    // order.
    EXPECT_EQ(test::OutlinePages(pdf), expected);
    const auto titles = test::OutlineTitles(pdf);
    ASSERT_EQ(titles.size(), 250u);
    EXPECT_EQ(titles[0], "scan.tif");
    EXPECT_EQ(titles[249], "scan.tif(249)");
}

// pdfimages with -all saves a JPEG stream as it lies in the PDF, without decoding it. Equal bytes
// therefore mean that the image was not compressed a second time.
TEST_F(PdfDocumentWriterTest, JpegBytesAreEmbeddedUnchanged)
{
    const std::string jpeg = Jpeg("a.jpg", 64, 48);
    const std::string pdf = Write({jpeg}, {});
    const test::TempDir x;
    test::RunCommand("pdfimages -all " + test::Quote(pdf) + " " + test::Quote(x.file("img")));
    EXPECT_EQ(test::ReadFile(x.file("img-000.jpg")), test::ReadFile(jpeg));
}

TEST_F(PdfDocumentWriterTest, FailuresThrowTheEngineError)
{
    FixedClock clock({});
    PdfDocumentWriter w(clock);
    // The folder "missing" was never made, so the file cannot be created.
    EXPECT_THROW(w.Open(dir.file("missing/x.pdf"), true), EngineError);

    PdfDocumentWriter w2(clock);
    w2.Open(dir.file("y.pdf"), true);
    test::WriteFile(dir.file("bad.jpg"), "not a jpeg");
    ConvertSettings s;
    EXPECT_THROW(w2.AddImagePage(test::JpegPage(dir.file("bad.jpg")), s, {}, std::nullopt), EngineError);
    // A stream whose file went away meanwhile.
    PageImage gone = test::JpegPage(Jpeg("gone.jpg", 8, 8));
    ::unlink(gone.stream.path.c_str());
    // The PageImage was built while the file was there, so the error has to come from
    // AddImagePage, when it needs the bytes.
    EXPECT_THROW(w2.AddImagePage(gone, s, {}, std::nullopt), EngineError);
}

} // namespace
} // namespace pagrim
