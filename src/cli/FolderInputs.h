#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace pagrim {

struct FolderInputs {
    std::vector<std::string> inputs;
    bool unreadable = false; // a folder could not be read: the run is incomplete
};

// The inputs with each folder among them replaced, in its place, by its images (with
// `recursive`, those of its subfolders too; see ListFolderImages). Notes go to `err`: a line
// per named folder that held other files ("photos/: skipped 3 files that are not images Pagrim
// reads"; not with `quiet`) and a line per folder that could not be read (always). "-" and
// everything that is not a folder stay as given.
FolderInputs ExpandFolderInputs(const std::vector<std::string>& inputs, bool recursive, bool quiet,
                                std::FILE* err);

} // namespace pagrim
