#pragma once

#include "convert/ConversionRun.h"
#include "model/ConvertSettings.h"

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace pagrim {

// Exit statuses of pagrim-convert.
enum ExitStatus : int {
    kExitOk = 0,          // every input converted
    kExitIncomplete = 1,  // an input failed to load, a folder could not be read, a frame did
                          // not become a page, an output was skipped, a page's text could not be
                          // recognised, or a merge had no page (and wrote no file)
    kExitUsage = 2,       // the command line was wrong, or names a recognition language that
                          // is not installed (or lists them when none is)
    kExitFailed = 3,      // the run failed: library or I/O failure (standard output that
                          // cannot take the PDF included), refused settings
    kExitInterrupted = 130, // cancelled by Ctrl-C (SIGINT)
    kExitTerminated = 143,  // cancelled by SIGTERM
};

struct CommandLineOptions {
    ConvertSettings settings;
    std::optional<PageSizeChoice> pageSize;
    std::vector<std::string> inputs; // images and folders; "-": standard input
    bool recursive = false;          // a folder's subfolders too
    bool overwrite = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    bool listPageSizes = false;
    bool listOcrLanguages = false;
    std::string userPasswordFile;  // "-" reads standard input
    // --turn: an image as named and the clockwise quarter turns given to its pages (0 to 3).
    std::vector<std::pair<std::string, int>> turns;
    std::string ownerPasswordFile;
};

struct ParseResult {
    CommandLineOptions options;
    std::string error; // non-empty: a usage error, to be printed with a hint
};

// The quarter turns of each input, from --turn: an input takes the turn of the last --turn that
// names it, the same file written another way ("./a.jpg", "a.jpg") included. `unmatched` gets
// the first --turn file no input is (empty when every one is).
std::vector<int> InputQuarterTurns(const CommandLineOptions& options, std::string& unmatched);

// Parses the arguments after the program name. Reads no file and touches nothing.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

// The whole program: parse, run, report; returns the exit status.
int RunCommandLine(int argc, char** argv);

} // namespace pagrim
