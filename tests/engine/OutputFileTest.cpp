/*
 * Checks that an output file appears under its final name only when it is committed. Data goes to
 * a temporary file beside the target, and Commit puts it in place; a cancel, a refusal to replace
 * or a drop without Commit must leave the folder as it was. The tests therefore compare the
 * folder's listing and the old content, not just the error thrown.
 */
#include "OutputFile.h"

#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pagrim {
namespace {

using testing::ElementsAre;

// Keeps the permission bits and drops the file type. A failed stat gives 0, which matches none of
// the modes expected here.
unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(OutputFile, TheFinalNameOnlyEverHoldsACompleteFile)
{
    test::TempDir dir;
    const std::string path = dir.file("a.pdf");
    test::WriteFile(path, "old");
    {
        OutputFile file(path);
        ASSERT_TRUE(file.Write("new ", 4));
        ASSERT_TRUE(file.Write(std::string(1 << 20, 'x').data(), 1 << 20)); // past the buffer
        // Meanwhile: the old file as it was, and a private temporary beside it.
        EXPECT_EQ(test::ReadFile(path), "old");
        const auto names = test::ListDir(dir.path());
        ASSERT_EQ(names.size(), 2u);
        // With exactly two names in the folder, the one that is not a.pdf must be the temporary.
        const std::string temp = dir.file(names[0] == "a.pdf" ? names[1] : names[0]);
        EXPECT_EQ(ModeOf(temp), 0600u);
        file.Commit();
        // 4 + 1048576 bytes, so the size covers both writes and can still be asked after Commit.
        EXPECT_EQ(file.Size(), 4u + (1 << 20));
    }
    EXPECT_THAT(test::ListDir(dir.path()), ElementsAre("a.pdf"));
    // The fifth byte comes from the second write, which shows that the two were joined in order.
    EXPECT_EQ(test::ReadFile(path).substr(0, 5), "new x");
    EXPECT_EQ(ModeOf(path), NewFileMode());
}

TEST(OutputFile, EveryNameThatFitsTheFolderCanBeWritten)
{
    test::TempDir dir;
    std::string euros; // 255 bytes in 85 three-byte characters
    for (int i = 0; i < 85; ++i)
        euros += "\u20ac";
    // The names are 254, 255 and 255 bytes long, up to the usual limit of 255 for one name. A
    // temporary named by adding a suffix to them would not fit.
    for (const std::string& name : {std::string(250, 'a') + ".pdf", std::string(251, 'b') + ".pdf",
                                    euros}) {
        const std::string path = dir.file(name);
        OutputFile file(path);
        ASSERT_TRUE(file.Write("data", 4));
        file.Commit();
        EXPECT_EQ(test::ReadFile(path), "data");
    }
    EXPECT_EQ(test::ListDir(dir.path()).size(), 3u); // no temporary left
}

TEST(OutputFile, CancelledAtTheLastMomentKeepsWhatTheNameHeld)
{
    test::TempDir dir;
    const std::string path = dir.file("a.pdf");
    test::WriteFile(path, "old");
    OutputFile file(path);
    ASSERT_TRUE(file.Write("new", 3));
    try {
        // The callback reports a cancel when Commit asks, after all data has been written.
        file.Commit(true, [] { return true; });
        ADD_FAILURE() << "Commit went through a cancel";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.code(), EngineError::Code::Cancelled);
    }
    // The file object is still alive here, so the temporary must already be gone when Commit
    // throws, not only once the destructor runs.
    EXPECT_THAT(test::ListDir(dir.path()), ElementsAre("a.pdf"));
    EXPECT_EQ(test::ReadFile(path), "old");
}

TEST(OutputFile, DroppedWithoutCommitLeavesNothing)
{
    test::TempDir dir;
    test::WriteFile(dir.file("a.pdf"), "old");
    {
        // Leaving the block without Commit is what discards the data, in either mode.
        OutputFile file(dir.file("a.pdf"));
        file.Write("partial", 7);
    }
    {
        OutputFile scratch(dir.file("b.tmp"), OutputFile::Mode::Scratch);
        scratch.Write("partial", 7);
    }
    EXPECT_THAT(test::ListDir(dir.path()), ElementsAre("a.pdf"));
    EXPECT_EQ(test::ReadFile(dir.file("a.pdf")), "old");
}

TEST(OutputFile, AFileThatAppearedMeanwhileIsKeptUnlessReplacing)
{
    test::TempDir dir;
    const std::string path = dir.file("a.pdf");
    OutputFile file(path);
    file.Write("mine", 4);
    // The name was free when the output was opened and is taken only now, so the clash can be
    // noticed only by Commit.
    test::WriteFile(path, "someone else's");
    try {
        file.Commit(false);
        FAIL() << "no error";
    } catch (const EngineError& e) {
        // The error names the final path the caller asked for, not the temporary.
        EXPECT_EQ(e.file(), path);
        EXPECT_THAT(e.reason(), testing::HasSubstr("File exists"));
    }
    EXPECT_EQ(test::ReadFile(path), "someone else's");
    EXPECT_THAT(test::ListDir(dir.path()), ElementsAre("a.pdf"));
}

TEST(OutputFile, CreationFailuresNameTheFileAndTheReason)
{
    test::TempDir dir;
    test::WriteFile(dir.file("taken"), "");
    const std::pair<std::string, OutputFile::Mode> cases[] = {
        {dir.file("no/such/folder/a.pdf"), OutputFile::Mode::Replace},
        {dir.file("taken"), OutputFile::Mode::Scratch}, // a scratch file is always new
        {dir.file("folder/"), OutputFile::Mode::Replace},
    };
    for (const auto& [path, mode] : cases) {
        try {
            // The constructor itself must throw; reaching the next line is the failure.
            OutputFile file(path, mode);
            ADD_FAILURE() << path;
        } catch (const EngineError& e) {
            EXPECT_EQ(e.file(), path);
            EXPECT_FALSE(e.reason().empty());
        }
    }
    // The file that was already there survives the scratch attempt, and none of the failed
    // attempts leaves anything new.
    EXPECT_THAT(test::ListDir(dir.path()), ElementsAre("taken"));
}

} // namespace
} // namespace pagrim
