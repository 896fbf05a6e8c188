/*
 * Checks how ExpandStampFields turns the text of a stamp into what is printed, with one table of
 * cases run through a single parameterised test. Case builds an entry with a default time, page
 * and file name; WithTime and WithFile wrap it to change those. The table serves as the
 * description of the field syntax: paired tildes enclose a field and vanish, and keywords are
 * replaced inside fields alone.
 */
#include "pdf/StampFields.h"

#include <gtest/gtest.h>

namespace pagrim {
namespace {

// The defaults are 7 March 2024, 09:05:42, page 3 of scan.tif. One-digit month, day, hour and
// minute show which values are padded with a zero.
struct FieldCase {
    // Becomes part of the test's name, so it must be unique in the table and consist of letters,
    // digits and underscores.
    const char* label;
    std::string text;
    std::string expected;
    LocalTime now = {2024, 3, 7, 9, 5, 42, 60};
    int page = 3;
    std::string fileName = "scan.tif";
};

LocalTime At(int hour, int minute)
{
    return {2024, 3, 7, hour, minute, 0, 60};
}

class StampFields : public testing::TestWithParam<FieldCase> {};

TEST_P(StampFields, Expand)
{
    const FieldCase& c = GetParam();
    const StampContext stamp{c.fileName, c.page};
    // ExpandStampFields rewrites its argument in place and the parameter is const, so the test
    // works on a copy.
    std::string text = c.text;
    ExpandStampFields(text, stamp, c.now);
    EXPECT_EQ(text, c.expected);
}

// Sets the three members by name and leaves the others at their defaults.
FieldCase Case(const char* label, std::string text, std::string expected)
{
    FieldCase c;
    c.label = label;
    c.text = std::move(text);
    c.expected = std::move(expected);
    return c;
}

// Takes the case by value and returns the changed copy, so calls can be nested inside the table.
FieldCase WithTime(FieldCase c, LocalTime t)
{
    c.now = t;
    return c;
}

FieldCase WithFile(FieldCase c, std::string name, int page)
{
    c.fileName = std::move(name);
    c.page = page;
    return c;
}

// Tildes pair from left to right and a last one without a partner stays. In "~x~~y" the first two
// enclose x and the third is left, giving "x~y"; in "~year~ ~year" the second year stands outside
// a field and is kept as a word. The minute keyword is spelled "mintute", and "minute" is plain
// text. Keywords also match within words, so "~update~" gives "up07". Text put in for the file
// name is not expanded again. The marker "#$%#" becomes a line break inside and outside fields.
INSTANTIATE_TEST_SUITE_P(
    Fields, StampFields,
    testing::Values(
        Case("PlainTextUnchanged", "Draft copy, page 1", "Draft copy, page 1"),
        Case("Empty", "", ""),
        Case("FieldWithoutKeyword", "~Draft~", "Draft"),
        // The six ready-made fields of the options dialog, 7 March 2024 09:05, page 3.
        Case("InsertTime", "~hour : mintute~", "9 : 05"),
        Case("InsertDateCommas", "~month, date year~", "03, 07 2024"),
        Case("InsertDateIso", "~year-month-date~", "2024-03-07"),
        Case("InsertDateSlashes", "~month / date / year~", "03 / 07 / 2024"),
        Case("InsertFileName", "~filename~", "scan.tif"),
        Case("InsertPageNumber", " ~page NO~", " 3"),
        Case("KeywordsAreCaseSensitive", "~HOUR Year Page no~", "HOUR Year Page no"),
        Case("MinuteIsNotAKeyword", "~minute~", "minute"),
        Case("KeywordInsideAWord", "~update~", "up07"),
        Case("DotsBetween", "~date.month.year~", "07.03.2024"),
        WithTime(Case("AfternoonHour", "~hour:mintute~", "14:05"), At(14, 5)),
        WithTime(Case("MidnightHourAndMinute", "~hour:mintute~", "0:00"), At(0, 0)),
        Case("MorningHourNoLeadingZero", "~hour:mintute~", "9:05"),
        Case("EveryOccurrence", "~year year~", "2024 2024"),
        Case("TextAroundFields", "Page ~page NO~ of ~filename~.", "Page 3 of scan.tif."),
        Case("UnpairedTilde", "a~b", "a~b"),
        Case("UnpairedAfterField", "~x~~y", "x~y"),
        Case("UnpairedKeepsKeywordsVerbatim", "~year~ ~year", "2024 ~year"),
        Case("EmptyField", "Page~~1", "Page1"),
        Case("OnlyTwoTildes", "~~", ""),
        WithFile(Case("EmptyFileNameLeavesTheWord", "~filename~", "filename"), "", 3),
        WithFile(Case("FileNameIsNotSearchedAgain", "~filename~", "hour_year.jpg"),
                 "hour_year.jpg", 3),
        WithFile(Case("PageOneOfAPerImageRun", "Page ~page NO~", "Page 1"), "a.png", 1),
        WithFile(Case("BigPageNumber", "~page NO~", "1234"), "a.png", 1234),
        Case("LineBreakMarker", "one#$%#two", "one\r\ntwo"),
        Case("MarkerInsideAField", "~year#$%#month~", "2024\r\n03"),
        Case("MarkerTwice", "#$%##$%#", "\r\n\r\n"),
        Case("Utf8Untouched", "~Entwurf année~ ©", "Entwurf année ©")),
    [](const testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.label); });

} // namespace
} // namespace pagrim
