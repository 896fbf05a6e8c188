#pragma once

#include <string>
#include <vector>

namespace pagrim {

// Natural name order, as people number files: "img2" before "img10".
//  - Names are compared in runs: a run of digits against a run of digits by the number it
//    writes (any length, leading zeros aside), anything else character by character with the
//    ASCII letters folded to one case ("Scan" and "scan" sort together; other UTF-8 bytes as
//    they are).
//  - Names still equal then go by their leading zeros, fewer first ("img1" before "img01"
//    before "img001"), and last by their bytes, so capitals come first ("IMG.jpg" before
//    "img.jpg") and only the same name is equal: the order is total and never depends on the
//    order the folder listed its files in.
bool NaturalLess(const std::string& a, const std::string& b);

// The image files of a folder named on the command line or dropped on the window.
struct FolderImages {
    struct Problem {
        std::string folder; // as it would be named in a path: the named folder + "/" + subfolders
        std::string reason; // the system's, e.g. "Permission denied"
    };
    // In natural order of their names, one folder level at a time: a subfolder's images come
    // where the subfolder's name sorts among the files. Each is the folder as named, a "/" and
    // the path inside it.
    std::vector<std::string> files;
    // Files that are not images the program reads (by their first bytes, never by their name),
    // and anything else that is not a file (pipes, devices, links to nothing).
    int skipped = 0;
    // Folders that could not be read; their images, if any, are missing from `files`.
    std::vector<Problem> unreadable;
};

// Lists the images of `folder`; with `recursive` those of its subfolders too. Names starting
// with "." (hidden files and folders) are passed over without counting them. Links are
// followed; a folder reached a second time (a link to a folder above it, or two links to one
// folder) is not read again, so a loop of links ends. A file that cannot be opened is listed,
// so the run says why it cannot be read.
FolderImages ListFolderImages(const std::string& folder, bool recursive);

// "photos/: skipped 3 files that are not images Pagrim reads"; empty when nothing was skipped.
std::string SkippedFilesNote(const std::string& folder, int skipped);
// "photos/private: cannot read the folder: Permission denied"
std::string UnreadableFolderNote(const FolderImages::Problem& problem);

} // namespace pagrim
