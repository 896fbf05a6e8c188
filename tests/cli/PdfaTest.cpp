// Archive-grade output: --pdfa files pass the PDF/A-2 checker in every page kind Pagrim writes;
// the checker passes the PDF/A-2 files two other producers make (so it is not over-strict) and
// fails files that break the clauses (so it is not blind); every output carries XMP metadata
// equal to its document information and embeds its stamp font as a subset.

#include "convert/ConversionRun.h"
#include "support/PdfInspect.h"
#include "support/PdfaCheck.h"
#include "support/SyntheticImages.h"
#include "support/TestSupport.h"
#include "support/TextPages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace pagrim {
namespace {

using testing::HasSubstr;

const std::string& Program()
{
    static const std::string path = std::string(PAGRIM_BINARY_DIR) + "/pagrim-convert";
    return path;
}

std::string Corpus(const std::string& folder)
{
    return std::string(PAGRIM_CORPUS_DIR) + "/good/" + folder;
}

test::CommandResult Convert(const std::string& args)
{
    return test::RunCommand(test::Quote(Program()) + " -q -y " + args + " 2>&1");
}

// The PDFs a run left in `folder` (a per-image run) or the one file `path`.
std::vector<std::string> PdfsIn(const std::string& folder)
{
    std::vector<std::string> pdfs;
    for (const std::string& name : test::ListDir(folder))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0)
            pdfs.push_back(folder + "/" + name);
    return pdfs;
}

std::string Stamps()
{
    // Every stamp field, markup, quotes and WinAnsi's upper half, which the font must carry.
    return "--header " + test::Quote("~filename~ p. ~page NO~ <&> \"q\" äöü ß € – … ‰") +
           " --footer " + test::Quote("~date~ ~hour~:~mintute~ ÀÉÎÕÜ ©®™ ¼½¾") +
           " --watermark " + test::Quote("ARCHIV\tcopy");
}

// ---- Pagrim's own output in each page kind ------------------------------------------------

struct ArchiveCase {
    std::string name;
    std::string inputs; // command-line inputs (quoted)
    std::string options;
    bool perImage = false;
    char level = 'B';
};

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }

std::vector<ArchiveCase> ArchiveCases()
{
    std::vector<ArchiveCase> cases;
    // Every format of the shared corpus, each folder one merged file, in both image modes: every
    // decodable file of the corpus becomes a page (CMYK, 16-bit, palettes, transparency and
    // JPEG 2000 copies among them).
    for (const char* format : {"bmp", "gif", "jp2", "jpeg", "pcx", "png", "pnm", "tga", "tiff"}) {
        cases.push_back({std::string(format) + "_Lossless", test::Quote(Corpus(format)), "--lossless"});
        cases.push_back({std::string(format) + "_Jpeg", test::Quote(Corpus(format)), ""});
        cases.push_back({std::string(format) + "_Compact", test::Quote(Corpus(format)), "--compact"});
    }
    cases.push_back({"StampsAndBookmarks", test::Quote(Corpus("png")), Stamps()});
    cases.push_back({"PerImageStamps", test::Quote(Corpus("jpeg")), Stamps() + " --lossless", true});
    return cases;
}

class ArchiveOutput : public testing::TestWithParam<ArchiveCase> {};

TEST_P(ArchiveOutput, PassesThePdfA2Checker)
{
    const ArchiveCase& c = GetParam();
    test::TempDir dir;
    const std::string out = c.perImage ? dir.file("out") + "/" : dir.file("out.pdf");
    const test::CommandResult r =
        Convert("--pdfa " + c.options + (c.perImage ? " --per-image" : "") + " -o " +
                test::Quote(out) + " " + c.inputs);
    // Some corpus files are refused by design (exit 1); the others must be there.
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.out;
    const std::vector<std::string> pdfs = c.perImage ? PdfsIn(dir.file("out")) : std::vector<std::string>{out};
    ASSERT_FALSE(pdfs.empty());
    for (const std::string& pdf : pdfs) {
        ASSERT_TRUE(test::QpdfCheck(pdf)) << pdf;
        const auto found = test::CheckPdfA2(pdf, c.level);
        EXPECT_TRUE(found.empty()) << pdf << "\n" << test::Describe(found);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ArchiveOutput, testing::ValuesIn(ArchiveCases()),
                         [](const auto& info) { return info.param.name; });

// A compact scan's layers (a background, the text's colours through a 1-bit mask, or a stencil in
// one colour) are as archival as any other page.
TEST(ArchiveOutputCompact, ScanLayersPassThePdfA2Checker)
{
    test::TempDir dir;
    std::vector<std::string> lines = {"Compact and archival"};
    for (int i = 0; i < 12; ++i)
        lines.push_back("A line of text on a scanned page, number " + std::to_string(i));
    test::WriteTextPdf(dir.file("text.pdf"), lines, 298, 420, 10);
    ASSERT_EQ(test::RunCommand("pdftoppm -r 300 -png -singlefile " + test::Quote(dir.file("text.pdf")) +
                               " " + test::Quote(dir.file("scan"))).exitCode, 0);
    const std::string out = dir.file("out.pdf");
    const test::CommandResult r =
        Convert("--pdfa --compact -o " + test::Quote(out) + " " + test::Quote(dir.file("scan.png")));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_GE(test::Images(out).size(), 2u); // split into layers
    ASSERT_TRUE(test::QpdfCheck(out));
    const auto found = test::CheckPdfA2(out, 'B');
    EXPECT_TRUE(found.empty()) << test::Describe(found);
}

// A recognised text layer makes the file PDF/A-2u: every font maps its codes to Unicode, and the
// text stays searchable.
TEST(ArchiveOutputText, OcrPageIsPdfA2uAndSearchable)
{
    test::TempDir dir;
    test::WriteTextPdf(dir.file("text.pdf"), {"Archive grade output", "keeps its words"}, 360, 144, 16);
    test::RenderPng(dir.file("text.pdf"), 200, dir.file("scan.png"));
    const test::CommandResult r =
        Convert("--pdfa --ocr eng " + Stamps() + " -o " + test::Quote(dir.file("out.pdf")) + " " +
                test::Quote(dir.file("scan.png")));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto found = test::CheckPdfA2(dir.file("out.pdf"), 'U');
    EXPECT_TRUE(found.empty()) << test::Describe(found);
    EXPECT_THAT(test::QdfText(dir.file("out.pdf")), HasSubstr("<pdfaid:conformance>U</pdfaid:conformance>"));
    EXPECT_THAT(test::PdfText(dir.file("out.pdf")), HasSubstr("Archive"));
}

// Pages beyond PDF/A's 14400 units keep their size through /UserUnit; pages under 3 units are
// refused with a message.
TEST(ArchiveOutputSize, PanoramaKeepsItsSizeAndTinyPageIsRefused)
{
    test::TempDir dir;
    test::WriteTestJpeg(dir.file("wide.jpg"), 20000, 40);
    test::CommandResult r = Convert("--pdfa -o " + test::Quote(dir.file("wide.pdf")) + " " + test::Quote(dir.file("wide.jpg")));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(test::CheckPdfA2(dir.file("wide.pdf"), 'B').empty())
        << test::Describe(test::CheckPdfA2(dir.file("wide.pdf"), 'B'));
    // The box times /UserUnit is the page's size in points: 20000 x 40.
    const std::string qdf = test::QdfText(dir.file("wide.pdf"));
    std::smatch unit;
    ASSERT_TRUE(std::regex_search(qdf, unit, std::regex(R"(/UserUnit ([0-9.]+))"))) << qdf.substr(0, 2000);
    const std::vector<test::Box> boxes = test::MediaBoxes(dir.file("wide.pdf"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR((boxes[0].x1 - boxes[0].x0) * std::stod(unit.str(1)), 20000, 20);
    EXPECT_NEAR((boxes[0].y1 - boxes[0].y0) * std::stod(unit.str(1)), 40, 0.1);

    test::WriteTestJpeg(dir.file("tiny.jpg"), 2, 2);
    // The tiny page fails alone; the other is written.
    r = Convert("--pdfa -o " + test::Quote(dir.file("both.pdf")) + " " + test::Quote(dir.file("tiny.jpg")) +
                " " + test::Quote(dir.file("wide.jpg")));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, HasSubstr("PDF/A allows no page smaller than 3 units"));
    EXPECT_EQ(test::PageCount(dir.file("both.pdf")), 1);
}

TEST(ArchiveOutputOptions, PdfaWithEncryptionIsAUsageError)
{
    test::TempDir dir;
    test::WriteTestJpeg(dir.file("a.jpg"), 20, 20);
    const test::CommandResult r = Convert("--pdfa --encrypt aes256 -o " + test::Quote(dir.file("a.pdf")) + " " + test::Quote(dir.file("a.jpg")));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.out, HasSubstr("PDF/A"));
    EXPECT_THAT(r.out, HasSubstr("encrypt"));
}

// The window's settings reach the engine without the command line's check: it refuses them too.
TEST(ArchiveOutputOptions, EngineRefusesPdfaWithEncryption)
{
    ConvertSettings s;
    s.pdfa = 1;
    s.encrypt = 1;
    EXPECT_EQ(CheckSettings(s, std::nullopt), kMessagePdfaWithEncryption);
    s.encrypt = 0;
    EXPECT_EQ(CheckSettings(s, std::nullopt), "");
}

// ---- Every output: XMP and the embedded stamp font ---------------------------------------

std::string XmpOf(const std::string& pdf)
{
    const std::string qdf = test::QdfText(pdf);
    const auto a = qdf.find("<x:xmpmeta");
    const auto b = qdf.find("</x:xmpmeta>");
    return a == std::string::npos || b == std::string::npos ? std::string() : qdf.substr(a, b - a);
}

TEST(EveryOutput, XmpSaysWhatTheInformationSaysEscaped)
{
    test::TempDir dir;
    test::WriteTestJpeg(dir.file("a.jpg"), 30, 20);
    const std::string title = "Café <draft> & \"final\" 'x' 日本";
    const test::CommandResult r =
        Convert("--title " + test::Quote(title) + " --author " + test::Quote("A & B") +
                " --subject " + test::Quote("S<1>") + " --keywords " + test::Quote("k1, k2") +
                " --creator " + test::Quote("Scan & Co") + " -o " + test::Quote(dir.file("a.pdf")) +
                " " + test::Quote(dir.file("a.jpg")));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string xmp = XmpOf(dir.file("a.pdf"));
    EXPECT_THAT(xmp, HasSubstr("<rdf:li xml:lang=\"x-default\">Café &lt;draft&gt; &amp; &quot;final&quot; &apos;x&apos; 日本</rdf:li>"));
    EXPECT_THAT(xmp, HasSubstr("<dc:creator><rdf:Seq><rdf:li>A &amp; B</rdf:li></rdf:Seq></dc:creator>"));
    EXPECT_THAT(xmp, HasSubstr("<rdf:li xml:lang=\"x-default\">S&lt;1&gt;</rdf:li>"));
    EXPECT_THAT(xmp, HasSubstr("<pdf:Keywords>k1, k2</pdf:Keywords>"));
    EXPECT_THAT(xmp, HasSubstr("<xmp:CreatorTool>Scan &amp; Co</xmp:CreatorTool>"));
    EXPECT_THAT(xmp, HasSubstr("<pdf:Producer>Karvo</pdf:Producer>"));
    EXPECT_THAT(xmp, HasSubstr("<xmpMM:DocumentID>uuid:"));
    EXPECT_EQ(xmp.find("pdfaid"), std::string::npos) << "no PDF/A claim without --pdfa";
    // The dates: the information dictionary's instant, in XMP's form.
    const std::string creation = test::PdfInfo(dir.file("a.pdf"), "-isodates")["CreationDate"];
    std::smatch m;
    ASSERT_TRUE(std::regex_search(xmp, m, std::regex("<xmp:CreateDate>([^<]*)</xmp:CreateDate>")));
    const std::string xmpDate = m.str(1);
    EXPECT_EQ(xmpDate.substr(0, 19), creation.substr(0, 19)) << creation;
    EXPECT_THAT(xmp, HasSubstr("<xmp:ModifyDate>" + xmpDate + "</xmp:ModifyDate>"));
    EXPECT_EQ(test::PdfInfo(dir.file("a.pdf"))["Title"], title);
}

TEST(EveryOutput, StampFontIsAnEmbeddedSubsetWithUnicode)
{
    test::TempDir dir;
    test::WriteTestJpeg(dir.file("a.jpg"), 400, 300);
    const test::CommandResult r = Convert(Stamps() + " -o " + test::Quote(dir.file("a.pdf")) + " " + test::Quote(dir.file("a.jpg")));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const test::CommandResult fonts = test::RunCommand("pdffonts " + test::Quote(dir.file("a.pdf")));
    // name, type, encoding, emb, sub, uni
    EXPECT_TRUE(std::regex_search(fonts.out, std::regex(R"([A-Z]{6}\+LiberationSans\s+TrueType\s+WinAnsi\s+yes\s+yes\s+yes)")))
        << fonts.out;
    // What the stamps say reads back, upper-half characters included.
    const std::string text = test::PdfText(dir.file("a.pdf"));
    for (const char* piece : {"äöü ß €", "ÀÉÎÕÜ ©®™ ¼½¾", "<&>", "ARCHIV"})
        EXPECT_THAT(text, HasSubstr(piece));
}

// ---- The checker against other producers and against broken files -------------------------

// OCRmyPDF's own PDF/A-2 (its text layer, metadata and Ghostscript's conversion).
TEST(PdfaChecker, PassesOcrmypdfOutput)
{
    if (test::RunCommand("command -v ocrmypdf >/dev/null").exitCode != 0)
        GTEST_SKIP() << "ocrmypdf is not installed (tools/dev installs it)";
    test::TempDir dir;
    test::WriteTextPdf(dir.file("text.pdf"), {"Checked against OCRmyPDF"}, 360, 144, 16);
    test::RenderPng(dir.file("text.pdf"), 150, dir.file("scan.png"));
    const test::CommandResult r = test::RunCommand(
        "ocrmypdf -q -l eng --output-type pdfa-2 --image-dpi 150 " + test::Quote(dir.file("scan.png")) +
        " " + test::Quote(dir.file("ocrmypdf.pdf")) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto found = test::CheckPdfA2(dir.file("ocrmypdf.pdf"), 'B');
    EXPECT_TRUE(found.empty()) << test::Describe(found);
}

// Ghostscript's PDF/A-2 conversion of a Pagrim file with stamps (its own fonts, profiles and
// metadata), with the output intent its documented PDFA_def.ps sets.
TEST(PdfaChecker, PassesGhostscriptOutput)
{
    test::TempDir dir;
    test::WriteTestJpeg(dir.file("a.jpg"), 300, 200);
    ASSERT_EQ(Convert(Stamps() + " -o " + test::Quote(dir.file("in.pdf")) + " " + test::Quote(dir.file("a.jpg"))).exitCode, 0);
    test::WriteFile(dir.file("def.ps"),
                    "[ /Title (Ghostscript PDF/A) /DOCINFO pdfmark\n"
                    "/ICCProfile (/usr/share/color/icc/ghostscript/srgb.icc) def\n"
                    "[/_objdef {icc_PDFA} /type /stream /OBJ pdfmark\n"
                    "[{icc_PDFA} << /N 3 >> /PUT pdfmark\n"
                    "[{icc_PDFA} ICCProfile (r) file /PUT pdfmark\n"
                    "[/_objdef {OutputIntent_PDFA} /type /dict /OBJ pdfmark\n"
                    "[{OutputIntent_PDFA} << /Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile {icc_PDFA}"
                    " /OutputConditionIdentifier (sRGB) >> /PUT pdfmark\n"
                    "[{Catalog} << /OutputIntents [ {OutputIntent_PDFA} ] >> /PUT pdfmark\n");
    const test::CommandResult r = test::RunCommand(
        "gs -q -dPDFA=2 -dBATCH -dNOPAUSE -dNOSAFER -sColorConversionStrategy=RGB "
        "-dPDFACompatibilityPolicy=1 -sDEVICE=pdfwrite -o " + test::Quote(dir.file("gs.pdf")) + " " +
        test::Quote(dir.file("def.ps")) + " " + test::Quote(dir.file("in.pdf")) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto found = test::CheckPdfA2(dir.file("gs.pdf"), 'B');
    EXPECT_TRUE(found.empty()) << test::Describe(found);
}

// Files that break clauses the checker names: a plain (non-PDF/A) Pagrim file, and one whose
// bytes were edited to break the stream and trailer rules.
TEST(PdfaChecker, FailsFilesThatBreakTheClauses)
{
    test::TempDir dir;
    test::WriteTestJpeg(dir.file("a.jpg"), 40, 30);
    ASSERT_EQ(Convert("-o " + test::Quote(dir.file("plain.pdf")) + " " + test::Quote(dir.file("a.jpg"))).exitCode, 0);
    std::string clauses;
    for (const auto& v : test::CheckPdfA2(dir.file("plain.pdf"), 'B'))
        clauses += v.clause + " ";
    EXPECT_THAT(clauses, HasSubstr("6.2.4.3")); // DeviceRGB, no output intent
    EXPECT_THAT(clauses, HasSubstr("6.6.4"));   // no pdfaid

    ASSERT_EQ(Convert("--pdfa -o " + test::Quote(dir.file("a.pdf")) + " " + test::Quote(dir.file("a.jpg"))).exitCode, 0);
    std::string bytes = test::ReadFile(dir.file("a.pdf"));
    // An interpolated image, data after %%EOF.
    bytes = std::regex_replace(bytes, std::regex("/Subtype/Image"), "/Interpolate true/Subtype/Image");
    bytes += "junk after the end\n";
    test::WriteFile(dir.file("broken.pdf"), bytes);
    clauses.clear();
    for (const auto& v : test::CheckPdfA2(dir.file("broken.pdf"), 'B'))
        clauses += v.clause + " ";
    EXPECT_THAT(clauses, HasSubstr("6.1.3"));
    EXPECT_THAT(clauses, HasSubstr("6.2.8"));
}

} // namespace
} // namespace pagrim
