/*
 * Checks the natural ordering of file names and the folder listing that uses it. The ordering is
 * tested first by itself, pair by pair and then through a sort, because the listing tests below
 * compare whole lists in exact order. Those tests share a fixture that builds a small tree of
 * images, other files, hidden entries, a pipe and a broken link. Each one lists the tree, some
 * after adding links or folders that cannot be opened, and compares the files found, the number
 * skipped and the folders reported as unreadable.
 */
#include "convert/FolderImages.h"

#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace pagrim {
namespace {

using Strings = std::vector<std::string>;
using testing::ElementsAre;

// The two names are given in their expected order, so a row states its whole result and needs no
// separate flag.
struct OrderCase {
    const char* before;
    const char* after;
};

class NaturalOrder : public testing::TestWithParam<OrderCase> {};

// Each pair is asked in both directions. A comparison that answered true both ways would pass the
// first check alone, yet would break std::sort.
TEST_P(NaturalOrder, PutsTheFirstBeforeTheSecond)
{
    const OrderCase& c = GetParam();
    EXPECT_TRUE(NaturalLess(c.before, c.after)) << c.before << " < " << c.after;
    EXPECT_FALSE(NaturalLess(c.after, c.before)) << c.after << " < " << c.before;
}

// Leading zeros only break a tie between equal values. In x1y01 against x01y1 both runs are worth
// 1, so the first run decides, 1 before 01, although the second run would say the opposite.
INSTANTIATE_TEST_SUITE_P(
    Cases, NaturalOrder,
    testing::Values(OrderCase{"img2.jpg", "img10.jpg"},          // numbers by their value
                    OrderCase{"img9.jpg", "img10.jpg"},
                    OrderCase{"img10.jpg", "img010b.jpg"},       // 10 = 010: the text after decides
                    OrderCase{"scan1-2.tif", "scan1-10.tif"},    // each run of digits on its own
                    OrderCase{"scan2-1.tif", "scan10-1.tif"},
                    OrderCase{"a.jpg", "B.jpg"},                 // letters in either case together
                    OrderCase{"Scan2.png", "scan10.png"},
                    OrderCase{"IMG.jpg", "img.jpg"},             // same but for case: capitals first
                    OrderCase{"img1.jpg", "img01.jpg"},          // same number: fewer zeros first
                    OrderCase{"img01.jpg", "img001.jpg"},
                    OrderCase{"x1y01", "x01y1"},                 // the first run that differs decides
                    OrderCase{"img.jpg", "img1.jpg"},            // "." sorts before digits
                    OrderCase{"img", "img0"},                    // a prefix first
                    OrderCase{"p99999999999999999999999.png",    // longer than any integer type
                              "p100000000000000000000000.png"},
                    OrderCase{"page 9", "page 10"},
                    OrderCase{"zz.png", "\xc3\xa4.png"}));       // other UTF-8 by its bytes

TEST(NaturalOrderSort, IsTotalAndKeepsOnlyEqualNamesTogether)
{
    // Five of these names are the same but for case or zeros. Zeros outweigh case, so img01.jpg
    // follows all four spellings of img1.jpg, and among those the first differing byte decides: M
    // before m, then J before j.
    Strings names = {"img10.jpg", "IMG1.jpg", "img01.jpg", "img2.jpg", "img1.jpg", "cover.png",
                     "img1.JPG", "Img1.jpg"};
    std::sort(names.begin(), names.end(), NaturalLess);
    EXPECT_THAT(names, ElementsAre("cover.png", "IMG1.jpg", "Img1.jpg", "img1.JPG", "img1.jpg",
                                   "img01.jpg", "img2.jpg", "img10.jpg"));
    // A name is not less than itself, which std::sort requires of its comparison.
    EXPECT_FALSE(NaturalLess("img1.jpg", "img1.jpg"));
}

// Builds the tree anew for each test, so a test may add links or change permissions without
// affecting another. At the top level it holds four images and four entries that count as skipped;
// sub and the folder below it add two images and one skipped file.
class FolderImagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        root = dir.file("photos");
        std::filesystem::create_directories(root + "/sub/deeper");
        test::WriteTestJpeg(root + "/img10.jpg", 8, 8);
        test::WriteTestPng(root + "/img2.png", 8, 8);
        test::WriteTestJpeg(root + "/Img1.JPG", 8, 8);
        test::WriteTestPng(root + "/no-extension", 8, 8);   // the content decides
        test::WriteFile(root + "/notes.jpg", "not an image at all"); // so does it here
        test::WriteFile(root + "/readme.txt", "text");
        test::WriteTestJpeg(root + "/.hidden.jpg", 8, 8);     // hidden: passed over, not counted
        std::filesystem::create_directory(root + "/.thumbnails");
        test::WriteTestJpeg(root + "/.thumbnails/t.jpg", 8, 8);
        test::WriteTestJpeg(root + "/sub/a.jpg", 8, 8);
        test::WriteFile(root + "/sub/b.pdf", "%PDF-1.4");
        test::WriteTestJpeg(root + "/sub/deeper/z.jpg", 8, 8);
        ::mkfifo((root + "/pipe").c_str(), 0600);                  // never opened for reading
        ::symlink("nowhere.jpg", (root + "/dangling.jpg").c_str());
    }
    test::TempDir dir;
    std::string root;
};

TEST_F(FolderImagesTest, TopLevelOnlyInNaturalOrder)
{
    // Without recursion the folder sub is neither entered nor counted as skipped.
    const FolderImages found = ListFolderImages(root, false);
    EXPECT_THAT(found.files, ElementsAre(root + "/Img1.JPG", root + "/img2.png", root + "/img10.jpg",
                                         root + "/no-extension"));
    EXPECT_EQ(found.skipped, 4); // notes.jpg, readme.txt, the pipe, the dangling link
    EXPECT_TRUE(found.unreadable.empty());
    EXPECT_EQ(SkippedFilesNote(root, found.skipped),
              root + "/: skipped 4 files that are not images Pagrim reads");
    // One file takes the singular wording, and a folder given with its slash does not get a second
    // one.
    EXPECT_EQ(SkippedFilesNote("photos/", 1), "photos/: skipped 1 file that is not an image Pagrim reads");
    EXPECT_EQ(SkippedFilesNote("photos", 0), "");
}

TEST_F(FolderImagesTest, RecursiveTakesSubfoldersWhereTheirNamesSort)
{
    // The trailing slash must not show up doubled in the paths returned, which are compared with
    // root plus a single slash.
    const FolderImages found = ListFolderImages(root + "/", true);
    EXPECT_THAT(found.files, ElementsAre(root + "/Img1.JPG", root + "/img2.png", root + "/img10.jpg",
                                         root + "/no-extension", root + "/sub/a.jpg",
                                         root + "/sub/deeper/z.jpg"));
    EXPECT_EQ(found.skipped, 5); // and sub/b.pdf
}

TEST_F(FolderImagesTest, LinkLoopsEndAndEachFolderIsReadOnce)
{
    ::symlink("..", (root + "/sub/deeper/up").c_str());   // back to sub: a loop
    ::symlink(root.c_str(), (root + "/self").c_str());    // the folder itself
    ::symlink("sub", (root + "/zz-again").c_str());       // a second way into sub
    const FolderImages found = ListFolderImages(root, true);
    // Four images at the top, one in sub and one in deeper: the three links add nothing.
    EXPECT_EQ(found.files.size(), 6u);
    EXPECT_EQ(std::count(found.files.begin(), found.files.end(), root + "/sub/a.jpg"), 1);
}

TEST_F(FolderImagesTest, UnreadableFoldersAreNamedAndTheRestIsListed)
{
    // A folder the system cannot open even for root: its path is longer than a path may be.
    std::string deep = root + "/sub";
    // The chain is built through directory descriptors, one level at a time, because mkdir with
    // the full path would itself fail once the path grew too long.
    int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string part(200, 'd');
    // Each level adds 201 characters, a slash and 200 letters, so the last path is at least 4200
    // long, beyond the 4096 bytes Linux allows.
    while (deep.size() < 4200) {
        ASSERT_EQ(::mkdirat(fd, part.c_str(), 0700), 0);
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        deep += "/" + part;
    }
    ::close(fd);
    const FolderImages found = ListFolderImages(root, true);
    EXPECT_EQ(found.files.size(), 6u);
    // One entry is enough for the whole chain: the first folder that cannot be opened is reported,
    // and nothing below it is ever reached.
    ASSERT_EQ(found.unreadable.size(), 1u);
    EXPECT_EQ(found.unreadable[0].reason, "File name too long");
    EXPECT_THAT(UnreadableFolderNote(found.unreadable[0]), testing::EndsWith(": cannot read the folder: File name too long"));

    // A starting folder that does not exist is reported in the same way as an unreadable
    // subfolder, not thrown.
    const FolderImages missing = ListFolderImages(dir.file("gone"), true);
    EXPECT_TRUE(missing.files.empty());
    ASSERT_EQ(missing.unreadable.size(), 1u);
    EXPECT_EQ(UnreadableFolderNote(missing.unreadable[0]),
              dir.file("gone") + ": cannot read the folder: No such file or directory");

    if (::geteuid() != 0) { // root reads every folder
        ::chmod((root + "/sub").c_str(), 0);
        // The permissions are restored right after this call and before any assertion, since a
        // failing ASSERT leaves the test at once and would leave sub locked.
        const FolderImages denied = ListFolderImages(root, true);
        ::chmod((root + "/sub").c_str(), 0700);
        EXPECT_EQ(denied.files.size(), 4u);
        // The overlong chain lies inside sub, so it is out of reach now and sub is the only folder
        // named.
        ASSERT_EQ(denied.unreadable.size(), 1u);
        EXPECT_EQ(denied.unreadable[0].folder, root + "/sub");
        EXPECT_EQ(denied.unreadable[0].reason, "Permission denied");
    }
}

} // namespace
} // namespace pagrim
