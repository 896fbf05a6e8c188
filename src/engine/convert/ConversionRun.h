#pragma once

#include "model/ConvertSettings.h"
#include "model/PageLayout.h"

#include <functional>
#include <optional>
#include <string>

namespace pagrim {

class Clock;
class ImageFile;
class PageSizeCatalog;
class RunFrontEnd;

// Texts of the "State" column and of the run's questions.
inline constexpr const char* kStateSucceeded = "succeeded";
inline constexpr const char* kStateLoadFailed = "Load file failed";
// A frame of the file was read but could not be made into a page.
inline constexpr const char* kStateConvertFailed = "Convert failed";
// The run failed while this row's output was being written; the output is not there.
inline constexpr const char* kStateWriteFailed = "Write failed";
// One PDF per image: an output of this row was not written because of a No or a failed delete.
inline constexpr const char* kStateSkipped = "Skipped";
// Every page of the row was made, but the text of at least one could not be recognised: those
// pages have no text layer.
inline constexpr const char* kStateNoText = "Converted without text";
// The run was cancelled before this row's output was complete.
inline constexpr const char* kStateCancelled = "Cancelled";
// A merge in which no frame became a page writes no file.
inline constexpr const char* kMessageNoPage =
    "No PDF was written: none of the images could be made into a page.";
// Heads the list of frames that did not become pages.
inline constexpr const char* kMessageFramesFailed = "These images could not be made into pages:";
// Closing message: pages turned upright, "Turned upright: 3 pages", then the pages.
inline constexpr const char* kMessageTurnedUpright = "Turned upright:";
// Closing message: pages written without their text layer, with the reason for each.
inline constexpr const char* kMessagePagesWithoutText = "These pages were written without their text:";
// Closing message, compact mode: pages that could not be split into layers and were written as
// the default mode writes them, with the reason for each.
inline constexpr const char* kMessageNotCompact =
    "These pages could not be made compact and were written as quality 99 JPEG:";
// Cancel was pressed after the output had taken its name: it stays, and the run says so.
inline constexpr const char* kMessageCompletedBeforeCancel =
    "The run completed before the cancel: %s was written.";
// "Yes" to open the result, and nothing could open it.
inline constexpr const char* kMessageCannotOpen = "No application could open %s.";
inline constexpr const char* kQuestionOpenFile = "Open the output file.";
inline constexpr const char* kQuestionOpenFolder = "Open the output folder.";

// What a run updates while it works: the image being converted and the number its next page
// gets (the stamp fields show both).
struct ConvertRunState {
    std::string currentFileName; // name part of the image being converted
    int pageNumber = 1;
};

// The page size chosen in the window: its entry name (blanks included) and the size shown there,
// used when a fresh catalogue no longer holds the name.
struct PageSizeChoice {
    std::string name;
    double widthMm = 0;
    double heightMm = 0;
};

struct RunOptions {
    // Required when settings.pageSizeIndex >= 1.
    std::optional<PageSizeChoice> pageSize;
    // Null: the system clock.
    const Clock* clock = nullptr;
    // Where the run's private folder is made; empty: $TMPDIR, else /tmp.
    std::string tempParent;
    // Looks a name up in a fresh catalogue; null: PageSizeCatalog.
    std::function<bool(const std::string& name, double& widthMm, double& heightMm)> lookupPageSize;
    // Threads that prepare the image streams of the coming frames; 0: one per core, at most 4.
    int prepareThreads = 0;
};

// Makes catalogue entry `entryIndex` the run's named page size: the settings' index and label
// (its display text) and the choice the run looks up again in a fresh catalogue. Out of range:
// no named size (the image's own size).
void ChoosePageSize(const PageSizeCatalog& catalog, int entryIndex, ConvertSettings& settings,
                    RunOptions& options);

// What happened, for front ends that report a status (the command line's exit code).
struct RunSummary {
    int loaded = 0;        // rows whose file was read
    int failed = 0;        // rows that said "Load file failed"
    int convertFailed = 0; // frames read that did not become pages
    int pages = 0;         // pages in the files written
    int written = 0;       // PDF files written
    int skipped = 0;       // outputs not written because of a No or a failed delete
    int withoutText = 0;   // pages written without text because recognition failed
    int turned = 0;        // pages written turned upright
    bool declined = false; // a merge ended at the overwrite question
    bool empty = false;    // a merge had no page and wrote no file
    bool aborted = false;  // a failure or refused settings ended the run
    bool cancelled = false;
    // Cancel was pressed only after the output was complete and in place: it is kept.
    bool completedBeforeCancel = false;
    std::string error;     // what ended an aborted run
};

// The resolution text recognition is told, in pixels per inch, for a frame whose file states
// `stated` (upright): on pages of the image's physical size, the resolution the page uses;
// otherwise the dpi setting, unless it is the default 72 (one pixel a point, which says nothing
// about how the image was scanned) and the file states a plausible resolution of its own.
// Tesseract takes one number: the vertical resolution, which sets the text's height.
int RecognitionResolution(const ConvertSettings& settings, const Resolution& stated);

// Refusal of turning pages upright without Tesseract's orientation data.
inline constexpr const char* kMessageNoOrientationData =
    "Turning pages upright needs Tesseract's orientation data: install tesseract-ocr-osd.";

// Empty when the settings leave room for pages and images; otherwise the message that refuses them.
std::string CheckSettings(const ConvertSettings& settings, const std::optional<PageBox>& namedBox);

RunSummary ConvertMerged(ConvertSettings& settings, ConvertRunState& runState,
                         RunFrontEnd& frontEnd, const RunOptions& options = {});
RunSummary ConvertPerImage(ConvertSettings& settings, ConvertRunState& runState,
                           RunFrontEnd& frontEnd, const RunOptions& options = {});

// The folder of a one-PDF-per-image run: the typed text, with a "/" added when it has none.
std::string OutputFolder(const std::string& outputPath);

// Runs ConvertMerged or ConvertPerImage by settings.outputType.
RunSummary RunConversion(ConvertSettings& settings, ConvertRunState& runState,
                         RunFrontEnd& frontEnd, const RunOptions& options = {});

// Text after the last "/" (the whole path when there is none).
std::string NamePart(const std::string& path);
// Name part cut before its last "." (the whole name part when there is none).
std::string BaseName(const std::string& path);

} // namespace pagrim
