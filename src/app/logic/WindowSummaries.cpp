/*
 * Turns settings, page counts and State texts into the short texts and kinds the main window
 * shows. ActiveOptions walks one table whose rows each test the settings and give a text or
 * nothing; OptionsLineText then joins the results in table order. The two page texts share one
 * helper for singular and plural, and StateKind maps a State text back to a kind. The functions
 * change no shared state, so they can be called in any order.
 */
#include "logic/WindowSummaries.h"

#include "convert/ConversionRun.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace pagrim {

namespace {

const char* const kSeparator = " \xC2\xB7 "; // a middle dot between blanks

// An empty text is blank too, since all_of holds for an empty range. Only these six ASCII
// characters count, so the locale has no effect and a UTF-8 no-break space is text.
bool IsBlankText(const std::string& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// The level is the index, so the names must stay in the order of the level numbers: 0 gives
// RC4-40, 3 gives AES-256. The range check keeps a value such as 4 or -1 from reading outside the
// array.
std::string EncryptionName(int level)
{
    static const char* const kNames[] = {"RC4-40", "RC4-128", "AES-128", "AES-256"};
    return level >= 0 && level < static_cast<int>(std::size(kNames)) ? kNames[level] : "unknown level";
}

using Namer = std::optional<std::string> (*)(const ConvertSettings&);

struct OptionRow {
    OptionsTab tab;
    Namer name; // the part's text when the option is on, nothing when it is off
};

// The options line, in its order. A stamp is on when its text is not blank, as the run draws it.
const OptionRow kOptionRows[] = {
    {OptionsTab::Encrypt,
     [](const ConvertSettings& s) -> std::optional<std::string> {
         if (s.encrypt != 1)
             return std::nullopt;
         return "Encrypted (" + EncryptionName(s.encryptLevel) + ")";
     }},
    {OptionsTab::TextRecognition,
     [](const ConvertSettings& s) -> std::optional<std::string> {
         if (s.ocr != 1)
             return std::nullopt;
         return "Searchable text (" + s.ocrLanguages + ")";
     }},
    {OptionsTab::TextRecognition,
     [](const ConvertSettings& s) -> std::optional<std::string> {
         return s.rotatePages == 1 ? std::optional<std::string>("Turn pages upright") : std::nullopt;
     }},
    {OptionsTab::TextRecognition,
     [](const ConvertSettings& s) -> std::optional<std::string> {
         return s.deskew == 1 ? std::optional<std::string>("Straighten pages") : std::nullopt;
     }},
    {OptionsTab::Watermark,
     [](const ConvertSettings& s) -> std::optional<std::string> {
         return IsBlankText(s.headerText) ? std::nullopt : std::optional<std::string>("Header");
     }},
    {OptionsTab::Watermark,
     [](const ConvertSettings& s) -> std::optional<std::string> {
         return IsBlankText(s.footerText) ? std::nullopt : std::optional<std::string>("Footer");
     }},
    {OptionsTab::Watermark,
     [](const ConvertSettings& s) -> std::optional<std::string> {
         return IsBlankText(s.watermarkText) ? std::nullopt : std::optional<std::string>("Watermark");
     }},
    {OptionsTab::PageSetting,
     [](const ConvertSettings& s) -> std::optional<std::string> {
         // One margin other than 0 is enough to name the part.
         const bool any = s.marginTopMm != 0 || s.marginBottomMm != 0 || s.marginLeftMm != 0 ||
                          s.marginRightMm != 0;
         return any ? std::optional<std::string>("Margins") : std::nullopt;
     }},
    {OptionsTab::PageSetting,
     [](const ConvertSettings& s) -> std::optional<std::string> {
         // Jpeg99 adds nothing to the line. With no default label, a compiler that checks enum
         // switches can warn when a new encoding has no case here.
         switch (EncodingOf(s)) {
         case ImageEncoding::Lossless:
             return std::optional<std::string>("Lossless");
         case ImageEncoding::Compact:
             return std::optional<std::string>("Compact");
         case ImageEncoding::Jpeg99:
             break;
         }
         return std::nullopt;
     }},
    {OptionsTab::PdfInfo,
     [](const ConvertSettings& s) -> std::optional<std::string> {
         // One filled field is enough; a field holding only blanks counts as empty.
         const bool any = !IsBlankText(s.title) || !IsBlankText(s.subject) || !IsBlankText(s.author) ||
                          !IsBlankText(s.keywords) || !IsBlankText(s.creator);
         return any ? std::optional<std::string>("Document info") : std::nullopt;
     }},
};

// Only exactly 1 takes the singular, so 0 gives "0 pages".
std::string Count(int n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::vector<ActiveOption> ActiveOptions(const ConvertSettings& settings)
{
    std::vector<ActiveOption> out;
    // The optional is test and value in one: an empty one skips the row, otherwise its text is
    // moved out, as it is not used again.
    for (const OptionRow& row : kOptionRows)
        if (std::optional<std::string> text = row.name(settings))
            out.push_back({std::move(*text), row.tab});
    return out;
}

std::string OptionsLineText(const std::vector<ActiveOption>& options)
{
    std::string line;
    // An empty line marks the first part, which gets no separator before it. This relies on the
    // parts having text.
    for (const ActiveOption& option : options)
        line += (line.empty() ? "" : kSeparator) + option.text;
    return line;
}

std::string PageTallyText(const PageTally& tally)
{
    if (tally.files <= 0)
        return {};
    std::string text = Count(tally.files, "file", "files") + kSeparator;
    // Rows are still being counted and no page is known yet, so a number would only show a
    // misleading 0. Once counting is 0, a total of 0 is real: 2 files, both unreadable, give "2
    // files", "0 pages" and "2 unreadable".
    if (tally.counting > 0 && tally.pages == 0) {
        text += "counting pages";
    } else if (tally.counting > 0) {
        text += Count(tally.pages, "page", "pages") + " so far" + kSeparator +
                std::to_string(tally.counting) + " being counted";
    } else {
        text += Count(tally.pages, "page", "pages");
    }
    if (tally.unreadable > 0)
        text += kSeparator + std::to_string(tally.unreadable) + " unreadable";
    return text;
}

std::string PageCountText(int pages)
{
    // Zero and negative counts both stand for a count that is not known.
    return pages > 0 ? Count(pages, "page", "pages") : std::string();
}

RowStateKind StateKind(const std::string& stateText)
{
    // Whole texts are compared, letter case included, so a cell gets its kind only when it was
    // filled from these same constants. Any other text ends as None.
    if (stateText == kStateSucceeded)
        return RowStateKind::Done;
    if (stateText == kStateNoText)
        return RowStateKind::DoneWithoutText;
    if (stateText == kStateLoadFailed || stateText == kStateConvertFailed || stateText == kStateWriteFailed)
        return RowStateKind::Failed;
    if (stateText == kStateSkipped || stateText == kStateCancelled)
        return RowStateKind::Stopped;
    return RowStateKind::None;
}

} // namespace pagrim
