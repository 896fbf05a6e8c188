// The main window's summary lines: the options that are on, the pages the list will make, and
// the kind of each State text.

#include "convert/ConversionRun.h"
#include "logic/WindowSummaries.h"

#include <gtest/gtest.h>

#include <functional>

namespace pagrim {
namespace {

// Checks the pure text and classification helpers behind the main window's summaries, with no
// window or conversion involved. Two tables drive the options line and the page tally: each row
// gives an input and the exact text expected, and its name becomes the test's name. Plain tests
// cover the page count text and the mapping from State texts to kinds. The separator is spelled as
// the UTF-8 bytes of a middle dot between spaces, so the expected strings do not depend on the
// encoding of the source.
const std::string kDot = " \xC2\xB7 ";

struct OptionsCase {
    const char* name;
    // Applied to default settings, so a case states only what differs from them.
    std::function<void(ConvertSettings&)> change;
    std::string line;
    // One entry for each part of the line, in the same order; a tab repeats when two of its
    // options are on.
    std::vector<OptionsTab> tabs;
};

class OptionsLineTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsLineTest, NamesWhatIsOn)
{
    const OptionsCase& c = GetParam();
    ConvertSettings settings;
    c.change(settings);
    const std::vector<ActiveOption> options = ActiveOptions(settings);
    EXPECT_EQ(OptionsLineText(options), c.line);
    // The tabs are compared as a sequence, so a wrong order or a merged duplicate fails as well as
    // a wrong tab.
    std::vector<OptionsTab> tabs;
    for (const ActiveOption& o : options)
        tabs.push_back(o.tab);
    EXPECT_EQ(tabs, c.tabs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsLineTest,
    ::testing::Values(
        OptionsCase{"Defaults", [](ConvertSettings&) {}, "", {}},
        // Settings that change nothing while their option is off name nothing.
        OptionsCase{"OffOptionsKeepTheirValues",
                    [](ConvertSettings& s) {
                        // A level and an owner password alone do not count as encryption; encrypt
                        // itself has to be set.
                        s.encryptLevel = 3;
                        s.ownerPassword = "secret";
                        s.ocrLanguages = "deu";
                        s.dpi = 300;
                        // Text made only of blanks counts as no header.
                        s.headerText = " \t ";
                    },
                    "", {}},
        OptionsCase{"EncryptionLevels",
                    [](ConvertSettings& s) {
                        s.encrypt = 1;
                        // Levels 0 to 3 read RC4-40, RC4-128, AES-128 and AES-256; the last is
                        // covered by the case "All".
                        s.encryptLevel = 0;
                    },
                    "Encrypted (RC4-40)", {OptionsTab::Encrypt}},
        OptionsCase{"Rc4Of128Bits",
                    [](ConvertSettings& s) {
                        s.encrypt = 1;
                        s.encryptLevel = 1;
                    },
                    "Encrypted (RC4-128)", {OptionsTab::Encrypt}},
        OptionsCase{"Aes128",
                    [](ConvertSettings& s) {
                        s.encrypt = 1;
                        s.encryptLevel = 2;
                    },
                    "Encrypted (AES-128)", {OptionsTab::Encrypt}},
        OptionsCase{"SearchableTextNamesItsLanguages",
                    [](ConvertSettings& s) {
                        s.ocr = 1;
                        // The language string is shown as it is stored, plus sign included.
                        s.ocrLanguages = "eng+deu";
                    },
                    "Searchable text (eng+deu)", {OptionsTab::TextRecognition}},
        OptionsCase{"UprightAndStraightWithoutText",
                    [](ConvertSettings& s) {
                        // ocr stays off here, so neither option brings in the searchable text
                        // part.
                        s.rotatePages = 1;
                        s.deskew = 1;
                    },
                    "Turn pages upright" + kDot + "Straighten pages",
                    {OptionsTab::TextRecognition, OptionsTab::TextRecognition}},
        OptionsCase{"StampsAndMargins",
                    [](ConvertSettings& s) {
                        s.headerText = "Draft";
                        s.watermarkText = "Copy";
                        // One margin other than zero is enough to name Margins.
                        s.marginLeftMm = 5;
                    },
                    "Header" + kDot + "Watermark" + kDot + "Margins",
                    {OptionsTab::Watermark, OptionsTab::Watermark, OptionsTab::PageSetting}},
        OptionsCase{"DocumentInfo", [](ConvertSettings& s) { s.author = "Ann"; }, "Document info",
                    {OptionsTab::PdfInfo}},
        OptionsCase{"Compact",
                    [](ConvertSettings& s) { s.imageEncoding = static_cast<int>(ImageEncoding::Compact); },
                    "Compact", {OptionsTab::PageSetting}},
        // The order of the line, whatever order the options were turned on in.
        OptionsCase{"All",
                    [](ConvertSettings& s) {
                        // Set in the reverse of the order expected, encoding first and encryption
                        // last, so a line that followed the order of setting would fail.
                        s.imageEncoding = static_cast<int>(ImageEncoding::Lossless);
                        // The line says only that there is a footer; its text is not repeated.
                        s.footerText = "Page <N>";
                        s.ocr = 1;
                        s.ocrLanguages = "eng";
                        s.encrypt = 1;
                        s.encryptLevel = 3;
                    },
                    "Encrypted (AES-256)" + kDot + "Searchable text (eng)" + kDot + "Footer" + kDot +
                        "Lossless",
                    {OptionsTab::Encrypt, OptionsTab::TextRecognition, OptionsTab::Watermark,
                     OptionsTab::PageSetting}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TallyCase {
    const char* name;
    // Filled by position: files, pages counted so far, files still being counted, unreadable
    // files. {12, 28, 3, 0} is 12 files with 28 pages known and 3 files to go.
    PageTally tally;
    std::string text;
};

class PageTallyTest : public ::testing::TestWithParam<TallyCase> {};

TEST_P(PageTallyTest, Text) { EXPECT_EQ(PageTallyText(GetParam().tally), GetParam().text); }

// With files pending, no pages yet reads "counting pages" and some pages reads "so far". With none
// pending the number is final, so a lone unreadable file does say "0 pages". No files at all gives
// an empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageTallyTest,
    ::testing::Values(TallyCase{"Empty", {0, 0, 0, 0}, ""},
                      TallyCase{"OneFileOnePage", {1, 1, 0, 0}, "1 file" + kDot + "1 page"},
                      TallyCase{"Counted", {12, 31, 0, 0}, "12 files" + kDot + "31 pages"},
                      TallyCase{"NothingCountedYet", {12, 0, 12, 0}, "12 files" + kDot + "counting pages"},
                      TallyCase{"PartlyCounted", {12, 28, 3, 0},
                                "12 files" + kDot + "28 pages so far" + kDot + "3 being counted"},
                      TallyCase{"Unreadable", {12, 29, 0, 1},
                                "12 files" + kDot + "29 pages" + kDot + "1 unreadable"},
                      TallyCase{"OnlyUnreadable", {1, 0, 0, 1}, "1 file" + kDot + "0 pages" + kDot + "1 unreadable"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageCountTextTest, OneAndMany)
{
    EXPECT_EQ(PageCountText(1), "1 page");
    EXPECT_EQ(PageCountText(3), "3 pages");
    // Zero and negative counts give no text, unlike the tally, which can print "0 pages".
    EXPECT_EQ(PageCountText(0), "");
    EXPECT_EQ(PageCountText(-1), "");
}

TEST(StateKindTest, EveryStateOfTheRun)
{
    // A row with no State text yet has a kind of its own, apart from success and failure.
    EXPECT_EQ(StateKind(""), RowStateKind::None);
    EXPECT_EQ(StateKind(kStateSucceeded), RowStateKind::Done);
    // Kept apart from Done, so a page that converted without text can be told from a full success.
    EXPECT_EQ(StateKind(kStateNoText), RowStateKind::DoneWithoutText);
    // Loading, converting and writing failures share one kind; only the text tells them apart.
    EXPECT_EQ(StateKind(kStateLoadFailed), RowStateKind::Failed);
    EXPECT_EQ(StateKind(kStateConvertFailed), RowStateKind::Failed);
    EXPECT_EQ(StateKind(kStateWriteFailed), RowStateKind::Failed);
    // Skipped and cancelled rows count as stopped, not failed.
    EXPECT_EQ(StateKind(kStateSkipped), RowStateKind::Stopped);
    EXPECT_EQ(StateKind(kStateCancelled), RowStateKind::Stopped);
}

} // namespace
} // namespace pagrim
