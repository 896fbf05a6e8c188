// A folder dropped on the window, or named when it starts: its images and its subfolders' in
// natural order, and a note for what it left out.

#include "logic/ConverterLogic.h"

#include "logic/FakeWindow.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pagrim {
namespace {

using Strings = std::vector<std::string>;
using test::FakeWindow;

// Runs ConverterLogic against a fake window and real files in a temporary folder, checking which
// rows, notes and control states follow from a drop or from names given at start. Each test gets a
// fresh tree and a logic already past OnInitDialog, then sends it paths and reads the result from
// the window's recorded state. Several tests send a second batch to the same logic, so their later
// expectations build on the rows and notes left by the first.
class FolderDrop : public testing::Test {
protected:
    void SetUp() override
    {
        test::WriteFile(dir.file("PageSize.txt"), "Card,card size,card,104.775,148.519\n");
        logic = std::make_unique<ConverterLogic>(window, nullptr,
                                                 std::make_unique<PageSizeCatalog>(dir.file("PageSize.txt")));
        logic->OnInitDialog();

        photos = dir.file("photos");
        std::filesystem::create_directories(photos + "/sub");
        test::WriteTestJpeg(photos + "/scan10.jpg", 8, 8);
        test::WriteTestJpeg(photos + "/scan2.jpg", 8, 8);
        test::WriteTestPng(photos + "/Scan1.png", 8, 8);
        // Neither listed nor counted: the notes below speak of 2 skipped files, not 3.
        test::WriteTestJpeg(photos + "/.hidden.jpg", 8, 8);
        test::WriteFile(photos + "/notes.txt", "text");
        // The name says JPEG but the content does not, so this and notes.txt make up the 2 skipped
        // files.
        test::WriteFile(photos + "/fake.jpg", "not an image");
        test::WriteTestJpeg(photos + "/sub/more.jpg", 8, 8);
    }

    test::TempDir dir;
    FakeWindow window;
    // Declared after window and dir, so it is destroyed before the window it was given.
    std::unique_ptr<ConverterLogic> logic;
    std::string photos;
};

TEST_F(FolderDrop, AddsItsImagesAndSubfoldersInNaturalOrderWithANote)
{
    test::WriteTestJpeg(dir.file("loose.jpg"), 8, 8);
    logic->OnDropFiles({dir.file("loose.jpg"), photos, dir.file("notes.txt")});
    // Numbers compare by value and case is ignored, so Scan1, scan2, scan10; the folder's own
    // images come before its subfolder's.
    EXPECT_EQ(window.Paths(), (Strings{dir.file("loose.jpg"), photos + "/Scan1.png", photos + "/scan2.jpg",
                                       photos + "/scan10.jpg", photos + "/sub/more.jpg"}));
    // Still 2, although notes.txt was also dropped by itself: the count covers only what lay
    // inside the folder.
    EXPECT_EQ(window.notes, Strings{"photos/: skipped 2 files that are not images Pagrim reads"});
    EXPECT_TRUE(window.messages.empty()); // nothing modal
    EXPECT_TRUE(window.IsEnabled(ControlId::Convert));
    // Named after the first row, not after the folder.
    EXPECT_EQ(window.edits[ControlId::OutputPath], dir.file("loose.PDF"));

    // Dropped again: nothing is listed twice, and the same note is told again.
    logic->OnDropFiles({photos + "/"});
    // The trailing slash makes no new path: the four images under photos match rows already there.
    EXPECT_EQ(window.rows.size(), 5u);
    EXPECT_EQ(window.notes.size(), 2u);
}

TEST_F(FolderDrop, AFolderOfImagesOnlyNeedsNoNoteAndAnEmptyOneLeavesConvertOff)
{
    std::filesystem::create_directory(dir.file("empty"));
    logic->OnDropFiles({dir.file("empty")});
    EXPECT_TRUE(window.rows.empty());
    EXPECT_TRUE(window.notes.empty());
    EXPECT_FALSE(window.IsEnabled(ControlId::Convert));

    logic->OnDropFiles({photos + "/sub"});
    EXPECT_EQ(window.Paths(), Strings{photos + "/sub/more.jpg"});
    EXPECT_TRUE(window.notes.empty());
}

TEST_F(FolderDrop, LinkLoopsEndAndUnreadableFoldersAreNoted)
{
    ::symlink("..", (photos + "/sub/up").c_str());
    std::filesystem::create_directory(photos + "/locked");
    test::WriteTestJpeg(photos + "/locked/in.jpg", 8, 8);
    ::chmod((photos + "/locked").c_str(), 0);
    // The drop has to fall between the two chmod calls, while the folder's mode is 0.
    logic->OnDropFiles({photos});
    ::chmod((photos + "/locked").c_str(), 0700);
    if (::geteuid() == 0) {
        EXPECT_EQ(window.rows.size(), 5u); // root reads it all the same
        return;
    }
    // Three images in photos and one in sub; the link back up to photos adds none.
    EXPECT_EQ(window.rows.size(), 4u);
    // Both reasons arrive as two lines of a single note.
    EXPECT_EQ(window.notes, Strings{"photos/: skipped 2 files that are not images Pagrim reads\n"
                                    "photos/locked: cannot read the folder: Permission denied"});
}

TEST_F(FolderDrop, AFolderNamedAtStartIsTakenAsADrop)
{
    // Relative names are resolved against the folder passed second, and rows keep the order of the
    // arguments.
    logic->OnCommandLineFiles({"photos/sub", "photos/scan2.jpg"}, dir.path());
    EXPECT_EQ(window.Paths(), (Strings{photos + "/sub/more.jpg", photos + "/scan2.jpg"}));
    EXPECT_TRUE(window.notes.empty());
    logic->OnCommandLineFiles({"./photos"}, dir.path() + "/");
    // more.jpg and scan2.jpg stay where they were; only the two new images are appended, in
    // natural order among themselves.
    EXPECT_EQ(window.Paths(), (Strings{photos + "/sub/more.jpg", photos + "/scan2.jpg",
                                       photos + "/Scan1.png", photos + "/scan10.jpg"}));
    EXPECT_EQ(window.notes, Strings{"photos/: skipped 2 files that are not images Pagrim reads"});
    EXPECT_TRUE(window.IsEnabled(ControlId::Convert));
}

} // namespace
} // namespace pagrim
