/*
 * Flattens the command line's inputs into one list of paths, keeping their order, and reports on
 * `err` what was left out along the way.
 */
#include "FolderInputs.h"

#include "convert/FolderImages.h"

#include <sys/stat.h>

namespace pagrim {

namespace {

bool IsFolder(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder. A path it cannot
    // examine does not, and stays in the list.
    struct stat st {};
    return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

FolderInputs ExpandFolderInputs(const std::vector<std::string>& inputs, bool recursive, bool quiet,
                                std::FILE* err)
{
    FolderInputs out;
    for (const std::string& input : inputs) {
        if (!IsFolder(input)) {
            out.inputs.push_back(input);
            continue;
        }
        FolderImages found = ListFolderImages(input, recursive);
        out.inputs.insert(out.inputs.end(), found.files.begin(), found.files.end());
        const std::string skipped = SkippedFilesNote(input, found.skipped);
        if (!quiet && !skipped.empty())
            std::fprintf(err, "%s\n", skipped.c_str());
        for (const FolderImages::Problem& p : found.unreadable)
            std::fprintf(err, "%s\n", UnreadableFolderNote(p).c_str());
        // Sticky: a later readable folder must not clear it.
        out.unreadable = out.unreadable || !found.unreadable.empty();
    }
    return out;
}

} // namespace pagrim
