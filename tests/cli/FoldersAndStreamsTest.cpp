// Folders as inputs, an image from standard input, the PDF to standard output, and "--".

#include "CommandLine.h"

#include "support/PdfInspect.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace pagrim {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

const std::string& Program()
{
    static const std::string path = std::string(PAGRIM_BINARY_DIR) + "/pagrim-convert";
    return path;
}

// The bytes of a PDF with what differs from one run to the next (the time it was made and the
// identifier made from it) blanked out.
std::string Masked(const std::string& pdf)
{
    static const std::regex date(R"(/CreationDate\s*\([^)]*\))");
    static const std::regex id(R"(/ID\s*\[[^\]]*\])");
    // The XMP packet's dates and its random document and instance identifiers; each keeps its
    // length, so no offset moves.
    static const std::regex xmpDate(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    static const std::regex uuid(R"(uuid:[0-9a-f-]{36})");
    std::string masked = std::regex_replace(std::regex_replace(pdf, date, "/CreationDate()"), id, "/ID[]");
    masked = std::regex_replace(masked, xmpDate, "date");
    return std::regex_replace(masked, uuid, "uuid");
}

struct ParseCase {
    std::vector<std::string> args;
    const char* error; // "" when the line is fine
};

class StreamsParse : public testing::TestWithParam<ParseCase> {};

TEST_P(StreamsParse, RefusesWhatOneStreamCannotCarry)
{
    const ParseResult r = ParseCommandLine(GetParam().args);
    EXPECT_EQ(r.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamsParse,
    testing::Values(
        ParseCase{{"-", "a.jpg"}, ""},
        ParseCase{{"-o", "-", "a.jpg"}, ""},
        ParseCase{{"--output=-", "-r", "photos"}, ""},
        ParseCase{{"-", "a.jpg", "-"}, "standard input (-) can be only one of the images"},
        ParseCase{{"--", "-", "-"}, "standard input (-) can be only one of the images"},
        ParseCase{{"--user-password-file", "-", "--encrypt", "40", "-"},
                  "standard input cannot carry both an image (-) and a password"},
        ParseCase{{"-o", "-", "--per-image", "a.jpg"},
                  "-o - writes one merged PDF to standard output; it cannot take --per-image"}));

TEST(StreamsParse, DoubleDashEndsTheOptions)
{
    const ParseResult r = ParseCommandLine({"-r", "--", "-x.jpg", "--recursive", "-"});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.options.recursive);
    EXPECT_THAT(r.options.inputs, ElementsAre("-x.jpg", "--recursive", "-"));
    EXPECT_THAT(UsageText(), HasSubstr("-r, --recursive"));
}

class FoldersAndStreams : public testing::Test {
protected:
    // Runs the program in the test's folder with `shellTail` after its arguments (redirections);
    // the output is standard error (and standard output unless redirected).
    test::CommandResult Run(const std::string& args, const std::string& shellTail = "</dev/null")
    {
        return test::RunCommand("(cd " + test::Quote(dir.path()) + " && " + test::Quote(Program()) +
                                " " + args + " " + shellTail + ")");
    }
    test::TempDir dir;
};

TEST_F(FoldersAndStreams, AFolderAddsItsImagesInNaturalOrderAndNotesTheRest)
{
    std::filesystem::create_directories(dir.file("photos/sub"));
    test::WriteTestJpeg(dir.file("photos/img10.jpg"), 10, 10);
    test::WriteTestJpeg(dir.file("photos/img2.jpg"), 20, 20);
    test::WriteTestPng(dir.file("photos/Img1.png"), 30, 30);
    test::WriteTestJpeg(dir.file("photos/.hidden.jpg"), 10, 10);
    test::WriteFile(dir.file("photos/notes.txt"), "text");
    test::WriteFile(dir.file("photos/index.html"), "<html>");
    test::WriteTestJpeg(dir.file("photos/sub/a.jpg"), 40, 40);
    test::WriteTestJpeg(dir.file("first.jpg"), 5, 5);

    auto r = Run("-o top.pdf first.jpg photos");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("photos/: skipped 2 files that are not images Pagrim reads\n"));
    EXPECT_THAT(r.out, HasSubstr("[2/4] photos/Img1.png: succeeded"));
    EXPECT_THAT(test::OutlineTitles(dir.file("top.pdf")),
                ElementsAre("first.jpg", "Img1.png", "img2.jpg", "img10.jpg"));

    // -q keeps the note back; --recursive takes the subfolder where its name sorts.
    r = Run("-q --recursive -o all.pdf photos/");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(test::OutlineTitles(dir.file("all.pdf")),
                ElementsAre("Img1.png", "img2.jpg", "img10.jpg", "a.jpg"));

    // Without -o the PDF is named after the first image, as for files named one by one.
    r = Run("-q photos");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(test::PageCount(dir.file("photos/Img1.pdf")), 3);

    // A folder without images converts nothing and says so.
    std::filesystem::create_directory(dir.file("empty"));
    r = Run("-o none.pdf empty");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("no image to convert"));
    EXPECT_FALSE(test::FileExists(dir.file("none.pdf")));
}

TEST_F(FoldersAndStreams, ALoopOfLinksEndsAndAnUnreadableFolderIsNoted)
{
    std::filesystem::create_directories(dir.file("tree/a/b"));
    test::WriteTestJpeg(dir.file("tree/a/b/deep.jpg"), 10, 10);
    test::WriteTestJpeg(dir.file("tree/top.jpg"), 10, 10);
    ::symlink("..", dir.file("tree/a/b/up").c_str());
    ::symlink("../..", dir.file("tree/a/b/upup").c_str());
    // timeout only guards the test run against a hang; the walk itself must end.
    auto r = test::RunCommand("cd " + test::Quote(dir.path()) + " && timeout 60 " + test::Quote(Program()) +
                              " -r -o tree.pdf tree </dev/null");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(test::OutlineTitles(dir.file("tree.pdf")), ElementsAre("deep.jpg", "top.jpg"));

    // A subfolder the user cannot read is noted and the rest converted; the run is incomplete.
    // Root reads every folder: then the program runs as "nobody".
    std::string user;
    if (::geteuid() == 0) {
        if (test::RunCommand("command -v setpriv").exitCode != 0)
            GTEST_SKIP() << "running as root without setpriv(1)";
        user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        ::chmod(dir.path().c_str(), 0777);
    }
    std::filesystem::create_directory(dir.file("tree/locked"));
    test::WriteTestJpeg(dir.file("tree/locked/hidden.jpg"), 10, 10);
    ::chmod(dir.file("tree/locked").c_str(), 0);
    r = test::RunCommand("cd " + test::Quote(dir.path()) + " && " + user + test::Quote(Program()) +
                         " -r -o locked.pdf tree </dev/null");
    ::chmod(dir.file("tree/locked").c_str(), 0700);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("tree/locked: cannot read the folder: Permission denied\n"));
    EXPECT_THAT(test::OutlineTitles(dir.file("locked.pdf")), ElementsAre("deep.jpg", "top.jpg"));
}

TEST_F(FoldersAndStreams, AnImageFromAPipeIsAFileCalledStdin)
{
    test::WriteTestJpeg(dir.file("a.jpg"), 30, 20);
    test::WriteTestPng(dir.file("b.png"), 20, 30);
    std::filesystem::copy_file(dir.file("a.jpg"), dir.file("stdin"));

    auto r = Run("-o file.pdf stdin b.png");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = test::RunCommand("cd " + test::Quote(dir.path()) + " && cat a.jpg | " + test::Quote(Program()) +
                         " -o piped.pdf - b.png");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("[1/2] stdin: succeeded"));
    EXPECT_EQ(r.out.find("pagrim-"), std::string::npos) << r.out; // no private path shown
    EXPECT_EQ(Masked(test::ReadFile(dir.file("piped.pdf"))), Masked(test::ReadFile(dir.file("file.pdf"))));
    EXPECT_THAT(test::OutlineTitles(dir.file("piped.pdf")), ElementsAre("stdin", "b.png"));

    // Named after it without -o; a PDF per image is stdin.pdf; what is not an image says so.
    test::WriteFile(dir.file("notes.txt"), "shopping list");
    r = test::RunCommand("(cd " + test::Quote(dir.path()) + " && mkdir per && cd per && " +
                         test::Quote(Program()) + " -q --per-image - <../a.jpg && " + test::Quote(Program()) +
                         " -o merged.pdf - <../b.png && " + test::Quote(Program()) + " -o text.pdf - <../notes.txt)");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(test::PageCount(dir.file("per/stdin.pdf")), 1);
    EXPECT_EQ(test::PageCount(dir.file("per/merged.pdf")), 1);
    EXPECT_THAT(r.out, HasSubstr("[1/1] stdin: Load file failed: not an image format Pagrim reads"));

    // Nothing of the copy is left behind.
    std::filesystem::create_directory(dir.file("tmp"));
    r = Run("-o t.pdf -", "<a.jpg && TMPDIR=tmp " + test::Quote(Program()) + " -y -o t.pdf - <a.jpg");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(test::ListDir(dir.file("tmp")).empty());
}

TEST_F(FoldersAndStreams, ThePdfOnStandardOutputIsTheFileItWouldBe)
{
    test::WriteTestJpeg(dir.file("a.jpg"), 30, 20);
    test::WriteTestPng(dir.file("b.png"), 20, 30);
    auto r = Run("-o file.pdf --footer 'p ~page NO~' a.jpg b.png");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = Run("-o - --footer 'p ~page NO~' a.jpg b.png", "</dev/null >out.pdf");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("[2/2] b.png: succeeded")); // progress on standard error
    EXPECT_EQ(Masked(test::ReadFile(dir.file("out.pdf"))), Masked(test::ReadFile(dir.file("file.pdf"))));
    EXPECT_TRUE(test::QpdfCheck(dir.file("out.pdf")));
    EXPECT_FALSE(test::FileExists(dir.file("-")));

    // Piped on, from standard input to standard output.
    r = test::RunCommand("cd " + test::Quote(dir.path()) + " && cat a.jpg | " + test::Quote(Program()) +
                         " -q -o - - | cat >piped.pdf");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(test::OutlineTitles(dir.file("piped.pdf")), ElementsAre("stdin"));

    // Encrypted, the passwords from files.
    test::WriteFile(dir.file("user.txt"), "u\n");
    test::WriteFile(dir.file("owner.txt"), "o\n");
    r = Run("-q --encrypt aes256 --user-password-file user.txt --owner-password-file owner.txt "
            "-o - a.jpg", "</dev/null >enc.pdf");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(test::RunCommand("qpdf --password=u --check " + test::Quote(dir.file("enc.pdf"))).exitCode, 0);
    EXPECT_EQ(test::PdfInfo(dir.file("enc.pdf"), "-opw o")["Pages"], "1");
    EXPECT_NE(test::RunCommand("pdfinfo " + test::Quote(dir.file("enc.pdf"))).exitCode, 0);

    // A failed run puts nothing on standard output.
    test::WriteFile(dir.file("bad.gif"), "GIF89a broken");
    r = Run("-o - bad.gif", "</dev/null >bad.pdf");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(test::ReadFile(dir.file("bad.pdf")), "");
}

// Standard output whose reader has gone: the write fails, and says so.
TEST_F(FoldersAndStreams, AReaderThatWentAwayFailsTheRun)
{
    test::WriteTestJpeg(dir.file("a.jpg"), 30, 20);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]); // no reader at all: every write fails with EPIPE
    const std::string errPath = dir.file("err.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, STDIN_FILENO);
        ::execl(Program().c_str(), Program().c_str(), "-q", "-o", "-", dir.file("a.jpg").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kExitFailed);
    EXPECT_THAT(test::ReadFile(errPath),
                HasSubstr("cannot write the PDF to standard output: Broken pipe"));
}

TEST_F(FoldersAndStreams, TerminalsAndRepeatsAreRefused)
{
    test::WriteTestJpeg(dir.file("a.jpg"), 30, 20);
    auto r = Run("- a.jpg -", "<a.jpg");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_THAT(r.out, HasSubstr("standard input (-) can be only one of the images"));

    r = Run("--per-image -o - a.jpg");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_THAT(r.out, HasSubstr("cannot take --per-image"));

    // "--": a file whose name starts with "-".
    std::filesystem::copy_file(dir.file("a.jpg"), dir.file("-x.jpg"));
    r = Run("-q -o dash.pdf -- -x.jpg");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_THAT(test::OutlineTitles(dir.file("dash.pdf")), ElementsAre("-x.jpg"));

    // A terminal on standard output (or input) is no place for a PDF (or to read one from).
    if (test::RunCommand("command -v script").exitCode != 0)
        GTEST_SKIP() << "script(1) is not installed";
    r = test::RunCommand("cd " + test::Quote(dir.path()) + " && script -qec " +
                         test::Quote(test::Quote(Program()) + " -o - a.jpg") + " /dev/null </dev/null");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_THAT(r.out, HasSubstr("will not write a PDF to the terminal"));
    r = test::RunCommand("cd " + test::Quote(dir.path()) + " && script -qec " +
                         test::Quote(test::Quote(Program()) + " -o t.pdf -") + " /dev/null </dev/null");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_THAT(r.out, HasSubstr("which is the terminal"));
    EXPECT_FALSE(test::FileExists(dir.file("t.pdf")));
}

} // namespace
} // namespace pagrim
