#pragma once

#include "convert/ConvertSettings.h"
#include "convert/PageLayout.h"

#include <functional>
#include <optional>
#include <string>

namespace pagrim {

class Clock;
class ImageFile;
class RunFrontEnd;

// Texts of the "State" column and of the run's questions.
inline constexpr const char* kStateSucceeded = "succeeded";
inline constexpr const char* kStateLoadFailed = "Load file failed";
inline constexpr const char* kQuestionOpenFile = "Open the output file.";
inline constexpr const char* kQuestionOpenFolder = "Open the output folder.";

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
    // Threads that prepare the temporary JPEGs of the coming frames; 0: one per core.
    int prepareThreads = 0;
};

// What happened, for front ends that report a status (the command line's exit code).
struct RunSummary {
    int loaded = 0;        // rows that said "succeeded"
    int failed = 0;        // rows that said "Load file failed"
    int pages = 0;         // pages written
    int skipped = 0;       // outputs not written because of a No or a failed delete
    bool declined = false; // a merge ended at the overwrite question
    bool aborted = false;  // a failure or refused settings ended the run
    bool cancelled = false;
    std::string error;     // what ended an aborted run
};

// Empty when the settings leave room for pages and images; otherwise the message that refuses them.
std::string CheckSettings(const ConvertSettings& settings, const std::optional<PageBox>& namedBox);

RunSummary ConvertMerged(ConvertSettings& settings, ConvertRunState& runState,
                         RunFrontEnd& frontEnd, const RunOptions& options = {});
RunSummary ConvertPerImage(ConvertSettings& settings, ConvertRunState& runState,
                           RunFrontEnd& frontEnd, const RunOptions& options = {});

// Runs ConvertMerged or ConvertPerImage by settings.outputType.
RunSummary RunConversion(ConvertSettings& settings, ConvertRunState& runState,
                         RunFrontEnd& frontEnd, const RunOptions& options = {});

// Text after the last "/" (the whole path when there is none).
std::string NamePart(const std::string& path);
// Name part cut before its last "." (the whole name part when there is none).
std::string BaseName(const std::string& path);

} // namespace pagrim
