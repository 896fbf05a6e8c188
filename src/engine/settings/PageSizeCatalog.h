#pragma once

#include <string>
#include <vector>

namespace pagrim {

// One named page size; lengths in millimetres.
struct PageSizeEntry {
    std::string name;
    std::string description;
    std::string alias; // kept through the file, used nowhere else
    double widthMm = 0;
    double heightMm = 0;

    // name, two blanks, description
    std::string GetDisplayText() const;
};

// The named page sizes, read from "PageSize.txt" (seeded with the built-in table when the file
// is missing or yields no entry). Entries keep file order; duplicate and empty names are allowed.
class PageSizeCatalog {
public:
    // Reads the file at the platform location (see DefaultFilePath).
    PageSizeCatalog();
    // For tests and tools: a catalogue on an explicit file path.
    explicit PageSizeCatalog(std::string filePath);
    // Writes the file only when it was missing or yielded no entry at construction and still
    // does; an existing file is never rewritten, so edits made while the program ran survive.
    ~PageSizeCatalog();

    int GetCount() const;
    PageSizeEntry GetEntry(int index) const;
    // Index of the first entry whose whole name equals `name` ignoring ASCII letter case; -1
    // when none does.
    int Find(const std::string& name) const;
    // The size of that entry; the outputs stay untouched when there is none.
    bool Lookup(std::string name, double& widthMm, double& heightMm) const;
    // Replaces the entries by the file's lines; leaves them alone when the file cannot be opened.
    void Load();
    // Writes every entry, creating the file's folder when needed; silent when it cannot.
    void Save() const;
    std::string GetFilePath() const;

    // The 26 sizes every catalogue starts from.
    static const std::vector<PageSizeEntry>& BuiltIn();

    // Where "PageSize.txt" lives for an executable at `executablePath`: beside it when the file
    // exists there or its folder is writable, else $XDG_CONFIG_HOME/pagrim/ (an unset, empty or
    // relative value means ~/.config). Empty when neither can be formed. An executable in the
    // folder the build installs programs to (/usr/bin for the package) always uses the config
    // folder: that folder is the system's, even for root who may write to it.
    static std::string DefaultFilePath(const std::string& executablePath);

private:
    void LoadOrSeed();

    std::string m_filePath;
    std::vector<PageSizeEntry> m_entries;
    bool m_seedFile = false; // the file was missing or yielded no entry when constructed
};

} // namespace pagrim
