/*
 * Runs ConvertMerged and ConvertPerImage on images made on the spot and checks the PDFs, the
 * returned RunSummary and what the front end was told. The fixture builds a temporary tree with
 * input, output and private folders; Merge and PerImage pass its settings, state, front and
 * options to the run. FakeFrontEnd drives the run through its rows, queued answers and cancel
 * points, and records it as ordered strings such as "state 0 succeeded". Runs within one test
 * share these objects, so a test that needs a clean recording resets or clears front first.
 */
#include "convert/ConversionRun.h"

#include "Clock.h"
#include "OutputFile.h"
#include "image/ImageFile.h"
#include "support/FakeFrontEnd.h"
#include "support/PdfInspect.h"
#include "support/SyntheticImages.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pagrim {
namespace {

using test::FakeFrontEnd;
using testing::ElementsAre;
using testing::IsEmpty;

// Every case runs with one worker and with several: what the run shows must not depend on how
// many threads prepare the frames.
class ConversionRunTest : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ::mkdir(tempParent().c_str(), 0700);
        ::mkdir(in().c_str(), 0700);
        ::mkdir(out().c_str(), 0700);
        // The options hold only the address of the clock, so the clock has to live as long as they
        // do; both are members of the fixture.
        options.clock = &clock;
        options.tempParent = tempParent();
        // The test parameter is the number of workers, 1 or 3, so a result that depends on thread
        // timing can show up as a difference between the two variants of a test.
        options.prepareThreads = GetParam();
    }

    std::string tempParent() const { return dir.file("tmp"); }
    std::string in() const { return dir.file("in"); }
    std::string out() const { return dir.file("out"); }
    std::string input(const std::string& name) const { return in() + "/" + name; }

    // Writes the image into the input folder and returns its full path, so that a call can stand
    // directly in the list of rows.
    std::string jpeg(const std::string& name, int w = 40, int h = 30, bool gray = false)
    {
        test::WriteTestJpeg(input(name), w, h, gray);
        return input(name);
    }
    std::string png(const std::string& name, int w = 20, int h = 10)
    {
        test::WriteTestPng(input(name), w, h);
        return input(name);
    }
    std::string junk(const std::string& name)
    {
        test::WriteFile(input(name), "this is not an image");
        return input(name);
    }

    // Changes nothing but the output path. Settings, run state and recorded events carry over from
    // an earlier call in the same test, which is why tests that run twice set up again whatever
    // must differ.
    RunSummary Merge(const std::string& output)
    {
        settings.outputPath = output;
        return ConvertMerged(settings, state, front, options);
    }
    RunSummary PerImage(const std::string& folder)
    {
        settings.outputPath = folder;
        return ConvertPerImage(settings, state, front, options);
    }

    test::TempDir dir;
    FixedClock clock{LocalTime{2026, 12, 15, 9, 5, 7, 60}};
    RunOptions options;
    ConvertSettings settings;
    ConvertRunState state;
    FakeFrontEnd front;
};

TEST_P(ConversionRunTest, MergeMakesOnePagePerImageInListOrderAndCleansUp)
{
    front.rows = {jpeg("a.jpg"), png("b.png"), jpeg("c.jpg", 16, 16, true)};
    const std::string pdf = out() + "/all.pdf";
    const RunSummary r = Merge(pdf);

    EXPECT_EQ(r.pages, 3);
    EXPECT_TRUE(test::QpdfCheck(pdf));
    EXPECT_THAT(test::OutlineTitles(pdf), ElementsAre("a.jpg", "b.png", "c.jpg"));
    const auto images = test::Images(pdf);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].color, "rgb");
    EXPECT_EQ(images[2].color, "gray");
    EXPECT_EQ(images[1].width, 20);
    // The order is part of the contract: the rows are blanked before any result appears, and the
    // results then come in list order, even when three workers prepare frames at once. No answers
    // are queued here, so the "open" event also shows that front says yes by default.
    EXPECT_THAT(front.events,
                ElementsAre("state 0 ", "state 1 ", "state 2 ", "state 0 succeeded",
                            "state 1 succeeded", "state 2 succeeded", "ask Open the output file.",
                            "open " + pdf));
    EXPECT_EQ(state.pageNumber, 1);
    EXPECT_EQ(state.currentFileName, "c.jpg");
    // The private folder and every temporary JPEG in it are gone.
    EXPECT_THAT(test::ListDir(tempParent()), IsEmpty());
}

TEST_P(ConversionRunTest, UnreadableFirstEntryLeavesTheOutlineToTheNextPage)
{
    // One junk file, one good one and one that does not exist: both kinds of failure end in the
    // same row state, and the run goes on to the next entry after each. The only page, and so the
    // only outline title, is that of row 1.
    front.rows = {junk("bad.jpg"), jpeg("good.jpg"), input("missing.png")};
    const std::string pdf = out() + "/x.pdf";
    const RunSummary r = Merge(pdf);
    EXPECT_EQ(front.states[0], "Load file failed");
    EXPECT_EQ(front.states[1], "succeeded");
    EXPECT_EQ(front.states[2], "Load file failed");
    EXPECT_EQ(r.failed, 2);
    EXPECT_THAT(test::OutlineTitles(pdf), ElementsAre("good.jpg"));
    EXPECT_EQ(test::PageCount(pdf), 1);
}

TEST_P(ConversionRunTest, MergeWithNoPageWritesNoFileAndSaysWhy)
{
    front.rows = {junk("bad.jpg")};
    const std::string pdf = out() + "/empty.pdf";
    RunSummary r = Merge(pdf);
    EXPECT_TRUE(r.empty);
    EXPECT_THAT(test::ListDir(out()), IsEmpty());
    // The reason and the count of failures arrive in one message, with the count after a blank
    // line. No question about opening follows, since there is no file to open.
    EXPECT_THAT(front.Events("message "), ElementsAre(std::string("message ") + kMessageNoPage +
                                                      "\n\n1 of 1 file could not be converted."));
    EXPECT_TRUE(front.Events("ask Open").empty());

    // Nor does it take the place of a file that was there.
    test::WriteFile(pdf, "precious");
    r = Merge(pdf);
    EXPECT_TRUE(r.empty);
    EXPECT_EQ(test::ReadFile(pdf), "precious");
    EXPECT_THAT(test::ListDir(out()), ElementsAre("empty.pdf"));
}

TEST_P(ConversionRunTest, MergeOverwriteNoWritesNothingAndLeavesNoOldState)
{
    front.rows = {jpeg("a.jpg")};
    const std::string pdf = out() + "/keep.pdf";
    test::WriteFile(pdf, "precious");
    // Plants a result as if from an earlier run; without it the check for an empty state below
    // could not tell a cleared cell from one that was never set.
    front.states[0] = "succeeded";
    front.answers = {false};
    const RunSummary r = Merge(pdf);
    EXPECT_TRUE(r.declined);
    EXPECT_EQ(test::ReadFile(pdf), "precious");
    // The cell of the earlier run would claim a result this run did not make.
    EXPECT_EQ(front.states[0], "");
    // The row is blanked before the question is asked, and a No ends the run there: no result
    // state and no offer to open the file follow.
    EXPECT_THAT(front.events, ElementsAre("state 0 ", "ask File " + pdf + " exists, overwrite?"));
    EXPECT_THAT(test::ListDir(tempParent()), IsEmpty());
}

TEST_P(ConversionRunTest, MergeOverwriteYesReplacesTheFile)
{
    front.rows = {jpeg("a.jpg")};
    const std::string pdf = out() + "/old.pdf";
    test::WriteFile(pdf, "old");
    // Answers are used up in the order of the questions: yes to overwriting, then no to opening.
    // That is why the events end with the question and have no "open" entry.
    front.answers = {true, false};
    Merge(pdf);
    EXPECT_TRUE(test::QpdfCheck(pdf));
    EXPECT_THAT(front.events, ElementsAre("state 0 ", "ask File " + pdf + " exists, overwrite?",
                                          "state 0 succeeded", "ask Open the output file."));
    EXPECT_THAT(test::ListDir(out()), ElementsAre("old.pdf"));
    // The new file has the mode a new file gets, not the private one it was written with.
    struct stat st;
    ASSERT_EQ(::stat(pdf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, NewFileMode());
}

TEST_P(ConversionRunTest, MergeOntoAFolderCannotOverwrite)
{
    front.rows = {jpeg("a.jpg")};
    const std::string folder = out() + "/folder.pdf";
    ::mkdir(folder.c_str(), 0700);
    Merge(folder);
    // The yes to overwriting comes from the default answer. The run then stops with a message in
    // place of a result, so row 0 never gets past its blank state.
    EXPECT_THAT(front.events, ElementsAre("state 0 ", "ask File " + folder + " exists, overwrite?",
                                          "message File " + folder + " can not be overwrite."));
    struct stat st;
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
}

TEST_P(ConversionRunTest, MergeMakesTheFoldersOfItsOutput)
{
    front.rows = {jpeg("a.jpg")};
    front.defaultAnswer = false;
    const std::string pdf = out() + "/new/folder/x.pdf";
    const RunSummary r = Merge(pdf);
    EXPECT_FALSE(r.aborted) << r.error;
    EXPECT_EQ(test::PageCount(pdf), 1);
}

TEST_P(ConversionRunTest, FailureToCreateTheOutputIsReportedAndLeavesNothing)
{
    front.rows = {jpeg("a.jpg")};
    // A file stands where a folder of the output's path would have to be.
    test::WriteFile(out() + "/file", "not a folder");
    // In the first path the parent itself is a file; in the second the file is one level further
    // up, so a folder would have to be made below it. Both must give the same error text.
    for (const std::string& pdf : {out() + "/file/x.pdf", out() + "/file/deeper/x.pdf"}) {
        // Both passes record into the same front, so the first error has to be dropped for the
        // count of exactly one to hold in the second pass.
        front.events.clear();
        const RunSummary r = Merge(pdf);
        EXPECT_TRUE(r.aborted);
        const auto errors = front.Events("error ");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_THAT(errors[0], testing::HasSubstr(out() + "/file/"));
        EXPECT_THAT(errors[0], testing::HasSubstr("cannot create the folder: Not a directory"));
        EXPECT_TRUE(front.Events("ask Open").empty());
        EXPECT_THAT(test::ListDir(tempParent()), IsEmpty());
    }
    EXPECT_EQ(test::ReadFile(out() + "/file"), "not a folder");
}

TEST_P(ConversionRunTest, RefusedSettingsTouchNoFile)
{
    front.rows = {jpeg("a.jpg")};
    front.states[0] = "old";
    // A resolution of 0 is refused before the rows are blanked, so the planted "old" must survive.
    // This differs from a declined overwrite, which comes after the blanking.
    settings.dpi = 0;
    const std::string pdf = out() + "/x.pdf";
    const RunSummary r = Merge(pdf);
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(test::FileExists(pdf));
    EXPECT_EQ(front.states[0], "old");
    EXPECT_EQ(front.Events("error ").size(), 1u);
}

TEST_P(ConversionRunTest, MarginsThatLeaveNoRoomOnANamedPageAreRefused)
{
    front.rows = {jpeg("a.jpg")};
    settings.pageSizeIndex = 1;
    // The two side margins add up to 240 mm, more than the 209.903 mm width of the page, so no
    // room is left for an image.
    settings.marginLeftMm = settings.marginRightMm = 120;
    options.pageSize = PageSizeChoice{"A4", 209.903, 297.039};
    // A lookup that finds nothing makes the run fall back on the size in options.pageSize, so the
    // margins are measured against the A4 values set above.
    options.lookupPageSize = [](const std::string&, double&, double&) { return false; };
    const RunSummary r = Merge(out() + "/x.pdf");
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(test::FileExists(out() + "/x.pdf"));
}

TEST_P(ConversionRunTest, NamedPageSizeComesFromAFreshLookupElseFromTheWindow)
{
    front.rows = {jpeg("a.jpg")};
    settings.pageSizeIndex = 3;
    options.pageSize = PageSizeChoice{"My Size", 100, 200};
    std::string looked;
    options.lookupPageSize = [&](const std::string& name, double& w, double& h) {
        looked = name;
        if (name != "My Size")
            return false;
        // These sizes are in millimetres and differ from the 100 x 200 of the window's choice, so
        // the page box shows which source was used: 25.4 mm is one inch or 72 units, and 50.8 mm
        // is 144.
        w = 25.4;
        h = 50.8;
        return true;
    };
    front.defaultAnswer = false;
    Merge(out() + "/a.pdf");
    EXPECT_EQ(looked, "My Size"); // the whole name, blank included
    auto boxes = test::MediaBoxes(out() + "/a.pdf");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].x1, 72, 0.01);
    EXPECT_NEAR(boxes[0].y1, 144, 0.01);

    // With the lookup failing, the width must now come from the window's choice: 100 mm is 100 /
    // 25.4 * 72, about 283.46 units.
    options.lookupPageSize = [](const std::string&, double&, double&) { return false; };
    front.defaultAnswer = true;
    // The second run writes to the same path, so it first asks about overwriting. The yes is
    // needed to get a new page box; the no declines to open the file.
    front.answers = {true, false};
    Merge(out() + "/a.pdf");
    boxes = test::MediaBoxes(out() + "/a.pdf");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].x1, MmToUnits(100, 72), 0.01);
}

TEST_P(ConversionRunTest, PerImageNamesFilesAfterTheImageInTheFolder)
{
    // Only the last extension is replaced, so "photo.one.jpg" becomes "photo.one.pdf", and a name
    // without a dot simply gains ".pdf".
    front.rows = {jpeg("photo.one.jpg"), png("noext")};
    front.defaultAnswer = false;
    const RunSummary r = PerImage(out() + "/");
    EXPECT_EQ(r.pages, 2);
    EXPECT_THAT(test::ListDir(out()), ElementsAre("noext.pdf", "photo.one.pdf"));
    const std::string one = out() + "/photo.one.pdf";
    EXPECT_TRUE(test::QpdfCheck(one));
    // A file made from a single image has no outline entries, yet its page mode still asks the
    // viewer to show the outline panel.
    EXPECT_THAT(test::OutlineTitles(one), IsEmpty());
    EXPECT_NE(test::QdfText(one).find("/PageMode /UseOutlines"), std::string::npos);
    EXPECT_EQ(front.events.back(), "ask Open the output folder.");
}

TEST_P(ConversionRunTest, PerImageFolderIsMadeWithItsParentsSlashOrNot)
{
    front.rows = {jpeg("scan.jpg")};
    front.defaultAnswer = false;
    // Neither "new" nor "deeper" exists and the path has no closing slash, so the run must make
    // both folders and put the separator before the file name itself.
    PerImage(out() + "/new/deeper");
    EXPECT_TRUE(test::QpdfCheck(out() + "/new/deeper/scan.pdf"));
    EXPECT_EQ(front.events.back(), "ask Open the output folder.");

    // A folder that cannot be made: the run says which and why, before any file.
    test::WriteFile(out() + "/plain", "a file");
    const RunSummary r = PerImage(out() + "/plain/sub/");
    EXPECT_TRUE(r.aborted);
    EXPECT_THAT(r.error, testing::HasSubstr(out() + "/plain/sub/"));
    EXPECT_THAT(r.error, testing::HasSubstr("Not a directory"));
}

TEST_P(ConversionRunTest, PerImageAsksForEachExistingFileAndSkipsOnNo)
{
    ::mkdir(input("x").c_str(), 0700);
    ::mkdir(input("y").c_str(), 0700);
    // Two inputs in different folders share the base name "a", so both lead to a.pdf in the output
    // folder.
    test::WriteTestJpeg(input("x/a.jpg"), 10, 10);
    test::WriteTestPng(input("y/a.png"), 10, 10);
    front.rows = {input("x/a.jpg"), input("y/a.png")};
    const std::string a = out() + "/a.pdf";
    // The first No answers the overwrite question, the second the offer to open the folder. Row 1
    // reads "succeeded" before the question comes, because its page is made first; the No then
    // turns that state into "Skipped".
    front.answers = {false, false};
    PerImage(out() + "/");
    // The second image's output has the first one's name: the question comes, No keeps it.
    EXPECT_THAT(front.events,
                ElementsAre("state 0 ", "state 1 ", "state 0 succeeded", "state 1 succeeded",
                            "ask File " + a + " exists, overwrite?", "state 1 Skipped",
                            "ask Open the output folder."));
    EXPECT_EQ(test::Images(a).at(0).width, 10);
}

TEST_P(ConversionRunTest, EncryptedMergeKeepsItsFirstPassPrivate)
{
    front.rows = {jpeg("a.jpg"), jpeg("b.jpg")};
    front.defaultAnswer = false;
    settings.encrypt = 1;
    settings.encryptLevel = 0;
    settings.userPassword = "u";
    settings.ownerPassword = "o";
    const std::string pdf = out() + "/Report.PDF";
    const RunSummary r = Merge(pdf);
    EXPECT_FALSE(r.aborted) << r.error;
    // Only the encrypted result is in the output folder; no lower-cased "_0.pdf" beside it.
    EXPECT_THAT(test::ListDir(out()), ElementsAre("Report.PDF"));
    EXPECT_THAT(test::ListDir(tempParent()), IsEmpty());
    // The page count is read with the user password, which shows that the result opens with it as
    // well as being encrypted.
    EXPECT_EQ(test::PdfInfo(pdf, "-upw u")["Pages"], "2");
    EXPECT_NE(test::PdfInfo(pdf, "-upw u")["Encrypted"], "no");
}

TEST_P(ConversionRunTest, PasswordOutsidePdfDocEncodingIsRefusedBeforeWriting)
{
    front.rows = {jpeg("a.jpg")};
    settings.encrypt = 1;
    settings.userPassword = "日本";
    const RunSummary r = Merge(out() + "/x.pdf");
    EXPECT_TRUE(r.aborted);
    EXPECT_THAT(test::ListDir(out()), IsEmpty());
    // No row was even blanked: the password is checked before the run touches the list, just as it
    // touches no folder.
    EXPECT_TRUE(front.states.empty());
}

TEST_P(ConversionRunTest, PerImageEncryptsEveryFile)
{
    front.rows = {jpeg("a.jpg"), png("b.png")};
    front.defaultAnswer = false;
    settings.encrypt = 1;
    settings.encryptLevel = 1;
    settings.userPassword = "u";
    settings.ownerPassword = "o";
    const RunSummary r = PerImage(out() + "/");
    EXPECT_EQ(r.written, 2);
    EXPECT_THAT(test::ListDir(out()), ElementsAre("a.pdf", "b.pdf"));
    for (const char* name : {"/a.pdf", "/b.pdf"}) {
        const std::string pdf = out() + name;
        // Three views of each file: without a password pdfinfo must fail, with the user password
        // it must see one page, and with the owner password qpdf must find the structure sound.
        EXPECT_NE(test::RunCommand("pdfinfo " + test::Quote(pdf)).exitCode, 0);
        EXPECT_EQ(test::PdfInfo(pdf, "-upw u")["Pages"], "1");
        EXPECT_EQ(test::RunCommand("qpdf --password=o --check " + test::Quote(pdf)).exitCode, 0);
    }
    EXPECT_THAT(test::ListDir(tempParent()), IsEmpty());
}

TEST_P(ConversionRunTest, CancelEndsAfterTheCurrentFrameAndRemovesThePartialMerge)
{
    front.rows = {jpeg("a.jpg"), jpeg("b.jpg"), jpeg("c.jpg")};
    // Rows and frames count from 0, so the cancel falls on the only frame of b.jpg, after the page
    // of a.jpg was made and before c.jpg had its turn.
    front.cancelAtRow = 1;
    front.cancelAtFrame = 0;
    const std::string pdf = out() + "/x.pdf";
    const RunSummary r = Merge(pdf);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(test::FileExists(pdf));
    EXPECT_THAT(test::ListDir(out()), IsEmpty());
    // No row claims a page of a file that is not there.
    EXPECT_EQ(front.states[0], "Cancelled");
    EXPECT_EQ(front.states[1], "Cancelled");
    // Row 2 was blanked at the start and never reached, so it stays empty and does not read
    // "Cancelled".
    EXPECT_EQ(front.states[2], "");
    EXPECT_TRUE(front.Events("ask").empty());
    EXPECT_THAT(test::ListDir(tempParent()), IsEmpty());
}

TEST_P(ConversionRunTest, CancelAfterYesKeepsTheOldFileByteForByte)
{
    // Cancelled during the last frame: nothing is put in the old file's place.
    front.rows = {jpeg("a.jpg"), jpeg("b.jpg")};
    const std::string pdf = out() + "/report.pdf";
    test::WriteFile(pdf, "the old report");
    front.cancelAtRow = 1;
    front.cancelAtFrame = 0;
    EXPECT_TRUE(Merge(pdf).cancelled);
    EXPECT_TRUE(test::ReadFile(pdf) == "the old report");
    EXPECT_THAT(test::ListDir(out()), ElementsAre("report.pdf"));

    // Encrypted, the result takes the old file's place only once it is complete.
    front = FakeFrontEnd{};
    front.rows = {jpeg("a.jpg")};
    front.answers = {true, false};
    settings.encrypt = 1;
    settings.userPassword = "u";
    settings.ownerPassword = "o";
    EXPECT_FALSE(Merge(pdf).aborted);
    EXPECT_EQ(test::PdfInfo(pdf, "-upw u")["Pages"], "1");
    EXPECT_THAT(test::ListDir(out()), ElementsAre("report.pdf"));
}

TEST_P(ConversionRunTest, FrameTooBigForAJpegBecomesALosslessPage)
{
    // 65535 x 1 grey and 1 x 70000 colour: valid images no baseline JPEG can hold.
    std::string wide = "P5 65535 1 255\n";
    for (int x = 0; x < 65535; ++x)
        wide += static_cast<char>(x * 7);
    test::WriteFile(input("wide.pgm"), wide);
    std::string tall = "P6 1 70000 255\n";
    for (int y = 0; y < 70000; ++y)
        tall += std::string{static_cast<char>(y), static_cast<char>(y >> 3), static_cast<char>(255 - y)};
    test::WriteFile(input("tall.ppm"), tall);
    front.rows = {input("wide.pgm"), input("tall.ppm")};
    front.defaultAnswer = false;
    const std::string pdf = out() + "/big.pdf";
    const RunSummary r = Merge(pdf);
    EXPECT_EQ(r.pages, 2);
    EXPECT_EQ(r.convertFailed, 0);
    EXPECT_TRUE(test::QpdfCheck(pdf));
    const auto images = test::Images(pdf);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].width, 65535);
    EXPECT_EQ(images[0].color, "gray");
    // In a pdfimages listing "image" stands for plain raster data, as opposed to "jpeg", so this
    // shows that the page did not go through a JPEG.
    EXPECT_EQ(images[0].encoding, "image");
    EXPECT_EQ(images[1].height, 70000);
    EXPECT_EQ(images[1].color, "rgb");
    // Losslessly: the pixels come back exactly.
    const std::string dump = dir.file("dump");
    ASSERT_EQ(test::RunCommand("pdfimages -f 1 -l 1 " + test::Quote(pdf) + " " + test::Quote(dump)).exitCode, 0);
    // pdfimages writes the grey image as RGB.
    const std::string rgb = test::ReadFile(dump + "-000.ppm");
    ASSERT_GE(rgb.size(), 3u * 65535);
    std::string grey;
    // The start is counted back from the end of the file, which skips the PPM header whatever its
    // length. The pixels take 3 * 65535 = 196605 bytes, and a step of 3 picks the red byte, equal
    // to the other two for a grey pixel.
    for (std::size_t i = rgb.size() - 3u * 65535; i < rgb.size(); i += 3)
        grey += rgb[i];
    EXPECT_TRUE(grey == wide.substr(wide.size() - 65535));
    EXPECT_THAT(front.states, testing::Contains(testing::Pair(1, "succeeded")));
}

TEST_P(ConversionRunTest, YesToOpenWithNothingToOpenItSaysSo)
{
    front.rows = {jpeg("a.jpg")};
    // The default answer is still yes, so the run does try to open the PDF; the failure must end
    // in a message that names the file.
    front.openSucceeds = false;
    const std::string pdf = out() + "/a.pdf";
    Merge(pdf);
    EXPECT_EQ(front.events.back(), "message No application could open " + pdf + ".");
}

TEST_P(ConversionRunTest, CancelInAPerImageRunKeepsFinishedFiles)
{
    // Cancelled while b.jpg's page is made: a.pdf is finished, b.pdf never takes its name.
    front.rows = {jpeg("a.jpg"), jpeg("b.jpg"), jpeg("c.jpg")};
    // The same cancel point as in the merged run, but here the first row keeps its "succeeded":
    // its file was complete on its own and does not depend on the later images.
    front.cancelAtRow = 1;
    front.cancelAtFrame = 0;
    const RunSummary r = PerImage(out() + "/");
    EXPECT_TRUE(r.cancelled);
    EXPECT_THAT(test::ListDir(out()), ElementsAre("a.pdf"));
    EXPECT_TRUE(test::QpdfCheck(out() + "/a.pdf"));
    EXPECT_EQ(front.states[0], "succeeded");
    EXPECT_EQ(front.states[1], "Cancelled");
}

// Wherever Cancel is pressed, the file that was there stays and the run says it was cancelled,
// unless the new file had already taken its name: then the run says it completed first.
TEST_P(ConversionRunTest, CancelKeepsTheOldFileUnlessTheNewOneHadTakenItsName)
{
    const std::string pdf = out() + "/report.pdf";
    const std::string old = "the old report";
    for (const bool encrypt : {false, true}) {
        settings.encrypt = encrypt ? 1 : 0;
        settings.userPassword = "u";
        // A run nobody cancels, to see what the output holds at each of the run's looks at
        // Cancel: the last look must come after the new file took its name, or a Cancel pressed
        // after it would go unseen.
        front = FakeFrontEnd{};
        front.rows = {jpeg("a.jpg"), jpeg("b.jpg")};
        std::vector<std::string> seen;
        // Each look at Cancel adds the output's content at that moment, so the size of `seen` is
        // also the number of looks. The callback refers to the local `seen`; the new front in the
        // loop below drops it before `seen` goes out of scope.
        front.onPoll = [&] { seen.push_back(test::ReadFile(pdf)); };
        test::WriteFile(pdf, old);
        ASSERT_FALSE(Merge(pdf).aborted);
        ASSERT_FALSE(seen.empty());
        EXPECT_NE(seen.back(), old) << "encrypt " << encrypt;

        // Cancel pressed before each of those looks in turn.
        for (int look = 1; look <= static_cast<int>(seen.size()); ++look) {
            SCOPED_TRACE("encrypt " + std::to_string(encrypt) + ", look " + std::to_string(look));
            front = FakeFrontEnd{};
            front.rows = {jpeg("a.jpg"), jpeg("b.jpg")};
            front.cancelAtPoll = look;
            // An earlier pass may have replaced the file, so the old content has to be put back
            // before each run for the comparison to mean anything.
            test::WriteFile(pdf, old);
            const RunSummary r = Merge(pdf);
            EXPECT_TRUE(front.Events("ask Open").empty());
            // The file itself decides which outcome is expected. The test does not fix the look at
            // which the switch happens, only that summary and file agree: old content means
            // cancelled, new content means completed before the cancel.
            if (test::ReadFile(pdf) == old) {
                EXPECT_TRUE(r.cancelled);
            } else {
                EXPECT_FALSE(r.cancelled);
                EXPECT_TRUE(r.completedBeforeCancel);
                EXPECT_THAT(front.Events("message "),
                            ElementsAre("message The run completed before the cancel: " + pdf +
                                        " was written."));
            }
            // Whichever way it ended, no half-written companion file may remain beside the report.
            EXPECT_THAT(test::ListDir(out()), ElementsAre("report.pdf"));
            EXPECT_THAT(test::ListDir(tempParent()), IsEmpty());
        }
    }
}

// A JPEG cut short (a partial download) or with damaged scan data: refused with the decoder's
// reason in both image modes, though lossless mode copies JPEGs without decoding them.
TEST_P(ConversionRunTest, FailuresSayWhyAndTheClosingMessageCountsThem)
{
    test::Bytes pixels(240 * 160 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13); // busy: long scan data
    const test::Bytes whole = test::MakeJpeg(240, 160, 3, pixels);
    const std::string wholeBytes(whole.begin(), whole.end());
    // Keeps the first 60 percent of the bytes, so the header is there but the scan data stops
    // early.
    test::WriteFile(input("partial.jpg"), wholeBytes.substr(0, wholeBytes.size() * 6 / 10));
    std::string garbled = wholeBytes;
    // A fixed seed makes the damage the same on each run. From the middle of the file 400 bytes
    // are replaced; eight of them, at multiples of 50, become 0xFF, the byte that introduces a
    // marker in JPEG data.
    std::uint32_t seed = 12345;
    for (std::size_t i = garbled.size() / 2; i < garbled.size() / 2 + 400; ++i)
        garbled[i] = i % 50 == 0 ? '\xff' : static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    test::WriteFile(input("garbled.jpg"), garbled);

    for (const ImageEncoding mode : {ImageEncoding::Jpeg99, ImageEncoding::Lossless}) {
        SCOPED_TRACE(mode == ImageEncoding::Lossless ? "lossless" : "default");
        settings.imageEncoding = static_cast<int>(mode);
        front = FakeFrontEnd{};
        front.rows = {input("missing.png"), junk("text.jpg"), input("partial.jpg"),
                      input("garbled.jpg"), jpeg("good.jpg")};
        front.defaultAnswer = false;
        // The mode is part of the file name, so the second pass writes a new file and is not held
        // up by an overwrite question.
        const RunSummary r = Merge(out() + "/x" + std::to_string(settings.imageEncoding) + ".pdf");
        EXPECT_EQ(r.failed, 4);
        EXPECT_EQ(r.pages, 1);
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(front.states[row], "Load file failed") << row;
        EXPECT_EQ(front.reasons[0], "No such file or directory");
        EXPECT_EQ(front.reasons[1], kNotAnImage);
        EXPECT_EQ(front.reasons[2], "JPEG: JPEG data truncated");
        // Only the prefix is checked, since the exact wording depends on what the decoder trips
        // over first in the damaged bytes.
        EXPECT_THAT(front.reasons[3], testing::StartsWith("JPEG: "));
        EXPECT_EQ(front.states[4], "succeeded");
        EXPECT_EQ(front.reasons.count(4), 0u);
        // The count comes before the offer to open the file.
        const auto& e = front.events;
        const auto count = std::find(e.begin(), e.end(), "message 4 of 5 files could not be converted.");
        ASSERT_NE(count, e.end());
        // The search starts at the count, not at the beginning, so it succeeds only if the
        // question comes after that message.
        EXPECT_NE(std::find(count, e.end(), "ask Open the output file."), e.end());
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, ConversionRunTest, testing::Values(1, 3),
                         [](const auto& info) { return "threads" + std::to_string(info.param); });

TEST(PathNames, NamePartAndBaseName)
{
    // NamePart keeps what follows the last slash. BaseName then also drops the last extension
    // only, so "scan.x.tif" gives "scan.x"; a dot in a folder name does not count, and a name
    // whose only dot comes first, such as ".hidden", leaves nothing.
    EXPECT_EQ(NamePart("/a/b/scan.tif"), "scan.tif");
    EXPECT_EQ(NamePart("scan.tif"), "scan.tif");
    EXPECT_EQ(BaseName("/a.b/scan"), "scan");
    EXPECT_EQ(BaseName("/a/scan.x.tif"), "scan.x");
    EXPECT_EQ(BaseName("/a/.hidden"), "");
}

} // namespace
} // namespace pagrim
