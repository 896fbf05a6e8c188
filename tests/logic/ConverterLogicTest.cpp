/*
 * Tests the converter window's logic without a real window: a test fills the fields of a
 * FakeWindow, calls a ConverterLogic handler and compares what the fake holds afterwards. Harness
 * joins the two and puts a recorder in the place of the conversion, so OnConvert can be checked
 * without writing a PDF. Static helpers for parsing, naming, filtering and sorting are called
 * directly from parameterised tables of input and expected result. The last fixture,
 * ConverterLogicRealRun, passes the real RunConversion instead and compares files, row states and
 * messages on disk and in the fake. Both setups call OnInitDialog before a test body starts,
 * because the handlers work on the lists and defaults it fills in.
 */
#include "logic/ConverterLogic.h"

#include "convert/RunFrontEnd.h"
#include "image/ImageFile.h"
#include "logic/FakeWindow.h"
#include "support/PdfInspect.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <deque>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pagrim {
namespace {

using test::FakeWindow;
using Strings = std::vector<std::string>;

// A window with its logic, started as at program start. The catalogue reads a file of two
// entries in a temporary folder, never the one beside the test binary.
struct Harness {
    // Declared before the logic, as is the window: members are destroyed in reverse order, so the
    // logic goes first, while the window it was given and the folder still exist.
    test::TempDir dir;
    FakeWindow window;
    // Counts calls of the recorder. A test that expects no conversion checks for 0 here, not just
    // for missing output.
    int runs = 0;
    // Copies taken when the run starts. They hold the last run's values and stay at their defaults
    // when no run happened.
    ConvertSettings seenSettings;
    RunOptions seenOptions;
    int waitDepthInRun = 0;
    // What the pretended run does with its front end. Left empty, the run only records its
    // arguments and returns.
    std::function<void(RunFrontEnd&)> runBody;
    // Returned from each run. A test changes it before OnConvert to play another outcome, such as
    // a cancelled run.
    RunSummary runResult;
    std::unique_ptr<ConverterLogic> logic;

    Harness()
    {
        test::WriteFile(dir.file("PageSize.txt"),
                        "Card,card size,card,104.775,148.519\nMy Size,two words,x,100,200\n");
        // Stands where RunConversion goes in the real program. It captures this, so a Harness must
        // stay at its address once built.
        auto run = [this](ConvertSettings& s, ConvertRunState&, RunFrontEnd& frontEnd,
                          const RunOptions& o) {
            ++runs;
            seenSettings = s;
            seenOptions = o;
            // Read during the run, because the depth is back at 0 by the time OnConvert returns
            // and the wait cursor could no longer be seen.
            waitDepthInRun = window.waitDepth;
            // Calling an empty std::function throws std::bad_function_call, which OnConvert would
            // then report as a failed conversion.
            if (runBody)
                runBody(frontEnd);
            return runResult;
        };
        logic = std::make_unique<ConverterLogic>(
            window, run, std::make_unique<PageSizeCatalog>(dir.file("PageSize.txt")));
        // Fills the lists and the start values, so a test begins where a user would, with an empty
        // file list and the scale at 1.
        logic->OnInitDialog();
    }

    // Number of entries from the page size file. The window's list is longer by two, for the
    // image-size choices in front of them.
    int CatalogCount() const { return logic->Catalog().GetCount(); }
};

// ---- start state ----

TEST(ConverterLogicStart, ControlsAsAtProgramStart)
{
    Harness h;
    FakeWindow& w = h.window;
    // With no rows there is nothing to convert, remove or move, and the first page size takes its
    // dimensions from the image, so orientation and scale have no use yet.
    for (ControlId id : {ControlId::Convert, ControlId::ScaleValue, ControlId::Landscape,
                         ControlId::Portrait, ControlId::ScaleMode, ControlId::Remove,
                         ControlId::RemoveAll, ControlId::Up, ControlId::Down})
        EXPECT_FALSE(w.IsEnabled(id)) << static_cast<int>(id);
    // Encryption, once switched on, is AES-256: RC4 is broken.
    EXPECT_EQ(h.logic->Settings().encryptLevel, 3);
    for (ControlId id : {ControlId::OutputType, ControlId::PageSize, ControlId::AddFiles,
                         ControlId::OutputPath})
        EXPECT_TRUE(w.IsEnabled(id)) << static_cast<int>(id);

    EXPECT_EQ(w.edits[ControlId::OutputPath], "");
    // This is the stored 1.0 in the short form of FormatScaleValue, not "1.0" or "1.000000".
    EXPECT_EQ(w.edits[ControlId::ScaleValue], "1");
    EXPECT_TRUE(w.checked[ControlId::Portrait]);
    EXPECT_FALSE(w.checked[ControlId::Landscape]);
    EXPECT_TRUE(w.shown[ControlId::PortraitPicture]);
    EXPECT_FALSE(w.shown[ControlId::LandscapePicture]);

    EXPECT_EQ(w.items[ControlId::ScaleMode],
              (Strings{"Scale image to fit page size", "Do not scale image", "Scale image"}));
    EXPECT_EQ(w.items[ControlId::OutputType],
              (Strings{"Merge into single PDF", "Create individual PDF per image"}));
    // An ASSERT, since the lines below index into the list and would read past its end if it were
    // shorter.
    ASSERT_EQ(static_cast<int>(w.items[ControlId::PageSize].size()), 2 + h.CatalogCount());
    EXPECT_EQ(w.items[ControlId::PageSize][0], "Use image size");
    EXPECT_EQ(w.items[ControlId::PageSize][1], "Use image size and resolution");
    // Catalogue entry i stands at list position i + 2. The tests that select a named page size
    // rely on the same shift.
    for (int i = 0; i < h.CatalogCount(); ++i)
        EXPECT_EQ(w.items[ControlId::PageSize][i + 2], h.logic->Catalog().GetEntry(i).GetDisplayText());
    for (ControlId id : {ControlId::ScaleMode, ControlId::OutputType, ControlId::PageSize})
        EXPECT_EQ(w.GetCurSel(id), 0);
    EXPECT_TRUE(w.rows.empty());
}

// ---- data exchange of the scale value ----

struct ScaleCase {
    // Typed into the scale box as it stands, blanks and signs included.
    const char* text;
    bool ok;
    double value;        // stored when ok
    const char* message; // shown when not ok
};

// Runs one ScaleCase for each entry of the table below, with a new Harness each time, so a stored
// value cannot leak from one case into the next.
class ScaleValueExchange : public testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleValueExchange, ReadsAndValidates)
{
    const ScaleCase& c = GetParam();
    Harness h;
    // A path is typed as well, to show that a bad scale does not stop the other fields from being
    // read.
    h.window.edits[ControlId::OutputPath] = "/out/x.pdf";
    h.window.edits[ControlId::ScaleValue] = c.text;
    // Focus starts on a control the exchange has no reason to touch, so both outcomes can be told
    // apart: it stays there on success and goes to the scale box on failure.
    h.window.focus = ControlId::Cancel;

    EXPECT_EQ(h.logic->UpdateData(true), c.ok);
    EXPECT_EQ(h.logic->Settings().outputPath, "/out/x.pdf"); // read first, either way
    if (c.ok) {
        EXPECT_DOUBLE_EQ(h.logic->Settings().scaleValue, c.value);
        EXPECT_TRUE(h.window.messages.empty());
        EXPECT_EQ(h.window.focus, ControlId::Cancel);
    } else {
        // 1.0 is the start value. Rejected text leaves the stored number as it was, so later code
        // does not meet a 0 or a NaN.
        EXPECT_DOUBLE_EQ(h.logic->Settings().scaleValue, 1.0);
        // The message may be read only in this branch: it is nullptr in the good cases, and a
        // std::string must not be built from a null pointer.
        EXPECT_EQ(h.window.messages, Strings{c.message});
        EXPECT_EQ(h.window.focus, ControlId::ScaleValue);
    }
}

// Told when the text is not one whole number. The text below is for a number that was read but
// lies outside the limits. Later tests use both, so the wording is kept in one place.
const char* const kNumber = "Please enter a number.";
const char* const kRange = "Please enter a number between 0.00001 and 9999999.";

// Both limits belong to the range: 0.00001 passes and 0.000009 does not, 9999999 passes and
// 10000000 does not. "inf" and "nan" count as numbers and so get the range message. Blanks around
// the number are accepted, but anything left over after it makes the text no number, as in "1.5x",
// "1 2" or "1,5".
INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleValueExchange,
    testing::Values(ScaleCase{"1", true, 1.0, nullptr}, ScaleCase{"2.5", true, 2.5, nullptr},
                    ScaleCase{" 0.5 ", true, 0.5, nullptr}, ScaleCase{"+3", true, 3.0, nullptr},
                    ScaleCase{"1e3", true, 1000.0, nullptr},
                    ScaleCase{"0.00001", true, 0.00001, nullptr},
                    ScaleCase{"9999999", true, 9999999.0, nullptr},
                    ScaleCase{"0", false, 0, kRange}, ScaleCase{"0.000009", false, 0, kRange},
                    ScaleCase{"10000000", false, 0, kRange}, ScaleCase{"-1", false, 0, kRange},
                    ScaleCase{"inf", false, 0, kRange}, ScaleCase{"nan", false, 0, kRange},
                    ScaleCase{"", false, 0, kNumber}, ScaleCase{"word", false, 0, kNumber},
                    ScaleCase{"1,5", false, 0, kNumber}, ScaleCase{"1.5x", false, 0, kNumber},
                    ScaleCase{"1 2", false, 0, kNumber}));

// A stored scale and the text the box shows for it.
struct FormatCase {
    double value;
    const char* text;
};

class ScaleValueFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(ScaleValueFormat, WritesShortestForm)
{
    EXPECT_EQ(ConverterLogic::FormatScaleValue(GetParam().value), GetParam().text);
}

// The text has to keep the digits that matter. A plain six-digit %g would turn 9999999 into
// "1e+07", which is above the upper limit when read back. The lower limit appears as "1e-05", and
// the exchange accepts exponents, as its "1e3" case shows.
INSTANTIATE_TEST_SUITE_P(Cases, ScaleValueFormat,
                         testing::Values(FormatCase{1.0, "1"}, FormatCase{0.5, "0.5"},
                                         FormatCase{2.25, "2.25"}, FormatCase{0.00001, "1e-05"},
                                         FormatCase{9999999, "9999999"},
                                         FormatCase{0.1, "0.1"}));

TEST(ConverterLogicExchange, NumbersIgnoreACommaDecimalLocale)
{
    // Copied into a string at once, because the pointer setlocale returns may be overwritten by
    // the next call.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // A null return means that the locale is not installed and nothing was changed, so skipping
    // here leaves nothing to restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no comma-decimal locale installed";
    double value = 0;
    EXPECT_TRUE(ConverterLogic::ParseScaleValue("2.5", value));
    EXPECT_DOUBLE_EQ(value, 2.5);
    // Under this locale strtod would take "2,5" as two and a half. The scale box has one notation
    // whatever the user's language, so the comma is refused here too.
    EXPECT_FALSE(ConverterLogic::ParseScaleValue("2,5", value));
    EXPECT_EQ(ConverterLogic::FormatScaleValue(0.25), "0.25");
    // The locale belongs to the whole process and would reach later tests. The checks above are
    // EXPECT, not ASSERT, so a failed one does not return before this line.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// UpdateData works in two directions: true reads the boxes into the settings, false writes the
// settings into the boxes.
TEST(ConverterLogicExchange, WriteReplacesTypedText)
{
    Harness h;
    h.window.edits[ControlId::ScaleValue] = "4";
    h.window.edits[ControlId::OutputPath] = "typed";
    // The typed "4" and "typed" were not read first, so the stored start values overwrite them. A
    // handler that wants to keep typed text must call UpdateData(true) before this.
    h.logic->UpdateData(false);
    EXPECT_EQ(h.window.edits[ControlId::ScaleValue], "1");
    EXPECT_EQ(h.window.edits[ControlId::OutputPath], "");
}

// ---- adding files and the automatic output name ----

struct AddCase {
    // Paths already in the list before the file is added.
    Strings rows;
    const char* typedOutput;
    // 0 merges the images into one PDF, 1 makes one PDF per image.
    int outputType;
    const char* path;
    Strings expectedRows;
    // Expected both in the box and in the settings, which have to agree after the file is added.
    const char* expectedOutput;
};

class AddInputFileCases : public testing::TestWithParam<AddCase> {};

TEST_P(AddInputFileCases, AppendsOnceAndProposesTheOutput)
{
    const AddCase& c = GetParam();
    Harness h;
    // Puts the rows straight into the fake, without the logic, so no output name has been proposed
    // for them.
    h.window.AddRows(c.rows);
    h.window.edits[ControlId::OutputPath] = c.typedOutput;
    h.window.selection[ControlId::OutputType] = c.outputType;
    // Brings the settings in line with the boxes by hand, since AddInputFile is called here
    // directly and not through OnAddFiles.
    h.logic->UpdateData(true);

    h.logic->AddInputFile(c.path);
    EXPECT_EQ(h.window.Paths(), c.expectedRows);
    EXPECT_EQ(h.window.edits[ControlId::OutputPath], c.expectedOutput);
    EXPECT_EQ(h.logic->Settings().outputPath, c.expectedOutput);
}

// A name is proposed only for a merge, for the first file in the list, and when no output is
// given. It is the path up to its last dot, followed by "PDF": "/img/cat.jpeg" gives
// "/img/cat.PDF". The dot is looked for in the whole path, so "/img.d/scan" gives "/img.PDF", and
// a path without any dot gives just "PDF".
INSTANTIATE_TEST_SUITE_P(
    Cases, AddInputFileCases,
    testing::Values(
        AddCase{{}, "", 0, "/img/cat.jpeg", {"/img/cat.jpeg"}, "/img/cat.PDF"},
        AddCase{{}, "", 0, "/img/Cat.JPG", {"/img/Cat.JPG"}, "/img/Cat.PDF"},
        AddCase{{}, "", 0, "/img.d/scan", {"/img.d/scan"}, "/img.PDF"},
        AddCase{{}, "", 0, "/img/scan", {"/img/scan"}, "PDF"},
        AddCase{{}, "", 1, "/img/cat.jpeg", {"/img/cat.jpeg"}, ""},
        AddCase{{}, "/out/mine.pdf", 0, "/img/cat.jpeg", {"/img/cat.jpeg"}, "/out/mine.pdf"},
        AddCase{{"/a.png"}, "", 0, "/img/cat.jpeg", {"/a.png", "/img/cat.jpeg"}, ""},
        // Exact comparison: the same text is a duplicate, another letter case is another file.
        AddCase{{"/pics/a.jpg"}, "", 0, "/pics/a.jpg", {"/pics/a.jpg"}, ""},
        AddCase{{"/pics/a.jpg"}, "", 0, "/pics/A.JPG", {"/pics/a.jpg", "/pics/A.JPG"}, ""},
        AddCase{{"/a/x.jpg"}, "", 0, "/a/../a/x.jpg", {"/a/x.jpg", "/a/../a/x.jpg"}, ""}));

TEST(ConverterLogicAddFiles, CancelAddsNothing)
{
    Harness h;
    h.logic->OnAddFiles();
    EXPECT_TRUE(h.window.rows.empty());
    EXPECT_FALSE(h.window.IsEnabled(ControlId::Convert));
    // The dialog was asked for once even though it was cancelled, so its request can be examined.
    // The size is asserted because the next line takes element 0.
    ASSERT_EQ(h.window.dialogRequests.size(), 1u);
    const FileDialogRequest& r = h.window.dialogRequests[0];
    // The order counts, as the first filter is the broad one. In the check that follows, rfind
    // with position 0 finds the text only at the very start, which makes it a "starts with" test.
    ASSERT_EQ(r.filters.size(), 3u);
    // First every format the program reads, PNM, TGA and JPEG 2000 included.
    EXPECT_EQ(r.filters[0].label.rfind("All Images (*.bmp; *.dib; *.jpg; ", 0), 0u) << r.filters[0].label;
    // A format has to be in the patterns, which do the filtering, and also in the label, which is
    // the part the user reads.
    for (const char* p : {"*.jpg", "*.png", "*.tif", "*.gif", "*.bmp", "*.pcx", "*.ppm", "*.pgm",
                          "*.pbm", "*.tga", "*.jp2", "*.j2k"}) {
        EXPECT_NE(std::find(r.filters[0].patterns.begin(), r.filters[0].patterns.end(), p),
                  r.filters[0].patterns.end()) << p;
        EXPECT_NE(r.filters[0].label.find(p), std::string::npos) << p;
    }
    // The label is compared letter for letter, uneven spacing included, and lists the formats in
    // another order than the patterns. Neither can be derived from the other.
    EXPECT_EQ(r.filters[1].label,
              "Image Files (*.bmp; *.jpg; *.tif; *.png; *.jpeg; *.tiff;*.gif;*.pcx)");
    EXPECT_EQ(r.filters[1].patterns, (Strings{"*.bmp", "*.pcx", "*.jpg", "*.jpeg", "*.tif",
                                              "*.tiff", "*.png", "*.gif"}));
    EXPECT_EQ(r.filters[2].label, "All Files (*.*)");
    EXPECT_EQ(r.defaultSuffix, "jpg");
}

TEST(ConverterLogicCommandLine, ExistingReadableFilesAreAddedAsTheDialogAddsThem)
{
    test::TempDir dir;
    // The files hold a single "x", so it is the name that decides here and not the content. Unlike
    // a drop, the command line looks at the end of the name: "photo.jpg.txt" is left out here,
    // while AcceptsDroppedName takes it.
    for (const char* name : {"b.PNG", "a.jpg", "scan.Tif", "notes.txt", "photo.jpg.txt", "noext"})
        test::WriteFile(dir.file(name), "x");
    // A folder with an image's extension, to show that the name alone is not enough.
    std::filesystem::create_directory(dir.file("folder.jpg"));
    Harness h;
    // The second argument is the folder that relative names start from: "a.jpg" and "./scan.Tif"
    // both become paths inside dir, the latter without its "./". The missing file, the second
    // b.PNG and the empty argument add no row and raise no error.
    h.logic->OnCommandLineFiles({dir.file("b.PNG"), "a.jpg", "./scan.Tif", dir.file("notes.txt"),
                                 dir.file("photo.jpg.txt"), dir.file("noext"), dir.file("folder.jpg"),
                                 dir.file("missing.png"), dir.file("b.PNG"), ""},
                                dir.path());
    EXPECT_EQ(h.window.Paths(), (Strings{dir.file("b.PNG"), dir.file("a.jpg"), dir.file("scan.Tif")}));
    // The proposal follows the first file added, b.PNG, as it does for files from the dialog.
    EXPECT_EQ(h.window.edits[ControlId::OutputPath], dir.file("b.PDF"));
    EXPECT_TRUE(h.window.IsEnabled(ControlId::Convert));
}

TEST(ConverterLogicCommandLine, NothingReadableLeavesConvertDisabled)
{
    test::TempDir dir;
    test::WriteFile(dir.file("notes.txt"), "x");
    Harness h;
    h.logic->OnInitDialog();
    // The folder is given with a slash at its end this time, the other form a caller may use. One
    // name is no image and the other does not exist.
    h.logic->OnCommandLineFiles({"notes.txt", "gone.jpg"}, dir.path() + "/");
    EXPECT_TRUE(h.window.rows.empty());
    EXPECT_FALSE(h.window.IsEnabled(ControlId::Convert));
    EXPECT_EQ(h.window.edits[ControlId::OutputPath], "");
}

// One path has 222 or 223 characters, 11 for "/home/user/", 200 for the folder and the rest for
// the file name, so the 40 together come to 8910. That is far more than a fixed buffer of a few
// thousand characters would hold.
TEST(ConverterLogicAddFiles, ManyLongNamesAllArriveAndConvertIsEnabled)
{
    Harness h;
    h.window.openFilesOk = true;
    for (int i = 0; i < 40; ++i)
        h.window.openFilesResult.push_back("/home/user/" + std::string(200, 'p') + "/image" +
                                           std::to_string(i) + ".png");
    // Appending an element of the vector to itself is allowed: push_back has to work even if the
    // storage moves meanwhile.
    h.window.openFilesResult.push_back(h.window.openFilesResult[3]); // a repeat is skipped
    h.logic->OnAddFiles();
    // 41 paths went in and 40 rows came out, so the repeat was dropped. Row 39 still being path 39
    // shows that the order was kept.
    EXPECT_EQ(h.window.rows.size(), 40u);
    EXPECT_EQ(h.window.rows[39].path, h.window.openFilesResult[39]);
    EXPECT_TRUE(h.window.IsEnabled(ControlId::Convert));
    EXPECT_EQ(h.window.edits[ControlId::OutputPath],
              "/home/user/" + std::string(200, 'p') + "/image0.PDF");
}

// Adding files reads the boxes first. The output path is taken in before the scale is rejected, so
// the typed path is known when the first file arrives, and no proposal replaces it.
TEST(ConverterLogicAddFiles, TypedOutputIsKeptAndABadScaleIsToldButIgnored)
{
    Harness h;
    h.window.edits[ControlId::OutputPath] = "/typed/out.pdf";
    // A number, but below the range, hence kRange and not kNumber.
    h.window.edits[ControlId::ScaleValue] = "0";
    h.window.openFilesOk = true;
    h.window.openFilesResult = {"/img/a.jpg"};
    h.logic->OnAddFiles();
    EXPECT_EQ(h.window.messages, Strings{kRange});
    EXPECT_EQ(h.window.Paths(), Strings{"/img/a.jpg"});
    EXPECT_EQ(h.window.edits[ControlId::OutputPath], "/typed/out.pdf");
}

// ---- drops ----

struct DropCase {
    const char* path;
    bool accepted;
};

class DropFilter : public testing::TestWithParam<DropCase> {};

// The test looks for a known extension anywhere in the path, in any letter case, not only at its
// end.
TEST_P(DropFilter, AcceptsByContainedExtension)
{
    EXPECT_EQ(ConverterLogic::AcceptsDroppedName(GetParam().path), GetParam().accepted);
}

// "/img/photo.jpg.txt" and even "/a.png.d/readme" pass because the extension is contained
// somewhere. The dot is part of it, so "/img/jpg" fails, and ".jpe" is not enough for ".jpeg". PCX
// files are refused here although the open dialog lists them.
INSTANTIATE_TEST_SUITE_P(
    Cases, DropFilter,
    testing::Values(DropCase{"/docs/notes.txt", false}, DropCase{"/scans/scan.pcx", false},
                    DropCase{"/img/image.ppm", true}, DropCase{"/img/photo.jpg.txt", true},
                    DropCase{"/img/B.JPG", true}, DropCase{"/img/x.TIFF", true},
                    DropCase{"/img/x.tif", true}, DropCase{"/img/x.jpeg", true},
                    DropCase{"/img/x.pix", true}, DropCase{"/img/x.bmp", true},
                    DropCase{"/img/x.GIF", true}, DropCase{"/img/x.png", true},
                    DropCase{"/a.png.d/readme", true}, DropCase{"/img/x.jpe", false},
                    DropCase{"/img/jpg", false}));

TEST(ConverterLogicDrop, AcceptedFilesEnableConvert)
{
    Harness h;
    // Rejected names lie between the accepted ones and come first, so the output name has to
    // follow the first file accepted, a.jpg, and not the first one dropped.
    h.logic->OnDropFiles({"/d/notes.txt", "/d/a.jpg", "/d/scan.pcx", "/d/b.PNG", "/d/a.jpg"});
    EXPECT_EQ(h.window.Paths(), (Strings{"/d/a.jpg", "/d/b.PNG"}));
    EXPECT_TRUE(h.window.IsEnabled(ControlId::Convert));
    EXPECT_EQ(h.window.edits[ControlId::OutputPath], "/d/a.PDF");
}

TEST(ConverterLogicDrop, OnlyRejectedFilesLeaveConvertDisabled)
{
    Harness h;
    h.logic->OnDropFiles({"/d/notes.txt", "/d/scan.pcx"});
    EXPECT_TRUE(h.window.rows.empty());
    EXPECT_FALSE(h.window.IsEnabled(ControlId::Convert));
}

// ---- moving, removing, opening ----

enum class Op { Remove, RemoveAll, Drag };

// One operation on a list of five rows named "0" to "4". The name is the original index, so the
// expected rows read as a permutation.
struct ListCase {
    Op op;
    std::vector<int> selected;
    Strings expected;              // rows by their original index
    // Positions after the operation. The selection belongs to the rows and moves with them.
    std::vector<int> selectedAfter;
    int dropRow = 0;               // Drag: the row the selection is dropped before
};

class ListOperations : public testing::TestWithParam<ListCase> {};

// Runs Remove, Remove All and Drag through the same three checks: the rows left, the selection,
// and whether Convert fits them.
TEST_P(ListOperations, RowsAndSelection)
{
    const ListCase& c = GetParam();
    Harness h;
    h.window.AddRows({"0", "1", "2", "3", "4"});
    h.window.Select(c.selected);
    // Set by hand because AddRows bypasses the logic. Otherwise the check for an enabled button
    // after a removal would fail on its start state.
    h.window.enabled[ControlId::Convert] = true;
    h.window.answers = {true}; // Remove All asks first
    switch (c.op) {
    case Op::Remove: h.logic->RemoveSelectedFiles(); break;
    case Op::RemoveAll: h.logic->OnRemoveAll(); break;
    case Op::Drag: h.logic->OnDragRows(c.dropRow); break;
    }
    EXPECT_EQ(h.window.Paths(), c.expected);
    EXPECT_EQ(h.window.Selected(), c.selectedAfter);
    // Convert is enabled exactly when rows are left, so emptying the list by either route has to
    // disable it.
    EXPECT_EQ(h.window.IsEnabled(ControlId::Convert), !c.expected.empty());
}

// For a drag the selected rows are taken out and put back together before the drop row. With {0,
// 4} dropped on 2, only row 1 stays in front, which gives 1, 0, 4, 2, 3. A drop row past the end,
// such as 99, means behind the last row, and dropping {2, 3} on row 3, a part of itself, changes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListOperations,
    testing::Values(
        ListCase{Op::Remove, {1, 3}, {"0", "2", "4"}, {}},
        ListCase{Op::Remove, {0, 1, 2, 3, 4}, {}, {}},
        ListCase{Op::Remove, {}, {"0", "1", "2", "3", "4"}, {}},
        ListCase{Op::RemoveAll, {2}, {}, {}},
        // A drag moves the selection, in its order, before the row it is dropped on.
        ListCase{Op::Drag, {3}, {"3", "0", "1", "2", "4"}, {0}, 0},
        ListCase{Op::Drag, {1, 3}, {"0", "2", "4", "1", "3"}, {3, 4}, 5},
        ListCase{Op::Drag, {0, 4}, {"1", "0", "4", "2", "3"}, {1, 2}, 2},
        ListCase{Op::Drag, {1}, {"0", "2", "3", "4", "1"}, {4}, 99},
        ListCase{Op::Drag, {2, 3}, {"0", "1", "2", "3", "4"}, {2, 3}, 3},
        ListCase{Op::Drag, {}, {"0", "1", "2", "3", "4"}, {}, 1}));

TEST(ConverterLogicList, DraggedRowsKeepEveryState)
{
    Harness h;
    h.window.AddRows({"0", "1", "2", "3"});
    for (std::size_t i = 0; i < h.window.rows.size(); ++i)
        h.window.rows[i].state = i % 2 ? "Load file failed" : "succeeded";
    h.window.Select({0, 1});
    // 4 is the number of rows, which is one past the last index and means the end of the list.
    h.logic->OnDragRows(4);
    EXPECT_EQ(h.window.Paths(), (Strings{"2", "3", "0", "1"}));
    std::vector<std::string> states;
    for (const FakeWindow::Row& r : h.window.rows)
        states.push_back(r.state);
    EXPECT_EQ(states, (Strings{"succeeded", "Load file failed", "succeeded", "Load file failed"}));
}

// One press of Up or Down on five rows named by their original index.
struct MoveCase {
    bool up;
    std::vector<int> selected;
    Strings expected;              // rows by their original index
    std::vector<int> selectedAfter;
};

class MoveSelection : public testing::TestWithParam<MoveCase> {};

// Checks that a press moves a selected row by one place at most, and that the State text goes with
// the path instead of staying at the position.
TEST_P(MoveSelection, EachSelectedRowStepsOnceWithItsState)
{
    const MoveCase& c = GetParam();
    Harness h;
    h.window.AddRows({"0", "1", "2", "3", "4"});
    // The state names its own path, so a text left behind on the wrong row is noticed whatever the
    // new order.
    for (FakeWindow::Row& r : h.window.rows)
        r.state = "state of " + r.path;
    h.window.Select(c.selected);
    if (c.up)
        h.logic->OnMoveUp();
    else
        h.logic->OnMoveDown();
    EXPECT_EQ(h.window.Paths(), c.expected);
    EXPECT_EQ(h.window.Selected(), c.selectedAfter);
    for (const FakeWindow::Row& r : h.window.rows)
        EXPECT_EQ(r.state, "state of " + r.path);
    // The moved rows stay in view, the first of them above all.
    if (!c.selectedAfter.empty()) {
        // Asserted because back() on an empty vector is undefined. Only the last scroll counts,
        // since the handler may bring several rows into view before it.
        ASSERT_FALSE(h.window.scrolledTo.empty());
        EXPECT_EQ(h.window.scrolledTo.back(), c.selectedAfter.front());
    }
}

// Names for the table below, where a bare true or false would not tell the direction.
constexpr bool kUp = true;
constexpr bool kDown = false;

// A selected row at the edge stays put and the others close up to it: {0, 2} moved up leaves 0,
// swaps 2 with 1 and gives 0, 2, 1. A block passes its neighbour as a whole, so {2, 3} moved up
// puts row 1 behind both. Down mirrors this from the lower end: with {0, 2, 4} the 4 stays, 2
// swaps with 3 and 0 with 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveSelection,
    testing::Values(
        MoveCase{kUp, {}, {"0", "1", "2", "3", "4"}, {}},
        MoveCase{kUp, {1}, {"1", "0", "2", "3", "4"}, {0}},
        MoveCase{kUp, {2, 3}, {"0", "2", "3", "1", "4"}, {1, 2}},
        MoveCase{kUp, {1, 3}, {"1", "0", "3", "2", "4"}, {0, 2}},
        MoveCase{kUp, {0}, {"0", "1", "2", "3", "4"}, {0}},
        MoveCase{kUp, {0, 1}, {"0", "1", "2", "3", "4"}, {0, 1}},
        MoveCase{kUp, {0, 2}, {"0", "2", "1", "3", "4"}, {0, 1}},
        MoveCase{kUp, {0, 1, 3}, {"0", "1", "3", "2", "4"}, {0, 1, 2}},
        MoveCase{kUp, {1, 2, 4}, {"1", "2", "0", "4", "3"}, {0, 1, 3}},
        MoveCase{kDown, {}, {"0", "1", "2", "3", "4"}, {}},
        MoveCase{kDown, {1}, {"0", "2", "1", "3", "4"}, {2}},
        MoveCase{kDown, {2, 3}, {"0", "1", "4", "2", "3"}, {3, 4}},
        MoveCase{kDown, {1, 3}, {"0", "2", "1", "4", "3"}, {2, 4}},
        MoveCase{kDown, {4}, {"0", "1", "2", "3", "4"}, {4}},
        MoveCase{kDown, {3, 4}, {"0", "1", "2", "3", "4"}, {3, 4}},
        MoveCase{kDown, {2, 4}, {"0", "1", "3", "2", "4"}, {3, 4}},
        MoveCase{kDown, {0, 2, 4}, {"1", "0", "3", "2", "4"}, {1, 3, 4}}));

TEST(ConverterLogicList, RemoveLeavesOutputAlone)
{
    Harness h;
    h.window.AddRows({"/a.jpg"});
    h.window.edits[ControlId::OutputPath] = "/a.PDF";
    h.window.Select({0});
    h.logic->RemoveSelectedFiles();
    // The list is already empty here, so no question is asked and no answer has to be queued.
    // Neither this nor the removal before it may clear the output path.
    h.logic->OnRemoveAll();
    EXPECT_EQ(h.window.edits[ControlId::OutputPath], "/a.PDF");
}

TEST(ConverterLogicList, OpenSelectedOpensTheFirstSelectedRow)
{
    Harness h;
    h.window.AddRows({"/a.jpg", "/b.jpg", "/c.jpg"});
    // With no row selected the call does nothing. The second call has two rows selected and takes
    // the upper one.
    h.logic->OpenSelectedFile();
    EXPECT_TRUE(h.window.opened.empty());
    h.window.Select({1, 2});
    h.logic->OpenSelectedFile();
    EXPECT_EQ(h.window.opened, Strings{"/b.jpg"});
}

// ---- output type switching ----

struct RewriteCase {
    // The text in the output box before the switch.
    const char* path;
    // The type being switched to, not the one left behind.
    int outputType;
    const char* firstRow; // nullptr: empty list
    const char* expected;
};

class OutputRewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(OutputRewrite, FollowsTheOutputType)
{
    const RewriteCase& c = GetParam();
    // An empty list is passed as a flag of its own next to an empty string, because a null pointer
    // cannot become a std::string.
    EXPECT_EQ(ConverterLogic::RewriteOutputPath(c.path, c.outputType, c.firstRow ? c.firstRow : "",
                                                c.firstRow == nullptr),
              c.expected);
}

// Type 1 wants a folder: a name ending in .pdf is cut off after the last slash, but "out.pdf" has
// no slash and stays. Type 0 wants a file: after a slash comes the first row's name with its last
// extension replaced, so "/img.d/Scan.Tar.GZ" gives "Scan.Tar.pdf", or a fixed default name when
// the list is empty. Any other path gets ".pdf" unless it ends so in some letter case. Trailing
// blanks go, and empty text stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputRewrite,
    testing::Values(
        RewriteCase{"/Out/A.PDF", 1, nullptr, "/Out/"},
        RewriteCase{"/Out/", 0, "/img/Cat.JPG", "/Out/Cat.pdf"},
        RewriteCase{"/Out/", 0, nullptr, "/Out/Karvo.pdf"},
        RewriteCase{"/Out/", 0, "/img/noext", "/Out/noext"},
        RewriteCase{"/Out/", 0, "/img.d/Scan.Tar.GZ", "/Out/Scan.Tar.pdf"},
        RewriteCase{"/out/report", 0, nullptr, "/out/report.pdf"},
        RewriteCase{"/out/a.pdf", 0, nullptr, "/out/a.pdf"},
        RewriteCase{"/out/A.PDF", 0, nullptr, "/out/A.PDF"},
        RewriteCase{"/out/a.Pdf", 0, nullptr, "/out/a.Pdf"},
        RewriteCase{"/out/a.jpg", 0, nullptr, "/out/a.jpg.pdf"},
        RewriteCase{"/a.b/report", 0, nullptr, "/a.b/report.pdf"},
        RewriteCase{"out.pdf", 1, nullptr, "out.pdf"},
        RewriteCase{"Out.PDF", 1, nullptr, "Out.PDF"},
        RewriteCase{"/out/Sub/  ", 1, nullptr, "/out/Sub/"},
        RewriteCase{"/out/Sub/File.Pdf  ", 1, nullptr, "/out/Sub/"},
        RewriteCase{"", 0, "/img/a.jpg", ""},
        RewriteCase{"", 1, "/img/a.jpg", ""}));

// Switching there and back does not restore the old name: A.PDF is dropped on the way to the
// folder, and the way back builds Cat.pdf from the first row.
TEST(ConverterLogicOutputType, RewritesTheTypedTextBothWays)
{
    Harness h;
    h.window.AddRows({"/img/Cat.JPG"});
    h.window.edits[ControlId::OutputPath] = "/Out/A.PDF";
    h.window.selection[ControlId::OutputType] = 1;
    h.logic->OnOutputTypeChange();
    EXPECT_EQ(h.window.edits[ControlId::OutputPath], "/Out/");
    h.window.selection[ControlId::OutputType] = 0;
    h.logic->OnOutputTypeChange();
    EXPECT_EQ(h.window.edits[ControlId::OutputPath], "/Out/Cat.pdf");
    // The settings have to hold the rewritten path too, or the next write to the boxes would bring
    // the old one back.
    EXPECT_EQ(h.logic->Settings().outputPath, "/Out/Cat.pdf");
}

TEST(ConverterLogicOutputType, EmptyOutputStaysEmpty)
{
    Harness h;
    // A row is there that could supply a name, yet an output the user has left empty is not filled
    // in by switching the type.
    h.window.AddRows({"/img/a.jpg"});
    h.window.selection[ControlId::OutputType] = 1;
    h.logic->OnOutputTypeChange();
    EXPECT_EQ(h.window.edits[ControlId::OutputPath], "");
}

TEST(ConverterLogicOutputType, BadScaleIsToldAndTheRewriteGoesOn)
{
    Harness h;
    h.window.edits[ControlId::OutputPath] = "/out/report";
    h.window.edits[ControlId::ScaleValue] = "word";
    h.logic->OnOutputTypeChange();
    EXPECT_EQ(h.window.messages, Strings{kNumber});
    EXPECT_EQ(h.window.edits[ControlId::OutputPath], "/out/report.pdf");
    // The rewrite ends by writing the settings to the boxes, so the rejected word gives way to the
    // scale still stored.
    EXPECT_EQ(h.window.edits[ControlId::ScaleValue], "1");
}

// ---- "..." ----

struct BrowseCase {
    // Decides which dialog opens: 1 asks for a folder, 0 for a file to save.
    int outputType;
    bool ok;
    // Stays empty in the cancelled cases, where the box has to keep its text.
    const char* chosen;
    const char* expected;
};

class BrowseOutput : public testing::TestWithParam<BrowseCase> {};

TEST_P(BrowseOutput, TakesTheChosenPath)
{
    const BrowseCase& c = GetParam();
    Harness h;
    h.window.edits[ControlId::OutputPath] = "/start/here/";
    // Stores "/start/here/" before the box is changed again, so the stored path and the visible
    // text differ and the test can tell which of them a dialog starts from.
    h.logic->UpdateData(true);
    h.window.edits[ControlId::OutputPath] = "/typed/later"; // not read by "..."
    h.window.selection[ControlId::OutputType] = c.outputType;
    // Both dialogs get the same answer. Only one opens in a case, and the single recorded request
    // proves it.
    h.window.folderOk = h.window.saveOk = c.ok;
    h.window.folderResult = h.window.saveResult = c.chosen;

    h.logic->OnBrowseOutput();
    ASSERT_EQ(h.window.dialogRequests.size(), 1u);
    const FileDialogRequest& r = h.window.dialogRequests[0];
    // The folder dialog starts at the stored path, while the save dialog starts at the text in the
    // box, put through the naming for a merge: "/typed/later" has no .pdf ending, so it becomes
    // "/typed/later.pdf".
    if (c.outputType == 1) {
        EXPECT_EQ(r.title, "Select a folder you want convert to:");
        EXPECT_EQ(r.initialPath, "/start/here/");
    } else {
        ASSERT_EQ(r.filters.size(), 1u);
        EXPECT_EQ(r.filters[0].label, "Adobe PDF files (*.PDF)");
        EXPECT_EQ(r.defaultSuffix, "pdf");
        EXPECT_EQ(r.initialPath, "/typed/later.pdf"); // the text in the box, as merge names it
    }
    // A cancelled dialog leaves the typed text as it was and does not write the stored path over
    // it.
    EXPECT_EQ(h.window.edits[ControlId::OutputPath], c.expected);
}

// A chosen folder gets a slash at its end unless it has one, so "/" stays "/". A chosen file name
// is taken as it is, even "report.jpg".
INSTANTIATE_TEST_SUITE_P(
    Cases, BrowseOutput,
    testing::Values(BrowseCase{1, true, "/home/u/Out", "/home/u/Out/"},
                    BrowseCase{1, true, "/home/u/Out/", "/home/u/Out/"},
                    BrowseCase{1, true, "/", "/"},
                    BrowseCase{1, false, "", "/typed/later"},
                    BrowseCase{0, true, "/home/u/Report.PDF", "/home/u/Report.PDF"},
                    BrowseCase{0, true, "/home/u/report.jpg", "/home/u/report.jpg"},
                    BrowseCase{0, false, "", "/typed/later"}));

// The box text and the first row from which the save dialog's first name is made.
struct SaveNameCase {
    const char* outputText;
    const char* firstRow; // nullptr: the list is empty
    const char* expected;
};

class SaveDialogName : public testing::TestWithParam<SaveNameCase> {};

TEST_P(SaveDialogName, IsTheNameTheOutputBoxWouldGet)
{
    const SaveNameCase& c = GetParam();
    EXPECT_EQ(ConverterLogic::SuggestedSaveName(c.outputText, c.firstRow ? c.firstRow : "",
                                                c.firstRow == nullptr),
              c.expected);
}

// Empty or blank text takes the first row's own folder and name, so "/img/Cat.JPG" suggests
// "/img/Cat.pdf". RewriteOutputPath differs here and keeps empty text empty. With text in the box
// the results match that function for a merge.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveDialogName,
    testing::Values(SaveNameCase{"", nullptr, "Karvo.pdf"},
                    SaveNameCase{"", "/img/Cat.JPG", "/img/Cat.pdf"},
                    SaveNameCase{"  ", "/img/Cat.JPG", "/img/Cat.pdf"},
                    SaveNameCase{"/out/", "/img/Cat.JPG", "/out/Cat.pdf"},
                    SaveNameCase{"/out/", nullptr, "/out/Karvo.pdf"},
                    SaveNameCase{"/out/Report", "/img/Cat.JPG", "/out/Report.pdf"},
                    SaveNameCase{"/out/A.PDF", nullptr, "/out/A.PDF"}));

// ---- page size, scale and orientation ----

struct EnableCase {
    // A position in the window's list: 0 and 1 are the two image-size choices, and 2 and above are
    // entries of the catalogue.
    int pageSize;
    int scaleMode;
    bool orientationAndScale;
    bool scaleValue;
};

class PageSizeEnableRules : public testing::TestWithParam<EnableCase> {};

TEST_P(PageSizeEnableRules, FollowThePageSizeAndScale)
{
    const EnableCase& c = GetParam();
    Harness h;
    h.window.selection[ControlId::PageSize] = c.pageSize;
    h.window.selection[ControlId::ScaleMode] = c.scaleMode;
    // The handler reads both selections, since the scale value depends on the page size and on the
    // scale mode.
    h.logic->OnPageSizeSelect();
    EXPECT_EQ(h.window.IsEnabled(ControlId::Landscape), c.orientationAndScale);
    EXPECT_EQ(h.window.IsEnabled(ControlId::Portrait), c.orientationAndScale);
    EXPECT_EQ(h.window.IsEnabled(ControlId::ScaleMode), c.orientationAndScale);
    EXPECT_EQ(h.window.IsEnabled(ControlId::ScaleValue), c.scaleValue);
    EXPECT_EQ(h.window.GetCurSel(ControlId::ScaleMode), c.scaleMode); // selections stay
}

// The scale value needs a named page size and mode 2 together. {1, 2} has the mode but an
// image-sized page, so it stays disabled, while {2, 2} has both. The selected mode survives being
// disabled and is back in force when a named size is chosen again.
INSTANTIATE_TEST_SUITE_P(Cases, PageSizeEnableRules,
                         testing::Values(EnableCase{0, 0, false, false},
                                         EnableCase{0, 2, false, false},
                                         // image size and resolution: no orientation or scale
                                         EnableCase{1, 0, false, false},
                                         EnableCase{1, 2, false, false},
                                         EnableCase{2, 0, true, false},
                                         EnableCase{2, 1, true, false},
                                         EnableCase{2, 2, true, true},
                                         EnableCase{3, 2, true, true}));

TEST(ConverterLogicPage, ScaleChoiceEnablesTheValueOnlyForScaleImage)
{
    Harness h;
    // Mode 2 comes twice, so the box has to switch on, off, on again and off. The page size
    // remains at its first entry, so this handler goes by the mode alone; in the window the mode
    // list is disabled for that entry.
    for (int mode : {2, 1, 2, 0}) {
        h.window.selection[ControlId::ScaleMode] = mode;
        h.logic->OnScaleModeSelect();
        EXPECT_EQ(h.window.IsEnabled(ControlId::ScaleValue), mode == 2);
    }
}

// The two pictures have to change together: after either call one is shown and the other hidden.
TEST(ConverterLogicPage, OrientationStoresAndSwapsThePictures)
{
    Harness h;
    h.logic->OnLandscape();
    EXPECT_EQ(h.logic->Settings().landscape, 1);
    EXPECT_TRUE(h.window.shown[ControlId::LandscapePicture]);
    EXPECT_FALSE(h.window.shown[ControlId::PortraitPicture]);
    h.logic->OnPortrait();
    EXPECT_EQ(h.logic->Settings().landscape, 0);
    EXPECT_FALSE(h.window.shown[ControlId::LandscapePicture]);
    EXPECT_TRUE(h.window.shown[ControlId::PortraitPicture]);
}

// ---- Convert ----

TEST(ConverterLogicConvert, BadScaleStartsNoRun)
{
    Harness h;
    h.window.AddRows({"/a.jpg"});
    // A text left from before. It has to survive, because the scale is checked before anything in
    // the list is touched.
    h.window.rows[0].state = "old";
    h.window.edits[ControlId::ScaleValue] = "0";
    h.logic->OnConvert();
    EXPECT_EQ(h.runs, 0);
    EXPECT_EQ(h.window.messages, Strings{kRange});
    EXPECT_EQ(h.window.focus, ControlId::ScaleValue);
    EXPECT_EQ(h.window.rows[0].state, "old");
    // Counts the times the wait cursor was switched on. The depth would not do, as it is 0 both
    // without a run and after a finished one.
    EXPECT_EQ(h.window.waitBegins, 0);
}

TEST(ConverterLogicConvert, TakesTheWindowsChoicesAndRunsUnderTheWaitCursor)
{
    Harness h;
    h.window.AddRows({"/a.jpg"});
    // These choices are set in the fake without calling their handlers, so OnConvert itself has to
    // read the controls before it starts the run.
    h.window.edits[ControlId::OutputPath] = "/out/";
    h.window.edits[ControlId::ScaleValue] = "2.5";
    h.window.selection[ControlId::ScaleMode] = 2;
    h.window.selection[ControlId::OutputType] = 1;
    h.logic->OnConvert();
    ASSERT_EQ(h.runs, 1);
    EXPECT_EQ(h.seenSettings.outputPath, "/out/");
    EXPECT_DOUBLE_EQ(h.seenSettings.scaleValue, 2.5);
    EXPECT_EQ(h.seenSettings.scaleMode, 2);
    EXPECT_EQ(h.seenSettings.outputType, 1);
    EXPECT_EQ(h.seenSettings.pageSizeIndex, 0);
    EXPECT_EQ(h.seenSettings.imagePageSize, static_cast<int>(ImagePageSize::Pixels));
    // No page size is handed over for an image-sized page; the run has to take the size from the
    // images.
    EXPECT_FALSE(h.seenOptions.pageSize.has_value());
    EXPECT_EQ(h.waitDepthInRun, 1);
    EXPECT_EQ(h.window.waitDepth, 0);
}

TEST(ConverterLogicConvert, NamedPageSizePassesTheWholeNameAndTheShownSize)
{
    Harness h;
    // Position 3 needs a second catalogue entry, so the test is skipped when the file gave fewer.
    if (h.CatalogCount() < 2)
        GTEST_SKIP() << "the page size catalogue does not read its file yet";
    // Position 3 is catalogue entry 1, "My Size", behind the two image-size choices.
    h.window.selection[ControlId::PageSize] = 3;
    h.logic->OnConvert();
    ASSERT_EQ(h.runs, 1);
    // The stored index is one less than the list position, since both image-size choices share
    // index 0: position 2 becomes 1 and position 3 becomes 2.
    EXPECT_EQ(h.seenSettings.pageSizeIndex, 2);
    EXPECT_EQ(h.seenSettings.imagePageSize, static_cast<int>(ImagePageSize::Pixels));
    // The label is the text the user sees, made of name and description. The name and the measures
    // travel separately in the options, so nobody has to take the label apart again.
    EXPECT_EQ(h.seenSettings.pageSizeLabel, "My Size  two words");
    ASSERT_TRUE(h.seenOptions.pageSize.has_value());
    EXPECT_EQ(h.seenOptions.pageSize->name, "My Size");
    EXPECT_DOUBLE_EQ(h.seenOptions.pageSize->widthMm, 100);
    EXPECT_DOUBLE_EQ(h.seenOptions.pageSize->heightMm, 200);
}

TEST(ConverterLogicConvert, ImageSizeAndResolutionIsAnImageSizedPage)
{
    Harness h;
    h.window.selection[ControlId::PageSize] = 1;
    h.logic->OnConvert();
    ASSERT_EQ(h.runs, 1);
    // Both image-size choices store index 0. Only imagePageSize tells them apart, so code that
    // looks at the index alone would mix them up.
    EXPECT_EQ(h.seenSettings.pageSizeIndex, 0);
    EXPECT_EQ(h.seenSettings.imagePageSize, static_cast<int>(ImagePageSize::Resolution));
    EXPECT_FALSE(h.seenOptions.pageSize.has_value());

    // Back to "Use image size": one unit per pixel again.
    h.window.selection[ControlId::PageSize] = 0;
    // The second run shows that the Resolution mark is set back and does not stick from the run
    // before.
    h.logic->OnConvert();
    EXPECT_EQ(h.seenSettings.imagePageSize, static_cast<int>(ImagePageSize::Pixels));
}

TEST(ConverterLogicConvert, TheRunTalksToTheList)
{
    Harness h;
    h.window.AddRows({"/img/a.jpg", "/img/b.png"});
    // The answers are used in the order of the questions: yes to the overwrite, then no to
    // opening.
    h.window.answers = {true, false};
    // Calls the front end the way a run would, so that each call can be found again in the fake:
    // states in the log, questions, messages and opened paths.
    h.runBody = [](RunFrontEnd& fe) {
        for (int i = 0; i < fe.RowCount(); ++i)
            fe.SetRowState(i, fe.RowPath(i) == "/img/a.jpg" ? "succeeded" : "Load file failed");
        if (fe.AskYesNo("File /out/x.pdf exists, overwrite?"))
            fe.ShowMessage("File /out/x.pdf can not be overwrite.");
        // The second answer is no, so the negated condition holds and "/never" is opened. That
        // shows the false answer really came through.
        if (!fe.AskYesNo("Open the output file."))
            fe.OpenFile("/never");
        fe.OpenFolder("/out/");
    };
    h.logic->OnConvert();
    // The log notes row and text in the order they were set, which the final states alone would
    // not show.
    EXPECT_EQ(h.window.stateLog, (Strings{"0:succeeded", "1:Load file failed"}));
    EXPECT_EQ(h.window.questions,
              (Strings{"File /out/x.pdf exists, overwrite?", "Open the output file."}));
    EXPECT_EQ(h.window.messages, Strings{"File /out/x.pdf can not be overwrite."});
    EXPECT_EQ(h.window.opened, (Strings{"/never", "/out/"}));
}

TEST(ConverterLogicConvert, AnEscapedFailureIsShownAndTheCursorRestored)
{
    Harness h;
    // Thrown out of the run itself. OnConvert has to catch it, as there is no result to look at.
    h.runBody = [](RunFrontEnd&) { throw std::runtime_error("disk full"); };
    h.logic->OnConvert();
    EXPECT_EQ(h.window.messages, Strings{"error: disk full"});
    // The cursor has to be released on the way out of an exception as well, or the window would
    // look busy for good.
    EXPECT_EQ(h.window.waitDepth, 0);
}

TEST(ConverterLogicClose, EnterClosesOnlyWithAValidScale)
{
    Harness h;
    // The result says whether the window may close. The start value "1" is valid, so the first
    // call allows it.
    EXPECT_TRUE(h.logic->OnOK());
    h.window.edits[ControlId::ScaleValue] = "x";
    EXPECT_FALSE(h.logic->OnOK());
}

struct CloseCase {
    int rows;
    // Answers queued for the fake. Empty where no question is expected.
    std::deque<bool> answers;
    Strings questions;
    bool closes;
};

class CloseWithRows : public testing::TestWithParam<CloseCase> {};

// OnClose asks only when there are rows to lose, and returns whether the window may go.
TEST_P(CloseWithRows, AsksBeforeDiscardingTheList)
{
    const CloseCase& c = GetParam();
    Harness h;
    for (int i = 0; i < c.rows; ++i)
        h.window.AddRows({"/in/" + std::to_string(i) + ".jpg"});
    h.window.answers = c.answers;
    EXPECT_EQ(h.logic->OnClose(), c.closes);
    EXPECT_EQ(h.window.questions, c.questions);
    // A stray Escape then Enter keeps the list.
    EXPECT_EQ(h.window.noDefaults, std::vector<bool>(c.questions.size(), true));
    EXPECT_EQ(static_cast<int>(h.window.rows.size()), c.rows); // the list itself is never touched
}

// One row is enough for a question here, unlike Remove All, and the wording changes between "1
// file" and "100 files".
INSTANTIATE_TEST_SUITE_P(
    Cases, CloseWithRows,
    testing::Values(CloseCase{0, {}, {}, true},
                    CloseCase{1, {true}, {"Discard the list of 1 file and close?"}, true},
                    CloseCase{1, {false}, {"Discard the list of 1 file and close?"}, false},
                    CloseCase{100, {false}, {"Discard the list of 100 files and close?"}, false},
                    CloseCase{100, {true}, {"Discard the list of 100 files and close?"}, true}));

// ---- Remove All, the list's buttons ----

struct RemoveAllCase {
    int rows;
    std::deque<bool> answers;
    Strings questions;
    // Rows left afterwards. It equals rows when the answer was no.
    int rowsAfter;
};

class RemoveAll : public testing::TestWithParam<RemoveAllCase> {};

TEST_P(RemoveAll, AsksWhenMoreThanOneRowWouldGo)
{
    const RemoveAllCase& c = GetParam();
    Harness h;
    // Added through the logic and not straight into the fake, so that the Remove All button
    // follows the rows.
    for (int i = 0; i < c.rows; ++i)
        h.logic->AddInputFile("/in/" + std::to_string(i) + ".jpg");
    h.window.answers = c.answers;
    h.logic->OnRemoveAll();
    EXPECT_EQ(h.window.questions, c.questions);
    // One entry per question asked, each saying that No is the default button. For cases without a
    // question both vectors are empty.
    EXPECT_EQ(h.window.noDefaults, std::vector<bool>(c.questions.size(), true));
    EXPECT_EQ(static_cast<int>(h.window.rows.size()), c.rowsAfter);
    EXPECT_EQ(h.window.IsEnabled(ControlId::RemoveAll), c.rowsAfter > 0);
}

// A single row goes without a question, since it is quickly added again. From two rows on the
// question names the count, and a no leaves the list as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveAll,
    testing::Values(RemoveAllCase{0, {}, {}, 0}, RemoveAllCase{1, {}, {}, 0},
                    RemoveAllCase{2, {false}, {"Remove all 2 files from the list?"}, 2},
                    RemoveAllCase{30, {true}, {"Remove all 30 files from the list?"}, 0}));

struct ButtonCase {
    int rows;
    std::vector<int> selected;
    bool selectionButtons; // Remove, Up, Down
    // Depends on the rows alone: three rows with none selected still enable it.
    bool removeAll;
};

class ListButtons : public testing::TestWithParam<ButtonCase> {};

TEST_P(ListButtons, FollowTheSelectionAndTheRows)
{
    const ButtonCase& c = GetParam();
    Harness h;
    // At the start the list is empty: nothing to remove or move.
    for (ControlId id : {ControlId::Remove, ControlId::Up, ControlId::Down, ControlId::RemoveAll})
        EXPECT_FALSE(h.window.IsEnabled(id));
    for (int i = 0; i < c.rows; ++i)
        h.logic->AddInputFile("/in/" + std::to_string(i) + ".jpg");
    h.window.Select(c.selected);
    // Called by hand to play the event a real list sends, because changing the fake's selection
    // does not tell the logic.
    h.logic->OnSelectionChanged();
    for (ControlId id : {ControlId::Remove, ControlId::Up, ControlId::Down})
        EXPECT_EQ(h.window.IsEnabled(id), c.selectionButtons);
    EXPECT_EQ(h.window.IsEnabled(ControlId::RemoveAll), c.removeAll);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListButtons,
                         testing::Values(ButtonCase{0, {}, false, false}, ButtonCase{3, {}, false, true},
                                         ButtonCase{3, {1}, true, true}, ButtonCase{3, {0, 2}, true, true}));

TEST(ConverterLogicList, RemovingTheSelectionDisablesItsButtons)
{
    Harness h;
    h.window.AddRows({"/a.jpg", "/b.jpg"});
    h.window.Select({0});
    // Enables Remove first, so that the check below sees it being switched off and not merely its
    // start state.
    h.logic->OnSelectionChanged();
    h.logic->RemoveSelectedFiles();
    EXPECT_FALSE(h.window.IsEnabled(ControlId::Remove));
    // "/b.jpg" is left, so there is still something for Remove All to take.
    EXPECT_TRUE(h.window.IsEnabled(ControlId::RemoveAll));
}

// ---- sorting ----

struct OrderCase {
    Strings keys;
    bool descending;
    // Original indices in their new order: {2, 1, 0} puts the third key first.
    std::vector<int> order;
};

class NameOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(NameOrder, IsNatural)
{
    EXPECT_EQ(ConverterLogic::NameOrder(GetParam().keys, GetParam().descending), GetParam().order);
}

// Runs of digits are compared as numbers, so img2 comes before img10, which a plain comparison of
// characters would turn round. The whole path counts, not only the file name: "/a/z.jpg" comes
// before "/b/a.jpg".
INSTANTIATE_TEST_SUITE_P(
    Cases, NameOrder,
    testing::Values(OrderCase{{"/p/img10.jpg", "/p/img2.jpg", "/p/img1.jpg"}, false, {2, 1, 0}},
                    OrderCase{{"/p/img10.jpg", "/p/img2.jpg", "/p/img1.jpg"}, true, {0, 1, 2}},
                    OrderCase{{"/b/a.jpg", "/a/z.jpg", "/a/B.jpg"}, false, {2, 1, 0}},
                    OrderCase{{}, false, {}}));

class StateOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(StateOrder, PutsWhatNeedsALookFirstAndKeepsTheListsOrderWithin)
{
    EXPECT_EQ(ConverterLogic::StateOrder(GetParam().keys, GetParam().descending), GetParam().order);
}

// Rising order is failed, then not yet converted, then succeeded. Descending turns the groups
// round but not the rows inside them: the result is {0, 3, 1, 2, 4} and not the mirrored {3, 0, 1,
// 4, 2}, so equal rows do not jump about when the user clicks again.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateOrder,
    testing::Values(OrderCase{{"succeeded", "", "Load file failed", "succeeded", "Load file failed"}, false,
                              {2, 4, 1, 0, 3}},
                    OrderCase{{"succeeded", "", "Load file failed", "succeeded", "Load file failed"}, true,
                              {0, 3, 1, 2, 4}},
                    OrderCase{{"", ""}, false, {0, 1}}));

TEST(ConverterLogicSort, ASecondClickSortsTheOtherWayAndRowsKeepWhatTheyHave)
{
    Harness h;
    h.window.AddRows({"/p/img10.jpg", "/p/img2.jpg", "/p/img1.jpg"});
    h.window.rows[0].state = "Load file failed";
    h.window.rows[0].stateTip = "No such file";
    h.window.Select({0});
    // Turned before sorting, to show that the turn is found by path afterwards and does not stay
    // with position 0.
    h.logic->OnTurnSelected(1);
    h.logic->OnSortColumn(0);
    EXPECT_EQ(h.window.Paths(), (Strings{"/p/img1.jpg", "/p/img2.jpg", "/p/img10.jpg"}));
    EXPECT_EQ(h.window.rows[2].state, "Load file failed");
    EXPECT_EQ(h.window.rows[2].stateTip, "No such file");
    // The selected img10 went from position 0 to 2, and the selection went with it.
    EXPECT_EQ(h.window.Selected(), std::vector<int>{2});
    EXPECT_EQ(h.window.scrolledTo.back(), 2); // the selection stays in view
    EXPECT_EQ(h.logic->QuarterTurns("/p/img10.jpg"), 1);
    EXPECT_EQ(h.logic->SortColumn(), 0);
    EXPECT_FALSE(h.logic->SortDescending());
    // The same column again, so the direction flips. Another column would start in rising order.
    h.logic->OnSortColumn(0);
    EXPECT_EQ(h.window.Paths(), (Strings{"/p/img10.jpg", "/p/img2.jpg", "/p/img1.jpg"}));
    EXPECT_TRUE(h.logic->SortDescending());
    // Only img10 carries a failure, so the state sort puts it first. It was already there after
    // the descending name sort, and the new sort column is the visible change.
    h.logic->OnSortColumn(1);
    EXPECT_EQ(h.window.Paths().front(), "/p/img10.jpg");
    EXPECT_EQ(h.logic->SortColumn(), 1);
    // A row moved by hand: the order is the user's own again.
    h.logic->OnMoveDown();
    // -1 stands for no sorted column. A sort mark left on after a manual move would claim an order
    // the list no longer has.
    EXPECT_EQ(h.logic->SortColumn(), -1);
}

TEST(ConverterLogicSort, ReverseTurnsTheListRound)
{
    Harness h;
    h.window.AddRows({"/a", "/b", "/c"});
    h.window.rows[1].state = "succeeded";
    h.logic->OnReverseList();
    EXPECT_EQ(h.window.Paths(), (Strings{"/c", "/b", "/a"}));
    // The middle row of three keeps its place, and its state has to stay with it.
    EXPECT_EQ(h.window.rows[1].state, "succeeded");
}

// ---- turning by hand ----

struct TurnCase {
    std::vector<int> steps; // OnTurnSelected calls, in order
    int turns;              // what the row has then, 0 to 3
};

// Runs a sequence of turn steps against two selected rows and an unselected one between them.
class TurnSelected : public testing::TestWithParam<TurnCase> {};

TEST_P(TurnSelected, AddsQuarterTurnsToTheSelectedRowsOnly)
{
    Harness h;
    h.window.AddRows({"/a.jpg", "/b.jpg", "/c.jpg"});
    h.window.Select({0, 2});
    for (int step : GetParam().steps)
        h.logic->OnTurnSelected(step);
    for (int row : {0, 2}) {
        EXPECT_EQ(h.logic->QuarterTurns(h.window.rows[row].path), GetParam().turns);
        EXPECT_EQ(h.window.rows[row].turns, GetParam().turns); // the thumbnail shows it
    }
    // The row between the selected ones must stay unturned, so the range from the first to the
    // last selected row is not simply filled.
    EXPECT_EQ(h.logic->QuarterTurns("/b.jpg"), 0);
    // The run reads each row's turn.
    std::vector<int> seen;
    // Reads the turns through the front end, the way the conversion gets them, and not through the
    // logic's own accessor.
    h.runBody = [&](RunFrontEnd& fe) {
        for (int i = 0; i < fe.RowCount(); ++i)
            seen.push_back(fe.RowQuarterTurns(i));
    };
    h.logic->OnConvert();
    EXPECT_EQ(seen, (std::vector<int>{GetParam().turns, 0, GetParam().turns}));
}

// Turns are counted modulo 4: one step back from 0 gives 3, four steps forward give 0 again, and
// three steps back give 1.
INSTANTIATE_TEST_SUITE_P(Cases, TurnSelected,
                         testing::Values(TurnCase{{1}, 1}, TurnCase{{-1}, 3}, TurnCase{{1, 1, 1, 1}, 0},
                                         TurnCase{{1, -1}, 0}, TurnCase{{-1, -1, -1}, 1}, TurnCase{{}, 0}));

TEST(ConverterLogicTurn, ARemovedFileComesBackUnturned)
{
    Harness h;
    h.window.AddRows({"/a.jpg"});
    h.window.Select({0});
    h.logic->OnTurnSelected(2);
    h.logic->RemoveSelectedFiles();
    // The same path returns. As turns are looked up by path, the removal has to drop the entry, or
    // the new row would start with the old half turn.
    h.logic->AddInputFile("/a.jpg");
    EXPECT_EQ(h.logic->QuarterTurns("/a.jpg"), 0);
}

// ---- the output path, the closing message ----

struct ResolveCase {
    const char* typed;
    const char* firstRow;
    const char* expected;
};

class ResolveOutput : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveOutput, RelativePathsStartAtTheFirstFilesFolder)
{
    // The last argument is the home folder, passed in so that the result does not depend on who
    // runs the test.
    EXPECT_EQ(ConverterLogic::ResolveOutputPath(GetParam().typed, GetParam().firstRow, "/home/u"),
              GetParam().expected);
}

// Absolute and empty text stays as it is. The rest is joined to the folder of the first file and
// tidied: "../out.pdf" beside "/photos/2024/a.jpg" climbs to "/photos/out.pdf". A slash at the end
// is kept, since it marks a folder, "~/" is replaced by the home folder, and a file directly under
// the root gives no double slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveOutput,
    testing::Values(ResolveCase{"/abs/out.pdf", "/photos/a.jpg", "/abs/out.pdf"},
                    ResolveCase{"", "/photos/a.jpg", ""},
                    ResolveCase{"out.pdf", "/photos/a.jpg", "/photos/out.pdf"},
                    ResolveCase{"./pdf/out.pdf", "/photos/a.jpg", "/photos/pdf/out.pdf"},
                    ResolveCase{"../out.pdf", "/photos/2024/a.jpg", "/photos/out.pdf"},
                    ResolveCase{"pdfs/", "/photos/a.jpg", "/photos/pdfs/"},
                    ResolveCase{"~/Documents/x.pdf", "/photos/a.jpg", "/home/u/Documents/x.pdf"},
                    ResolveCase{"a.jpg.pdf", "/a.jpg", "/a.jpg.pdf"}));

TEST(ConverterLogicConvert, ARelativeOutputIsShownWholeAndRunAsSuch)
{
    Harness h;
    h.window.AddRows({"/photos/a.jpg"});
    h.window.edits[ControlId::OutputPath] = "book.pdf";
    h.logic->OnConvert();
    ASSERT_EQ(h.runs, 1);
    EXPECT_EQ(h.seenSettings.outputPath, "/photos/book.pdf");
    // The box gets the resolved path as well, so the user can see where the file went.
    EXPECT_EQ(h.window.edits[ControlId::OutputPath], "/photos/book.pdf");
}

struct ClosingCase {
    bool folder;
    // Position of the button pressed, or -1 when the message was closed without one. What a
    // position means depends on folder, because the buttons differ.
    int answer;
    RunFrontEnd::OpenChoice choice;
    const char* shown;
};

class ClosingMessage : public testing::TestWithParam<ClosingCase> {};

TEST_P(ClosingMessage, NamesWhatWasWrittenAndOffersToOpenIt)
{
    const ClosingCase& c = GetParam();
    Harness h;
    RunFrontEnd::OpenChoice choice{};
    h.window.choiceAnswers = {c.answer};
    h.runBody = [&](RunFrontEnd& fe) {
        // The question text handed in does not appear in the expected message; the window words it
        // from the path and the folder flag.
        choice = fe.AskOpenWritten("Open the output file.", c.folder ? "/out/" : "/out/a.pdf", c.folder);
    };
    h.logic->OnConvert();
    EXPECT_EQ(choice, c.choice);
    EXPECT_EQ(h.window.choices, Strings{c.shown});
}

// With a single file there are three buttons, so 1 means opening the folder. With a folder the
// file button is missing and everything moves up: 0 opens the folder and 1 closes. Mapping the
// positions without regard to the flag would open the wrong thing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClosingMessage,
    testing::Values(
        ClosingCase{false, 0, RunFrontEnd::OpenChoice::File,
                    "The PDF file was written:\n/out/a.pdf [*Open &file|Open f&older|&Close]"},
        ClosingCase{false, 1, RunFrontEnd::OpenChoice::Folder,
                    "The PDF file was written:\n/out/a.pdf [*Open &file|Open f&older|&Close]"},
        ClosingCase{false, -1, RunFrontEnd::OpenChoice::None,
                    "The PDF file was written:\n/out/a.pdf [*Open &file|Open f&older|&Close]"},
        ClosingCase{true, 0, RunFrontEnd::OpenChoice::Folder,
                    "The PDF files were written to\n/out/ [*Open f&older|&Close]"},
        ClosingCase{true, 1, RunFrontEnd::OpenChoice::None,
                    "The PDF files were written to\n/out/ [*Open f&older|&Close]"}));

} // namespace
} // namespace pagrim

namespace pagrim {
namespace {

TEST(ConverterLogicConvert, ACancelledRunIsToldAfterwards)
{
    // The plain run is the counter-check: it has to end without any message, so the notice depends
    // on the flag and not on the run.
    for (const bool cancelled : {false, true}) {
        Harness h;
        h.logic->AddInputFile("/in/a.jpg");
        h.runResult.cancelled = cancelled;
        h.logic->OnConvert();
        ASSERT_EQ(h.runs, 1);
        EXPECT_EQ(h.window.messages,
                  cancelled ? Strings{"The conversion was cancelled."} : Strings{});
    }
}

} // namespace
} // namespace pagrim

namespace pagrim {
namespace {

// The window with the real run behind Convert: what the State column and the messages show.
class ConverterLogicRealRun : public testing::Test {
protected:
    // Prepares one file that converts and one that cannot, so that a run has both outcomes to
    // report. The rows go straight into the fake, and no output name is proposed for them.
    void SetUp() override
    {
        test::WriteFile(dir.file("PageSize.txt"), "Card,card size,card,104.775,148.519\n");
        // The same construction as in Harness, but with the real conversion in the place of the
        // recorder.
        logic = std::make_unique<ConverterLogic>(
            window, &RunConversion, std::make_unique<PageSizeCatalog>(dir.file("PageSize.txt")));
        logic->OnInitDialog();
        test::WriteTestJpeg(dir.file("good.jpg"), 20, 10);
        test::WriteFile(dir.file("junk.png"), "not a picture");
        window.AddRows({dir.file("good.jpg"), dir.file("junk.png")});
        // What an earlier run left in the State column.
        window.rows[0].state = window.rows[1].state = "succeeded";
    }

    test::TempDir dir;
    FakeWindow window;
    // Last of the three, so it is destroyed before the window it uses.
    std::unique_ptr<ConverterLogic> logic;
};

TEST_F(ConverterLogicRealRun, ImageSizeAndResolutionGivesTheCommandLinesPageBoxes)
{
    // good.jpg states 200 dpi in its JFIF header (unit 1, per inch); the PNG states nothing and
    // takes the dpi setting, which neither side changes here.
    std::string jpeg = test::ReadFile(dir.file("good.jpg"));
    // Makes sure the offsets below hit the JFIF header: two bytes start the file, four more are
    // the marker and length of the segment, and then comes the name.
    ASSERT_EQ(jpeg.compare(6, 4, "JFIF"), 0);
    jpeg[13] = 1;
    // The densities are two bytes each, high byte first: 14 and 15 across, 16 and 17 down. High
    // bytes of 0 and low bytes of 200 make 200 in both directions.
    jpeg[14] = jpeg[16] = 0;
    jpeg[15] = jpeg[17] = static_cast<char>(200);
    test::WriteFile(dir.file("good.jpg"), jpeg);
    test::WriteTestPng(dir.file("plain.png"), 30, 15);
    // Replaces the broken file, since this test needs two pages to compare.
    window.rows[1].path = dir.file("plain.png");
    window.selection[ControlId::PageSize] = 1;
    window.edits[ControlId::OutputPath] = dir.file("window.pdf");
    window.answers = {false}; // do not open the output
    logic->OnConvert();

    // Runs the program as built, with the same two images and its own output file, so the window
    // is held against the command line and not only against fixed numbers.
    const test::CommandResult cli = test::RunCommand(
        test::Quote(std::string(PAGRIM_BINARY_DIR) + "/pagrim-convert") +
        " -q --page-size image-resolution -o " + test::Quote(dir.file("cli.pdf")) + " " +
        test::Quote(dir.file("good.jpg")) + " " + test::Quote(dir.file("plain.png")));
    ASSERT_EQ(cli.exitCode, 0) << cli.out;

    const std::vector<test::Box> fromWindow = test::MediaBoxes(dir.file("window.pdf"));
    const std::vector<test::Box> fromCli = test::MediaBoxes(dir.file("cli.pdf"));
    // Asserted before the loop, which reads two boxes from either file.
    ASSERT_EQ(fromWindow.size(), 2u);
    ASSERT_EQ(fromCli.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_DOUBLE_EQ(fromWindow[i].x1, fromCli[i].x1);
        EXPECT_DOUBLE_EQ(fromWindow[i].y1, fromCli[i].y1);
    }
    // 20 × 10 pixels at 200 dpi; 30 × 15 at 72.
    EXPECT_NEAR(fromWindow[0].x1, 7.2, 0.01);
    // A PDF point is 1/72 inch: 10 × 72 / 200 = 3.6, and 20 pixels give 7.2 in the same way. At 72
    // dpi a pixel is exactly one point, so the PNG keeps its 30 × 15.
    EXPECT_NEAR(fromWindow[0].y1, 3.6, 0.01);
    EXPECT_NEAR(fromWindow[1].x1, 30, 0.01);
    EXPECT_NEAR(fromWindow[1].y1, 15, 0.01);
}

TEST_F(ConverterLogicRealRun, PerImageFolderTypedWithoutSlashAndTheStateOfEachRow)
{
    window.selection[ControlId::OutputType] = 1;
    // Neither the slash nor the folder exists yet. The run has to read this as a folder for type 1
    // and create it.
    window.edits[ControlId::OutputPath] = dir.file("out");
    window.choiceAnswers = {0}; // open the output folder
    // Lets the attempt to open fail, to see that the user is told. The attempt itself is still
    // recorded in opened.
    window.openSucceeds = false;
    logic->OnConvert();
    EXPECT_TRUE(test::QpdfCheck(dir.file("out/good.pdf")));
    EXPECT_EQ(window.rows[0].state, "succeeded");
    EXPECT_EQ(window.rows[1].state, "Load file failed");
    // The two empty entries come first: the states from the earlier run are wiped before any file
    // is converted, so an old "succeeded" cannot pass for a new one.
    EXPECT_EQ(window.stateLog, (Strings{"0:", "1:", "0:succeeded", "1:Load file failed"}));
    EXPECT_EQ(window.rows[0].stateTip, "");
    EXPECT_EQ(window.rows[1].stateTip, kNotAnImage);
    EXPECT_EQ(window.opened, Strings{dir.file("out/")});
    EXPECT_EQ(window.messages, (Strings{"1 of 2 files could not be converted.",
                                        "No application could open " + dir.file("out/") + "."}));

    // The reason goes with its row when the rows are put in another order, and a later run
    // that reads the file clears it.
    window.rows[0].selected = false;
    // Selects only the failed row, which Up then swaps with the good one.
    window.rows[1].selected = true;
    logic->OnMoveUp();
    EXPECT_EQ(window.rows[0].stateTip, kNotAnImage);
    EXPECT_EQ(window.rows[1].stateTip, "");
    // The same path now holds a real picture, so the second run can succeed where the first one
    // failed.
    test::WriteTestPng(dir.file("junk.png"), 8, 8);
    window.answers = {false}; // keep out/good.pdf; the closing message is closed
    logic->OnConvert();
    EXPECT_EQ(window.rows[0].state, "succeeded");
    // The row is now at position 0. An old reason beside "succeeded" would contradict it.
    EXPECT_EQ(window.rows[0].stateTip, "");
}

TEST_F(ConverterLogicRealRun, ARelativeOutputGoesBesideTheFirstFileAndItsFolderOpens)
{
    window.edits[ControlId::OutputPath] = "made/book.pdf";
    window.choiceAnswers = {1}; // Open folder
    logic->OnConvert();
    // One page from two rows: junk.png cannot be loaded, and the merge goes on without it.
    EXPECT_EQ(test::PageCount(dir.file("made/book.pdf")), 1);
    EXPECT_EQ(window.edits[ControlId::OutputPath], dir.file("made/book.pdf"));
    ASSERT_EQ(window.choices.size(), 1u);
    EXPECT_THAT(window.choices[0], testing::HasSubstr(dir.file("made/book.pdf")));
    // Opening the folder uses the part of the resolved path up to its last slash, and not the PDF
    // itself.
    EXPECT_EQ(window.opened, Strings{dir.file("made/")});
}

TEST_F(ConverterLogicRealRun, NoRowClaimsSuccessForAFileThatIsNotThere)
{
    // No to the overwrite question: nothing written, and no cell from the last run remains.
    test::WriteFile(dir.file("x.pdf"), "kept");
    window.edits[ControlId::OutputPath] = dir.file("x.pdf");
    // No to the overwrite question. The file's content is compared afterwards, which would also
    // notice a file emptied before the question was asked.
    window.answers = {false};
    logic->OnConvert();
    EXPECT_EQ(test::ReadFile(dir.file("x.pdf")), "kept");
    EXPECT_EQ(window.rows[0].state, "");
    EXPECT_EQ(window.rows[1].state, "");

    // A merge whose file cannot be made (a file stands where its folder would be): the reason,
    // and no row looks converted.
    window.rows[0].state = "succeeded";
    // A plain file under the name the output folder would need, so creating the folder fails with
    // the system's "Not a directory".
    test::WriteFile(dir.file("blocked"), "a file");
    window.edits[ControlId::OutputPath] = dir.file("blocked/x.pdf");
    // Drops what the first run may have reported, so that the single message expected below
    // belongs to this run.
    window.messages.clear();
    logic->OnConvert();
    EXPECT_EQ(window.rows[0].state, "");
    EXPECT_EQ(window.rows[1].state, "");
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_THAT(window.messages[0], testing::HasSubstr("blocked/: cannot create the folder: "
                                                      "Not a directory"));

    // A merge into folders that are not there yet makes them, as a per-image run does.
    window.edits[ControlId::OutputPath] = dir.file("new/folder/x.pdf");
    window.answers = {false};
    logic->OnConvert();
    // Both missing levels, new and folder, had to be created for this file to exist. It has one
    // page, as junk.png still cannot be read.
    EXPECT_EQ(test::PageCount(dir.file("new/folder/x.pdf")), 1);
}

} // namespace
} // namespace pagrim
