#pragma once

#include <string>
#include <vector>

namespace pagrim {

struct PageSizeEntry {
    std::string name;
    std::string description;
    std::string alias;
    double widthMm = 0;
    double heightMm = 0;

    // name, two blanks, description
    std::string GetDisplayText() const;
};

// The named page sizes, read from "PageSize.txt" (seeded with the built-in table when the file
// is missing or yields no entry).
class PageSizeCatalog {
public:
    PageSizeCatalog();
    // For tests and tools: a catalogue on an explicit file path.
    explicit PageSizeCatalog(std::string filePath);
    ~PageSizeCatalog();

    int GetCount() const;
    PageSizeEntry GetEntry(int index) const;
    bool Lookup(std::string name, double& widthMm, double& heightMm) const;
    void Load();
    void Save() const;
    std::string GetFilePath() const;

    // The 26 sizes every catalogue starts from.
    static const std::vector<PageSizeEntry>& BuiltIn();

private:
    std::string m_filePath;
    std::vector<PageSizeEntry> m_entries;
};

} // namespace pagrim
