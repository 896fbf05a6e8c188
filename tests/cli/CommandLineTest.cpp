#include "CommandLine.h"

#include "support/PdfInspect.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pagrim {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST(CommandLineParse, OptionsFillTheSettings)
{
    const ParseResult r = ParseCommandLine(
        {"-o", "out.pdf", "--dpi", "150", "--margin-top=12.5", "--margin-left", "-3", "--title",
         "T", "--creator", "C", "-qy", "a.jpg", "--", "-b.png"});
    ASSERT_EQ(r.error, "");
    const ConvertSettings& s = r.options.settings;
    EXPECT_EQ(s.outputPath, "out.pdf");
    EXPECT_EQ(s.dpi, 150);
    EXPECT_EQ(s.marginTopMm, 12.5);
    EXPECT_EQ(s.marginLeftMm, -3);
    EXPECT_EQ(s.title, "T");
    EXPECT_EQ(s.creator, "C");
    EXPECT_TRUE(r.options.quiet);
    EXPECT_TRUE(r.options.overwrite);
    EXPECT_THAT(r.options.inputs, ElementsAre("a.jpg", "-b.png"));
}

TEST(CommandLineParse, PageAndStampOptions)
{
    const ParseResult r = ParseCommandLine(
        {"--per-image", "--landscape", "--scale", "0.5", "--header", "~page NO~",
         "--header-align", "right", "--watermark-position", "bottom", "--encrypt", "40",
         "--allow", "print,modify", "x.png"});
    ASSERT_EQ(r.error, "");
    const ConvertSettings& s = r.options.settings;
    EXPECT_EQ(s.outputType, 1);
    EXPECT_EQ(s.landscape, 1);
    EXPECT_EQ(s.scaleMode, 2);
    EXPECT_EQ(s.scaleValue, 0.5);
    EXPECT_EQ(s.headerText, "~page NO~");
    EXPECT_EQ(s.headerAlign, 2);
    EXPECT_EQ(s.watermarkPosition, 7);
    EXPECT_EQ(s.encrypt, 1);
    EXPECT_EQ(s.encryptLevel, 0);
    EXPECT_EQ(s.allowPrint, 1);
    EXPECT_EQ(s.allowCopy, 0);
    EXPECT_EQ(s.allowModify, 1);
}

TEST(CommandLineParse, LosslessChoosesTheImageEncoding)
{
    EXPECT_EQ(ParseCommandLine({"x.png"}).options.settings.imageEncoding,
              static_cast<int>(ImageEncoding::Jpeg99));
    const ParseResult r = ParseCommandLine({"--lossless", "x.png"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.settings.imageEncoding, static_cast<int>(ImageEncoding::Lossless));
}

TEST(CommandLineParse, EncryptKeyNames)
{
    const std::pair<const char*, int> keys[] = {{"40", 0}, {"128", 1}, {"aes128", 2}, {"aes256", 3}};
    for (const auto& [name, level] : keys) {
        const ParseResult r = ParseCommandLine({"--encrypt", name, "x.png"});
        ASSERT_EQ(r.error, "") << name;
        EXPECT_EQ(r.options.settings.encrypt, 1);
        EXPECT_EQ(r.options.settings.encryptLevel, level) << name;
    }
    EXPECT_NE(ParseCommandLine({"--encrypt", "aes512", "x.png"}).error, "");
}

TEST(CommandLineParse, OcrTakesLanguagesJoinedByPlus)
{
    EXPECT_EQ(ParseCommandLine({"x.png"}).options.settings.ocr, 0);
    const ParseResult r = ParseCommandLine({"--ocr", "eng+deu", "x.png"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.settings.ocr, 1);
    EXPECT_EQ(r.options.settings.ocrLanguages, "eng+deu");
    EXPECT_THAT(UsageText(), HasSubstr("--ocr LANGS"));
}

class CommandLineUsageError : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CommandLineUsageError, IsReported)
{
    EXPECT_NE(ParseCommandLine(GetParam()).error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineUsageError,
    testing::Values(std::vector<std::string>{},                       // no input
                    std::vector<std::string>{"--dpi", "7O", "a.jpg"},   // not a number
                    std::vector<std::string>{"--dpi", "1,5", "a.jpg"},  // a comma is no decimal point
                    std::vector<std::string>{"--dpi"},                 // value missing
                    std::vector<std::string>{"--bogus", "a.jpg"},
                    std::vector<std::string>{"--per-image=1", "a.jpg"},
                    std::vector<std::string>{"--scale", "0", "a.jpg"},
                    std::vector<std::string>{"--scale", "1e8", "a.jpg"},
                    std::vector<std::string>{"--encrypt", "64", "a.jpg"},
                    std::vector<std::string>{"--allow", "print,fly", "a.jpg"},
                    std::vector<std::string>{"--header-align", "middle", "a.jpg"},
                    std::vector<std::string>{"--ocr", "+", "a.jpg"},           // no language
                    std::vector<std::string>{"--ocr", "eng+../x", "a.jpg"},    // not a code
                    std::vector<std::string>{"--compact", "--lossless", "a.jpg"},
                    std::vector<std::string>{"--lossless", "--compact", "a.jpg"}));

// Both image modes at once: one message naming both, whichever comes first; either alone is
// taken.
TEST(CommandLine, CompactAndLosslessExcludeEachOther)
{
    const auto both = ParseCommandLine({"--lossless", "--compact", "a.jpg"});
    EXPECT_THAT(both.error, HasSubstr("--compact"));
    EXPECT_THAT(both.error, HasSubstr("--lossless"));
    EXPECT_EQ(ParseCommandLine({"--compact", "a.jpg"}).options.settings.imageEncoding,
              static_cast<int>(ImageEncoding::Compact));
    EXPECT_EQ(ParseCommandLine({"--compact", "--compact", "a.jpg"}).error, "");
}

// The installed program, end to end.
class CommandLineRun : public testing::Test {
protected:
    // Runs the program in the test's folder; `input` is its standard input.
    test::CommandResult Run(const std::string& args, const std::string& input = "")
    {
        test::WriteFile(dir.file(".stdin"), input);
        return test::RunCommand("cd " + test::Quote(dir.path()) + " && " +
                                test::Quote(std::string(PAGRIM_BINARY_DIR) + "/pagrim-convert") +
                                " " + args + " <.stdin");
    }
    // As Run, with environment settings first ("NAME=value ...").
    test::CommandResult RunWith(const std::string& environment, const std::string& args)
    {
        test::WriteFile(dir.file(".stdin"), "");
        return test::RunCommand("cd " + test::Quote(dir.path()) + " && " + environment + " " +
                                test::Quote(std::string(PAGRIM_BINARY_DIR) + "/pagrim-convert") +
                                " " + args + " <.stdin");
    }
    test::TempDir dir;
};

TEST_F(CommandLineRun, ExitStatusesFollowTheOutcome)
{
    test::WriteTestJpeg(dir.file("a.jpg"), 30, 20);
    test::WriteTestPng(dir.file("b.png"), 30, 20);
    test::WriteFile(dir.file("bad.gif"), "GIF89a broken");

    auto r = Run("a.jpg b.png");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("[1/2] a.jpg: succeeded"));
    // The default output is named after the first input.
    EXPECT_THAT(test::OutlineTitles(dir.file("a.pdf")), ElementsAre("a.jpg", "b.png"));

    // An existing output and no terminal: the answer is No, the file is kept.
    r = Run("a.jpg -o a.pdf");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("overwrite"));
    EXPECT_EQ(test::PageCount(dir.file("a.pdf")), 2);

    r = Run("-y -o a.pdf a.jpg bad.gif");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("bad.gif: Load file failed"));
    EXPECT_EQ(test::PageCount(dir.file("a.pdf")), 1);

    r = Run("--dpi 0 -o z.pdf a.jpg");
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_FALSE(test::FileExists(dir.file("z.pdf")));

    r = Run("--frobnicate a.jpg");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.out, HasSubstr("--help"));

    // A recognition language without its data is a usage error, named before anything is done.
    r = Run("--ocr eng+zz_none -o z.pdf a.jpg");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_THAT(r.out, HasSubstr("\"zz_none\" is not installed"));
    EXPECT_FALSE(test::FileExists(dir.file("z.pdf")));

    r = Run("--list-ocr-languages");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, HasSubstr("eng\n"));

    // No language data at all: said, with the package that gives English, as a usage error.
    ::mkdir(dir.file("empty").c_str(), 0700);
    r = RunWith("TESSDATA_PREFIX=" + test::Quote(dir.file("empty")), "--list-ocr-languages");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.out, HasSubstr("no text recognition language is installed"));
    EXPECT_THAT(r.out, HasSubstr("tesseract-ocr-eng"));
}

TEST_F(CommandLineRun, PerImageMakesTheFolderAndEncryptsEveryFile)
{
    test::WriteTestJpeg(dir.file("scan.jpg"), 10, 10);
    test::WriteTestPng(dir.file("photo.png"), 10, 10);
    test::WriteFile(dir.file("user.txt"), "u\n");
    const auto r = Run("-q --per-image -o new/out --encrypt 128 --user-password-file user.txt "
                       "--owner-password-file - scan.jpg photo.png",
                       "o\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "");
    for (const char* name : {"new/out/scan.pdf", "new/out/photo.pdf"}) {
        EXPECT_EQ(test::RunCommand("qpdf --password=u --check " + test::Quote(dir.file(name))).exitCode, 0);
        EXPECT_NE(test::RunCommand("pdfinfo " + test::Quote(dir.file(name))).exitCode, 0);
    }
}

// Each way a run can fail ends with a status other than 0, a reason, and no file left behind.
TEST_F(CommandLineRun, FailuresAreNeverReportedAsSuccess)
{
    // A file size limit stands in for a full disk: every write past it fails (EFBIG).
    for (int i = 0; i < 8; ++i)
        test::WriteTestPng(dir.file("p" + std::to_string(i) + ".png"), 120, 120);
    test::WriteFile(dir.file("out.pdf"), "the old file");
    auto r = test::RunCommand("cd " + test::Quote(dir.path()) + " && trap '' XFSZ && ulimit -f 64 && " +
                              test::Quote(std::string(PAGRIM_BINARY_DIR) + "/pagrim-convert") +
                              " -y -o out.pdf p*.png");
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_THAT(r.out, HasSubstr("out.pdf: cannot write the file: File too large"));
    EXPECT_THAT(r.out, HasSubstr("[8/8] p7.png: Write failed"));
    // The file that was there is untouched, and nothing else is left.
    EXPECT_EQ(test::ReadFile(dir.file("out.pdf")), "the old file");
    for (const std::string& name : test::ListDir(dir.path()))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;

    // Only unreadable files: no PDF without pages.
    test::WriteFile(dir.file("bad.gif"), "GIF89a broken");
    r = Run("-o none.pdf bad.gif");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("No PDF was written"));
    EXPECT_FALSE(test::FileExists(dir.file("none.pdf")));

    // Page text without its font stops the run before it writes anything.
    test::WriteFile(dir.file("empty.conf"), "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
    r = RunWith("FONTCONFIG_FILE=" + test::Quote(dir.file("empty.conf")), "-o stamped.pdf --footer 'page ~page NO~' p0.png");
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_THAT(r.out, HasSubstr("fonts-liberation"));
    EXPECT_FALSE(test::FileExists(dir.file("stamped.pdf")));

    // An output path that is a folder.
    r = Run("-y -o . p0.png");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("can not be overwrite"));
}

// Files whose ICC profile names a rendering intent no profile has: the program had crashed on
// them (lcms read past its own table); they convert through the perceptual intent.
TEST_F(CommandLineRun, ProfilesWithAnIntentOutOfRangeConvert)
{
    const std::string data = std::string(PAGRIM_SOURCE_DIR) + "/tests/image/data/";
    const auto r = Run("-q -o icc.pdf " + test::Quote(data + "icc-rendering-intent-out-of-range.jpg") +
                       " " + test::Quote(data + "icc-rendering-intent-out-of-range.tif"));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(test::QpdfCheck(dir.file("icc.pdf")));
}

// What a user meets first: why each file failed, a merge into a folder not made yet, the longest
// name a folder takes, and which password could not be asked for.
TEST_F(CommandLineRun, FailuresSayWhyAndOutputsGoWhereAsked)
{
    test::WriteTestJpeg(dir.file("a.jpg"), 30, 20);
    test::WriteFile(dir.file("notes.jpg"), "shopping list");
    auto r = Run("-o new/folder/out.pdf a.jpg missing.jpg notes.jpg");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("[2/3] missing.jpg: Load file failed: No such file or directory\n"));
    EXPECT_THAT(r.out, HasSubstr("[3/3] notes.jpg: Load file failed: not an image format Pagrim reads\n"));
    EXPECT_THAT(r.out, HasSubstr("\n2 of 3 files could not be converted.\n"));
    EXPECT_EQ(test::PageCount(dir.file("new/folder/out.pdf")), 1);

    const std::string longest = std::string(251, 'n') + ".pdf";
    r = Run("-q -o " + longest + " a.jpg");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(test::PageCount(dir.file(longest)), 1);

    // setsid: no terminal to ask on.
    test::WriteFile(dir.file("pw.txt"), "u\n");
    r = RunWith("setsid -w", "--encrypt 128 --user-password-file pw.txt -o e.pdf a.jpg");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_THAT(r.out, HasSubstr("no terminal to ask for the owner password; give it with "
                                 "--owner-password-file FILE"));
    EXPECT_FALSE(test::FileExists(dir.file("e.pdf")));
}

} // namespace
} // namespace pagrim

namespace pagrim {
namespace {

TEST_F(CommandLineRun, NamedPageSizeStampsAndEncryption)
{
    test::WriteTestJpeg(dir.file("a.jpg"), 300, 200);
    auto r = Run("--list-page-sizes");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, HasSubstr("A4  209.903 X 297.039(mm)"));

    r = Run("--page-size Nonesuch a.jpg");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.out, HasSubstr("A4"));

    r = Run("-q -o lossless.pdf --lossless a.jpg");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(test::RunCommand("pdfimages -all " + test::Quote(dir.file("lossless.pdf")) + " " +
                               test::Quote(dir.file("x"))).exitCode, 0);
    EXPECT_EQ(test::ReadFile(dir.file("x-000.jpg")), test::ReadFile(dir.file("a.jpg")));

    r = Run("-q -o a4.pdf --page-size A4 --landscape --footer 'p ~page NO~' --footer-align right a.jpg");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto boxes = test::MediaBoxes(dir.file("a4.pdf"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].x1, 842.0, 0.01);
    EXPECT_NEAR(boxes[0].y1, 595.0, 0.01);
    EXPECT_THAT(test::RunCommand("pdftotext " + test::Quote(dir.file("a4.pdf")) + " -").out,
                testing::ContainsRegex("p ?1"));

    // Passwords come from files or standard input, never from the command line.
    test::WriteFile(dir.file("user.txt"), "s3cret\nignored second line\n");
    r = Run("-q -o enc.pdf --encrypt 128 --allow print --user-password-file user.txt "
            "--owner-password-file - a.jpg",
            "own3r\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(test::PdfInfo(dir.file("enc.pdf"), "-upw s3cret")["Pages"], "1");
    EXPECT_NE(test::RunCommand("pdfinfo " + test::Quote(dir.file("enc.pdf"))).exitCode, 0);
    EXPECT_EQ(test::RunCommand("qpdf --password=own3r --check " + test::Quote(dir.file("enc.pdf"))).exitCode, 0);
    EXPECT_EQ(test::ReadFile(dir.file("enc.pdf")).substr(0, 8), "%PDF-1.5");

    // No terminal and no file: the password cannot be asked for.
    r = Run("-q -o enc2.pdf --encrypt 40 a.jpg");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_FALSE(test::FileExists(dir.file("enc2.pdf")));
}

} // namespace
} // namespace pagrim

namespace pagrim {
namespace {

// A real full disk and a read-only one: a small tmpfs, where the test may mount one.
class CommandLineOnASmallDisk : public CommandLineRun {
protected:
    void SetUp() override
    {
        disk = dir.file("disk");
        test::RunCommand("mkdir " + test::Quote(disk));
        if (test::RunCommand("mount -t tmpfs -o size=64k tmpfs " + test::Quote(disk)).exitCode != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            test::RunCommand("umount " + test::Quote(disk));
    }
    std::string disk;
    bool mounted = false;
};

TEST_F(CommandLineOnASmallDisk, FullOrReadOnlyDisksFailWithTheirReason)
{
    for (int i = 0; i < 8; ++i)
        test::WriteTestPng(dir.file("p" + std::to_string(i) + ".png"), 120, 120);
    auto r = Run("-o disk/out.pdf p*.png");
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_THAT(r.out, HasSubstr("disk/out.pdf: cannot write the file: No space left on device"));
    EXPECT_TRUE(test::ListDir(disk).empty());

    // The temporary images cannot be written: the frame is not a page, and says why.
    test::WriteTestPng(dir.file("big.png"), 1500, 1500);
    r = RunWith("TMPDIR=disk", "-o big.pdf big.png");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("big.png: Convert failed"));
    EXPECT_THAT(r.out, HasSubstr("big.png: No space left on device"));
    EXPECT_FALSE(test::FileExists(dir.file("big.pdf")));

    ASSERT_EQ(test::RunCommand("mount -o remount,ro " + test::Quote(disk)).exitCode, 0);
    r = Run("--per-image -o disk p0.png");
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_THAT(r.out, HasSubstr("disk/p0.pdf: cannot create the file: Read-only file system"));
    EXPECT_THAT(r.out, HasSubstr("p0.png: Write failed"));
}

} // namespace
} // namespace pagrim
