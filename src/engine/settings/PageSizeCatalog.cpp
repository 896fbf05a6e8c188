#include "settings/PageSizeCatalog.h"

// First version: an empty catalogue. The file and the built-in table come with their change.

namespace pagrim {

std::string PageSizeEntry::GetDisplayText() const { return name + "  " + description; }

PageSizeCatalog::PageSizeCatalog() = default;
PageSizeCatalog::PageSizeCatalog(std::string filePath) : m_filePath(std::move(filePath)) {}
PageSizeCatalog::~PageSizeCatalog() = default;

int PageSizeCatalog::GetCount() const { return static_cast<int>(m_entries.size()); }
PageSizeEntry PageSizeCatalog::GetEntry(int index) const { return m_entries.at(index); }

bool PageSizeCatalog::Lookup(std::string name, double& widthMm, double& heightMm) const
{
    for (const PageSizeEntry& e : m_entries)
        if (e.name == name) {
            widthMm = e.widthMm;
            heightMm = e.heightMm;
            return true;
        }
    return false;
}

void PageSizeCatalog::Load() {}
void PageSizeCatalog::Save() const {}
std::string PageSizeCatalog::GetFilePath() const { return m_filePath; }

const std::vector<PageSizeEntry>& PageSizeCatalog::BuiltIn()
{
    static const std::vector<PageSizeEntry> table;
    return table;
}

} // namespace pagrim
