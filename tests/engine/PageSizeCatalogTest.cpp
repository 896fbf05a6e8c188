/*
 * Checks the catalogue of named page sizes against real files in temporary folders: what it holds
 * without a file, how it parses rows, how it finds a name, and which path it picks. A catalogue
 * reads its file when constructed, falls back to the built-in table if there is nothing to read,
 * and may seed the file when destroyed. Tests of seeding therefore close the catalogue in an inner
 * scope before they read the file back. Save, in contrast, writes at once. The path tests change
 * environment variables through ScopedEnv, which puts them back.
 */
#include "settings/PageSizeCatalog.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <iostream>
#include <cstdlib>
#include <locale>
#include <optional>
#include <sstream>

namespace pagrim {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// getline drops the line feeds, and a final one opens no extra element, so the size is the number
// of rows in the file.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is copied before the change, because the text behind getenv's pointer may not
    // survive setenv. A null value unsets the variable for the object's life.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    // Without a value the variable was unset, which is not the same as set to an empty text; the
    // destructor needs the difference to restore the former state.
    std::optional<std::string> m_old;
};

// ---- The file a catalogue seeds and what it shows -------------------------------------------

TEST(PageSizeCatalog, WithoutFileShowsTheBuiltInTableAndSeedsTheFile)
{
    TempDir dir;
    const std::string path = dir.file("PageSize.txt");
    {
        // The inner scope ends the catalogue's life, and so triggers the seeding, before the file
        // is read below.
        PageSizeCatalog catalog(path);
        ASSERT_EQ(catalog.GetCount(), 26);
        // Name, two blanks, description. The lengths seen here belong to the description text and
        // are not formatted from the numbers.
        EXPECT_EQ(catalog.GetEntry(0).GetDisplayText(), "11x17  279.4 X 431.8(mm)");
        EXPECT_EQ(catalog.GetEntry(5).GetDisplayText(), "A4  209.903 X 297.039(mm)");
        EXPECT_EQ(catalog.GetEntry(25).GetDisplayText(), "note  190.5 X 254.0(mm)");
        EXPECT_FALSE(test::FileExists(path)) << "the table is written by the destructor only";
    }
    const std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 26u);
    // The order is name, description, alias, width, height. Both lengths get six decimals, however
    // many the description shows.
    EXPECT_EQ(lines[0], "11x17,279.4 X 431.8(mm),11x17,279.400000,431.800000");
    EXPECT_EQ(lines[5], "A4,209.903 X 297.039(mm),a4,209.903000,297.039000");
    EXPECT_EQ(lines[13], "B0,1000.48 X 1413.93(mm),b0,1000.480000,1413.930000");
    EXPECT_EQ(lines[22], "ledger,431.8 X 279.4(mm),ledger,431.800000,279.400000");
    EXPECT_EQ(lines[25], "note,190.5 X 254.0(mm),note,190.500000,254.000000");
}

TEST(PageSizeCatalog, BuiltInSizesAreTheCatalogueValuesNotIso)
{
    const std::vector<PageSizeEntry>& t = PageSizeCatalog::BuiltIn();
    ASSERT_EQ(t.size(), 26u);
    EXPECT_EQ(t[5].name, "A4");
    EXPECT_EQ(t[5].alias, "a4");
    // Compared exactly: ISO A4 is 210 × 297 mm, and a table rounded to that would slip through a
    // loose tolerance.
    EXPECT_EQ(t[5].widthMm, 209.903);
    EXPECT_EQ(t[5].heightMm, 297.039);
    EXPECT_EQ(t[1].widthMm, 839.611);
    EXPECT_EQ(t[1].heightMm, 1188.16);
    EXPECT_GT(t[22].widthMm, t[22].heightMm) << "ledger is wider than tall";
    // Neighbouring entries may share one size, so a size does not identify an entry.
    EXPECT_EQ(t[19].widthMm, t[20].widthMm);
    EXPECT_EQ(t[19].heightMm, t[20].heightMm);
    EXPECT_EQ(t[8].alias, "archA");
}

TEST(PageSizeCatalog, EmptyFileIsSeededWithTheBuiltInTable)
{
    TempDir dir;
    const std::string path = dir.file("PageSize.txt");
    // A file without bytes counts like a missing one. A single line feed would be different: it
    // gives one blank entry.
    WriteFile(path, "");
    {
        PageSizeCatalog catalog(path);
        EXPECT_EQ(catalog.GetCount(), 26);
    }
    EXPECT_EQ(Lines(ReadFile(path)).size(), 26u);
}

TEST(PageSizeCatalog, ExistingFileIsNeverRewritten)
{
    TempDir dir;
    const std::string path = dir.file("PageSize.txt");
    WriteFile(path, "Card,card size,card,104.775,148.519\n");
    {
        PageSizeCatalog catalog(path);
        // The file replaces the built-in table rather than adding to it.
        ASSERT_EQ(catalog.GetCount(), 1);
        EXPECT_EQ(catalog.GetEntry(0).GetDisplayText(), "Card  card size");
        // An edit made while the program runs survives the catalogue's end.
        WriteFile(path, "Edited,while running,e,1,2\n");
    }
    EXPECT_EQ(ReadFile(path), "Edited,while running,e,1,2\n");
}

TEST(PageSizeCatalog, FileWrittenByAnotherCatalogueMeanwhileIsKept)
{
    TempDir dir;
    const std::string path = dir.file("PageSize.txt");
    {
        // No file exists yet, so this catalogue is due to seed one at the end of the scope. Its
        // destructor has to look at the file again at that point, or it would overwrite the row
        // written in between.
        PageSizeCatalog longLived(path);
        WriteFile(path, "Mine,written meanwhile,m,1,2\n");
    }
    EXPECT_EQ(ReadFile(path), "Mine,written meanwhile,m,1,2\n");
}

TEST(PageSizeCatalog, SaveWritesFiveFieldsWithSixDecimals)
{
    TempDir dir;
    const std::string path = dir.file("PageSize.txt");
    // Three rows: a full one, a lone word and a blank line. Missing texts are saved empty and
    // missing lengths as zero, and the blank line stays an entry.
    WriteFile(path, "Card,card size,card,104.775,148.519\nWord\n\n");
    PageSizeCatalog catalog(path);
    // Unlike the destructor, Save replaces a file that already has content.
    catalog.Save();
    EXPECT_EQ(ReadFile(path), "Card,card size,card,104.775000,148.519000\n"
                              "Word,,,0.000000,0.000000\n"
                              ",,,0.000000,0.000000\n");
}

TEST(PageSizeCatalog, SaveCreatesTheConfigFolderAndIsSilentWhenItCannotWrite)
{
    TempDir dir;
    // Neither folder level exists yet, so Save has to create both.
    const std::string nested = dir.file("config/pagrim/PageSize.txt");
    PageSizeCatalog(nested).Save();
    EXPECT_EQ(Lines(ReadFile(nested)).size(), 26u);

    WriteFile(dir.file("plainfile"), "x");
    PageSizeCatalog blocked(dir.file("plainfile/PageSize.txt"));
    EXPECT_EQ(blocked.GetCount(), 26);
    blocked.Save(); // a file where the folder should be: nothing happens, nothing throws

    // Without any path the built-in entries are still there, and Save has to return quietly.
    PageSizeCatalog nowhere{std::string()};
    EXPECT_EQ(nowhere.GetCount(), 26);
    nowhere.Save();
}

// ---- Reading the file ------------------------------------------------------------------------

struct ReadCase {
    const char* label;
    std::string content;
    // In file order. A missing text is empty; a missing or unreadable length is 0.
    std::vector<PageSizeEntry> expected;
};

class PageSizeFileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(PageSizeFileRead, GivesTheEntries)
{
    const ReadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("PageSize.txt");
    WriteFile(path, c.content);
    PageSizeCatalog catalog(path);
    // An ASSERT, because the loop below indexes the expected entries by the catalogue's count.
    ASSERT_EQ(catalog.GetCount(), static_cast<int>(c.expected.size()));
    for (int i = 0; i < catalog.GetCount(); ++i) {
        const PageSizeEntry e = catalog.GetEntry(i);
        const PageSizeEntry& x = c.expected[i];
        EXPECT_EQ(e.name, x.name) << "entry " << i;
        EXPECT_EQ(e.description, x.description) << "entry " << i;
        EXPECT_EQ(e.alias, x.alias) << "entry " << i;
        // Exact equality: parsing must give the same double as the compiler makes of the same
        // digits.
        EXPECT_EQ(e.widthMm, x.widthMm) << "entry " << i;
        EXPECT_EQ(e.heightMm, x.heightMm) << "entry " << i;
    }
}

// Longer than the 1023 bytes taken as one row. The first 1023 letters become the name of an entry
// of their own; the remaining 477 start the next entry, which gets the fields after the comma.
const std::string kLong(1500, 'x');

// Fields count by position. In "a,b,x,c,1,2" x becomes the alias, c a width of 0 and 1 the height,
// while 2 is dropped as a sixth field. A lone fourth field gives no width either. Lengths may have
// leading blanks, a sign, an exponent and trailing text, so a tab followed by -3e1x reads as -30,
// whereas names keep their blanks. 1e999 overflows a double and ends as 0.
INSTANTIATE_TEST_SUITE_P(
    Lines, PageSizeFileRead,
    testing::Values(
        ReadCase{"FiveFields", "Card,card size,card,104.775,148.519\n",
                 {{"Card", "card size", "card", 104.775, 148.519}}},
        ReadCase{"CrLfEndsLikeLf", "Card,card size,card,104.775,148.519\r\n",
                 {{"Card", "card size", "card", 104.775, 148.519}}},
        ReadCase{"NoFinalLineFeed", "a,b,c,1,2", {{"a", "b", "c", 1, 2}}},
        ReadCase{"OneWord", "Word\n", {{"Word", "", "", 0, 0}}},
        ReadCase{"BlankLine", "\n", {{"", "", "", 0, 0}}},
        ReadCase{"TwoFields", "a,b\n", {{"a", "b", "", 0, 0}}},
        ReadCase{"ThreeFields", "a,b,c\n", {{"a", "b", "c", 0, 0}}},
        ReadCase{"FourFieldsGiveNoLengths", "a,b,c,5\n", {{"a", "b", "c", 0, 0}}},
        ReadCase{"SixthFieldIgnored", "a,b,c,1.5,2.5,9\n", {{"a", "b", "c", 1.5, 2.5}}},
        ReadCase{"CommaInDescriptionShifts", "a,b,x,c,1,2\n", {{"a", "b", "x", 0, 1}}},
        ReadCase{"NotNumbers", "a,b,c,wide,tall\n", {{"a", "b", "c", 0, 0}}},
        ReadCase{"LeadingBlanksSignsAndTrailingText", "a,b,c,  +12.5mm,\t-3e1x\n",
                 {{"a", "b", "c", 12.5, -30}}},
        ReadCase{"InfinityIsNoNumber", "a,b,c,inf,1e999\n", {{"a", "b", "c", 0, 0}}},
        ReadCase{"BlanksKeptInTexts", " A4 , d ,x,1,2\n", {{" A4 ", " d ", "x", 1, 2}}},
        ReadCase{"DuplicatesKeptInOrder", "A,1,a,1,1\nA,2,a,2,2\n",
                 {{"A", "1", "a", 1, 1}, {"A", "2", "a", 2, 2}}},
        ReadCase{"LineLongerThan1023BytesSplits", kLong + ",d,a,1,2\n",
                 {{std::string(1023, 'x'), "", "", 0, 0},
                  {std::string(1500 - 1023, 'x'), "d", "a", 1, 2}}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.label); });

// ---- Lookup ----------------------------------------------------------------------------------

struct LookupCase {
    const char* label;
    const char* name;
    bool found;
    double widthMm, heightMm;
};

class PageSizeLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(PageSizeLookup, FindsTheFirstWholeNameIgnoringCase)
{
    const LookupCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("PageSize.txt");
    // Holds the hard cases: A4 twice with different sizes, a name containing a blank, and one that
    // starts with a non-ASCII letter.
    WriteFile(path, "A4,first,a4,209.903,297.039\nA4,second,a4,1,1\nCard,c,c,104.775,148.519\n"
                    "Two Words,d,t,5,6\nÉcu,d,e,7,8\n");
    PageSizeCatalog catalog(path);
    // Start values that no row contains: a failed lookup must leave both variables untouched,
    // which the cases expecting -1 check.
    double w = -1;
    double h = -1;
    EXPECT_EQ(catalog.Lookup(c.name, w, h), c.found);
    EXPECT_EQ(w, c.widthMm);
    EXPECT_EQ(h, c.heightMm);
}

// Case is ignored for ASCII letters only: a4 finds A4, and the first of its two rows wins, but écu
// does not find Écu. Blanks count, so a name with one too many misses, as does a mere prefix.
INSTANTIATE_TEST_SUITE_P(
    Names, PageSizeLookup,
    testing::Values(LookupCase{"Exact", "A4", true, 209.903, 297.039},
                    LookupCase{"LowerCase", "a4", true, 209.903, 297.039},
                    LookupCase{"MixedCase", "cARD", true, 104.775, 148.519},
                    LookupCase{"LeadingBlank", " A4", false, -1, -1},
                    LookupCase{"TrailingBlank", "A4 ", false, -1, -1},
                    LookupCase{"Prefix", "Car", false, -1, -1},
                    LookupCase{"FirstWordOfTwo", "Two", false, -1, -1},
                    LookupCase{"NameWithBlank", "two words", true, 5, 6},
                    LookupCase{"NonAsciiExact", "Écu", true, 7, 8},
                    LookupCase{"NonAsciiCaseDiffers", "écu", false, -1, -1},
                    LookupCase{"Unknown", "letter", false, -1, -1}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.label); });

// ---- Numbers do not follow the process locale ------------------------------------------------

TEST(PageSizeCatalog, CommaDecimalLocaleChangesNothing)
{
    // de_DE writes 1,5; the file keeps points either way.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied, because a later setlocale call may overwrite the text behind the pointer.
    const std::string saved = previous ? previous : "C";
    const bool haveCLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // Gives C++ streams a decimal comma even where de_DE.UTF-8 is not installed. The locale built
    // from it owns the facet and deletes it.
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    const std::locale savedGlobal =
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));

    TempDir dir;
    const std::string path = dir.file("PageSize.txt");
    WriteFile(path, "Card,card size,card,104.775,148.519\n");
    double w = 0;
    double h = 0;
    {
        // Reading, looking up and saving all run while the comma is active, so a parser or
        // formatter that follows the locale would show in the results.
        PageSizeCatalog catalog(path);
        EXPECT_TRUE(catalog.Lookup("card", w, h));
        catalog.Save();
    }
    // A second catalogue, without a file, covers the seeding path. Its destructor has to run
    // before the locales are put back.
    const std::string seeded = dir.file("seeded.txt");
    { PageSizeCatalog fresh(seeded); }

    // Installing a named C++ locale also sets the C locale, so the C one is restored last. Both
    // come before the expectations, which then compare and print under the usual locale.
    std::locale::global(savedGlobal);
    std::setlocale(LC_ALL, saved.c_str());
    if (!haveCLocale)
        std::cout << "[ note ] de_DE.UTF-8 missing: only the C++ global locale had a comma\n";
    EXPECT_EQ(w, 104.775);
    EXPECT_EQ(h, 148.519);
    EXPECT_EQ(ReadFile(path), "Card,card size,card,104.775000,148.519000\n");
    EXPECT_EQ(Lines(ReadFile(seeded))[0], "11x17,279.4 X 431.8(mm),11x17,279.400000,431.800000");
}

// ---- Where the file lives --------------------------------------------------------------------

TEST(PageSizeCatalogPath, BesideTheExecutableWhenTheFileIsThere)
{
    TempDir dir;
    WriteFile(dir.file("PageSize.txt"), "a,b,c,1,2\n");
    // The argument is the path of the executable, of which only the folder matters: no file called
    // pagrim exists there.
    EXPECT_EQ(PageSizeCatalog::DefaultFilePath(dir.file("pagrim")), dir.file("PageSize.txt"));
}

TEST(PageSizeCatalogPath, BesideTheExecutableWhenItsFolderIsWritable)
{
    TempDir dir;
    // With no size file yet, a writable folder is enough: the result is where the file would be
    // created.
    EXPECT_EQ(PageSizeCatalog::DefaultFilePath(dir.file("pagrim")), dir.file("PageSize.txt"));
}

TEST(PageSizeCatalogPath, InstalledProgramsUseTheConfigFolder)
{
    // Even for root, who may write to the folder programs are installed to.
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x/cfg");
    // A test for write access alone would accept this folder for root, so the install folder has
    // to be recognised by its path.
    EXPECT_EQ(PageSizeCatalog::DefaultFilePath(PAGRIM_INSTALL_BINDIR "/pagrim-convert"),
              "/x/cfg/pagrim/PageSize.txt");
}

struct ConfigCase {
    const char* label;
    const char* xdg;  // null: unset
    const char* home; // null: unset
    const char* expected;
};

class PageSizeCatalogConfigPath : public testing::TestWithParam<ConfigCase> {};

TEST_P(PageSizeCatalogConfigPath, UsesTheConfigFolderOtherwise)
{
    const ConfigCase& c = GetParam();
    // Both variables are fixed for the case and put back afterwards, so the result depends neither
    // on the caller's environment nor on the case before.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    // A folder that does not exist is neither holding the file nor writable, even for root.
    EXPECT_EQ(PageSizeCatalog::DefaultFilePath("/nonexistent-pagrim-dir/bin/pagrim"), c.expected);
}

// An absolute XDG_CONFIG_HOME wins over HOME. The relative cfg is passed over like an unset
// variable, and .config under HOME is used. With neither variable there is no path to give, and
// the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Env, PageSizeCatalogConfigPath,
    testing::Values(
        ConfigCase{"Xdg", "/x/cfg", "/home/u", "/x/cfg/pagrim/PageSize.txt"},
        ConfigCase{"XdgUnset", nullptr, "/home/u", "/home/u/.config/pagrim/PageSize.txt"},
        ConfigCase{"XdgEmpty", "", "/home/u", "/home/u/.config/pagrim/PageSize.txt"},
        ConfigCase{"XdgRelative", "cfg", "/home/u", "/home/u/.config/pagrim/PageSize.txt"},
        ConfigCase{"NoHomeNoXdg", nullptr, nullptr, ""}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.label); });

} // namespace
} // namespace pagrim
