#pragma once

#include "model/ConvertSettings.h"

#include <string>
#include <vector>

namespace pagrim {

// The Options dialog's tabs, in their order (the dialog's tab indexes).
enum class OptionsTab : int { PdfInfo = 0, Encrypt = 1, PageSetting = 2, Watermark = 3, TextRecognition = 4 };

// One option that changes the output and is on: how the main window names it, and the tab of
// the Options dialog where it is set.
struct ActiveOption {
    std::string text;
    OptionsTab tab = OptionsTab::PdfInfo;
};

// The options that are on, in the order the window's options line shows them (one table in
// WindowSummaries.cpp; a new setting that changes the output adds its row there). Default
// settings give none.
std::vector<ActiveOption> ActiveOptions(const ConvertSettings& settings);

// The parts joined as the line shows them: "Encrypted (AES-256) · Searchable text (eng) · Footer".
// Empty when nothing is on.
std::string OptionsLineText(const std::vector<ActiveOption>& options);

// What is known of the rows' page counts while they are being counted.
struct PageTally {
    int files = 0;      // rows in the list
    int pages = 0;      // pages of the rows counted so far
    int counting = 0;   // rows whose count is not known yet
    int unreadable = 0; // rows whose file cannot be read: they make no page
};

// "12 files · 31 pages"; while counting "12 files · counting pages", then "12 files · 28 pages
// so far · 3 being counted"; unreadable files are named: "12 files · 29 pages · 1 unreadable".
// Empty for an empty list.
std::string PageTallyText(const PageTally& tally);

// A row's page count beside its name: "1 page", "3 pages"; empty when it is not known.
std::string PageCountText(int pages);

// What a State cell says, by kind, for the icon beside it.
enum class RowStateKind { None, Done, DoneWithoutText, Failed, Stopped };
RowStateKind StateKind(const std::string& stateText);

} // namespace pagrim
