#include "convert/FolderImages.h"

#include "image/ImageFile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace pagrim {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

unsigned char Fold(char c)
{
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// The run of digits at `pos`: how many leading zeros it has and where its number starts and
// ends; `pos` moves past it.
struct DigitRun {
    std::size_t zeros;
    std::size_t begin;
    std::size_t length;
};

DigitRun TakeDigits(const std::string& s, std::size_t& pos)
{
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] == '0')
        ++pos;
    const std::size_t begin = pos;
    while (pos < s.size() && IsDigit(s[pos]))
        ++pos;
    return {begin - start, begin, pos - begin};
}

// The natural comparison without its last tie-break: <0, 0 or >0. `zeros` is set by the first
// pair of equal numbers written with different leading zeros (-1: `a` has fewer).
int CompareNatural(const std::string& a, const std::string& b, int& zeros)
{
    zeros = 0;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const DigitRun x = TakeDigits(a, i);
            const DigitRun y = TakeDigits(b, j);
            // Without leading zeros the longer number is the larger.
            if (x.length != y.length)
                return x.length < y.length ? -1 : 1;
            const int c = a.compare(x.begin, x.length, b, y.begin, y.length);
            if (c != 0)
                return c < 0 ? -1 : 1;
            if (zeros == 0 && x.zeros != y.zeros)
                zeros = x.zeros < y.zeros ? -1 : 1;
            continue;
        }
        const unsigned char ca = Fold(a[i]);
        const unsigned char cb = Fold(b[j]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    return j < b.size() ? -1 : 0;
}

std::string WithSlash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

struct Entry {
    std::string name;
    bool folder;
    struct stat st; // a subfolder's, to know it again
};

class FolderWalk {
public:
    explicit FolderWalk(bool recursive) : m_recursive(recursive) {}

    // `path` is the folder as it is to be named in the results, ending in "/".
    void Walk(const std::string& path, const struct stat& st)
    {
        if (!m_visited.insert({st.st_dev, st.st_ino}).second)
            return; // read already: a loop of links, or a second link to it
        std::vector<Entry> entries;
        if (!ReadEntries(path, entries))
            return;
        for (const Entry& e : entries) {
            if (e.folder)
                Walk(path + e.name + "/", e.st);
            else
                m_result.files.push_back(path + e.name);
        }
    }

    FolderImages Take() { return std::move(m_result); }

    void Unreadable(const std::string& path, int error)
    {
        std::string shown = path;
        if (shown.size() > 1 && shown.back() == '/')
            shown.pop_back();
        m_result.unreadable.push_back({shown, std::strerror(error)});
    }

private:
    // The folder's entries, images and (when recursive) subfolders, in natural order; the rest
    // are counted. False when the folder cannot be read.
    bool ReadEntries(const std::string& path, std::vector<Entry>& entries)
    {
        DIR* dir = ::opendir(path.c_str());
        if (!dir) {
            Unreadable(path, errno);
            return false;
        }
        std::vector<std::pair<std::string, unsigned char>> names; // with the entry's type
        errno = 0;
        while (const dirent* d = ::readdir(dir)) {
            if (d->d_name[0] != '.') // hidden, and "." and ".."
                names.emplace_back(d->d_name, d->d_type);
            errno = 0;
        }
        const int readError = errno;
        ::closedir(dir);
        if (readError != 0) {
            Unreadable(path, readError);
            return false;
        }
        std::sort(names.begin(), names.end(),
                  [](const auto& a, const auto& b) { return NaturalLess(a.first, b.first); });
        for (auto& [name, type] : names)
            Classify(path, std::move(name), type, entries);
        return true;
    }

    void Classify(const std::string& path, std::string name, unsigned char type,
                  std::vector<Entry>& entries)
    {
        const std::string full = path + name;
        struct stat st {};
        if (::stat(full.c_str(), &st) != 0) {
            // A link to nothing, or a loop of links, is no image. A folder that cannot be
            // looked at (a path too long) is named; a file is listed, and the run names the
            // reason it cannot be read.
            const int error = errno;
            if (error == ENOENT || error == ELOOP)
                ++m_result.skipped;
            else if (type != DT_DIR)
                entries.push_back({std::move(name), false, {}});
            else if (m_recursive)
                Unreadable(full, error);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            if (m_recursive)
                entries.push_back({std::move(name), true, st});
            return;
        }
        if (SniffImageFile(full) == ImageSniff::NotImage)
            ++m_result.skipped;
        else
            entries.push_back({std::move(name), false, {}});
    }

    bool m_recursive;
    FolderImages m_result;
    std::set<std::pair<dev_t, ino_t>> m_visited;
};

} // namespace

bool NaturalLess(const std::string& a, const std::string& b)
{
    int zeros = 0;
    const int c = CompareNatural(a, b, zeros);
    if (c != 0)
        return c < 0;
    if (zeros != 0)
        return zeros < 0;
    return a < b;
}

FolderImages ListFolderImages(const std::string& folder, bool recursive)
{
    FolderWalk walk(recursive);
    const std::string path = WithSlash(folder);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        walk.Unreadable(path, errno);
    else
        walk.Walk(path, st);
    return walk.Take();
}

std::string SkippedFilesNote(const std::string& folder, int skipped)
{
    if (skipped <= 0)
        return {};
    return WithSlash(folder) + ": skipped " + std::to_string(skipped) +
           (skipped == 1 ? " file that is not an image" : " files that are not images") +
           " Pagrim reads";
}

std::string UnreadableFolderNote(const FolderImages::Problem& problem)
{
    return problem.folder + ": cannot read the folder: " + problem.reason;
}

} // namespace pagrim
