/*
 * Keeps a list of named page sizes, taken from a comma-separated text file or, when that gives no
 * entry, from a built-in table. The constructors settle the path and call LoadOrSeed, which fills
 * m_entries and notes in m_seedFile whether the destructor may create the file. Find and Lookup
 * search the list in order, while Load and Save carry it from and to the file. ReadEntries does
 * all the reading, and its three-way result keeps the destructor from replacing a file that exists
 * but cannot be opened.
 */
#include "settings/PageSizeCatalog.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace pagrim {

namespace {

constexpr const char* kFileName = "PageSize.txt";

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Read means that the file was opened, even if it held no line; Unreadable also covers an empty
// path.
enum class ReadResult { Missing, Unreadable, Read };

bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading blanks, then the longest leading decimal number; 0 when there is none. Never depends
// on the process locale, and never yields infinity or NaN.
double ParseLength(const std::string& text)
{
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end && IsCSpace(*p))
        ++p;
    bool negative = false;
    // The sign is taken here because std::from_chars accepts a minus but no plus.
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Also turns away "inf", "nan" and a second sign as in "+-5", some of which std::from_chars
    // would accept.
    if (p == end || !((*p >= '0' && *p <= '9') || *p == '.'))
        return 0;
    double value = 0;
    // Parsing stops at the first character that does not belong to the number: "210mm" gives 210.
    // A value out of range, such as "1e999", comes back as an error and counts as 0.
    const auto [next, ec] = std::from_chars(p, end, value, std::chars_format::general);
    if (ec != std::errc() || !std::isfinite(value))
        return 0;
    return negative ? -value : value;
}

std::string FormatLength(double value)
{
    // "%f" of the classic locale: a point and six decimals.
    char buf[512];
    // The longest double takes 317 characters in this form (sign, 309 digits, point, six
    // decimals), so the buffer holds any finite value. 209.903 becomes "209.903000".
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(buf, end) : std::string("0.000000");
}

// One line (or one piece of a long line) of the file: up to five comma-separated fields. When
// a comma is missing, the rest of the line is the field being read (a line of one word is a
// name); the two lengths count only when both are there, and are 0 otherwise.
PageSizeEntry ParseLine(std::string line)
{
    if (const std::size_t lf = line.find('\n'); lf != std::string::npos)
        line.erase(lf, 1);
    PageSizeEntry entry;
    // Each pass moves the text before the first comma into a field and cuts it off together with
    // the comma. "Card,85 x 54" ends in the second pass with the name "Card", the description "85
    // x 54", an empty alias and both lengths 0.
    for (std::string* text : {&entry.name, &entry.description, &entry.alias}) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos) {
            *text = line;
            return entry;
        }
        *text = line.substr(0, comma);
        line.erase(0, comma + 1);
    }
    // What is left is the two lengths, such as "209.903,297.039". Text after a third comma is
    // ignored, since the height's number ends there.
    const std::size_t comma = line.find(',');
    if (comma != std::string::npos) {
        entry.widthMm = ParseLength(line.substr(0, comma));
        entry.heightMm = ParseLength(line.substr(comma + 1));
    }
    return entry;
}

ReadResult ReadEntries(const std::string& path, std::vector<PageSizeEntry>& entries)
{
    if (path.empty())
        return ReadResult::Unreadable;
    File file(std::fopen(path.c_str(), "r"));
    // errno has to be read before another library call can change it. ENOENT also stands for a
    // missing folder on the way, so a config folder not made yet counts as a missing file.
    if (!file)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    // Cleared only once the file is open, which is how Load keeps the old entries when it cannot
    // be opened.
    entries.clear();
    // Pieces of at most 1023 bytes, as the file format has always been read: a longer line
    // becomes several entries.
    char buf[1024];
    // A blank line still adds an entry, with an empty name, so a file holding just one blank line
    // is not seeded.
    while (std::fgets(buf, sizeof buf, file.get()))
        entries.push_back(ParseLine(buf));
    return ReadResult::Read;
}

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// An empty result has no slash in it, which sends DefaultFilePath straight on to the config
// folder.
std::string ExecutablePath()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

} // namespace

std::string PageSizeEntry::GetDisplayText() const { return name + "  " + description; }

PageSizeCatalog::PageSizeCatalog() : m_filePath(DefaultFilePath(ExecutablePath()))
{
    LoadOrSeed();
}

PageSizeCatalog::PageSizeCatalog(std::string filePath) : m_filePath(std::move(filePath))
{
    LoadOrSeed();
}

void PageSizeCatalog::LoadOrSeed()
{
    const ReadResult result = ReadEntries(m_filePath, m_entries);
    // An unreadable file is not seeded: it exists, and writing would replace it.
    m_seedFile = result == ReadResult::Missing || (result == ReadResult::Read && m_entries.empty());
    // Must come after m_seedFile is set, because that test looks for an empty list. An unreadable
    // file gets the built-in sizes too, but in memory only.
    if (m_entries.empty())
        m_entries = BuiltIn();
}

PageSizeCatalog::~PageSizeCatalog()
{
    if (!m_seedFile)
        return;
    // Another catalogue (a run's, or a second program) may have written the file meanwhile;
    // whatever holds an entry now is kept.
    std::vector<PageSizeEntry> current;
    // Read into a separate list, since ReadEntries would clear m_entries, the very entries Save is
    // about to write.
    const ReadResult now = ReadEntries(m_filePath, current);
    if (now == ReadResult::Missing || (now == ReadResult::Read && current.empty()))
        Save();
}

int PageSizeCatalog::GetCount() const { return static_cast<int>(m_entries.size()); }
// An index out of range, including the -1 that Find returns, throws std::out_of_range.
PageSizeEntry PageSizeCatalog::GetEntry(int index) const { return m_entries.at(index); }

int PageSizeCatalog::Find(const std::string& name) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (EqualsIgnoringAsciiCase(m_entries[i].name, name))
            return static_cast<int>(i);
    return -1;
}

// True means that the name was found, not that the size is usable: an entry whose line lacked the
// lengths gives 0 for both.
bool PageSizeCatalog::Lookup(std::string name, double& widthMm, double& heightMm) const
{
    const int index = Find(name);
    if (index < 0)
        return false;
    widthMm = m_entries[static_cast<std::size_t>(index)].widthMm;
    heightMm = m_entries[static_cast<std::size_t>(index)].heightMm;
    return true;
}

// Unlike LoadOrSeed, this has no fallback: a file without lines leaves the catalogue empty.
// m_seedFile keeps its value from construction.
void PageSizeCatalog::Load()
{
    ReadEntries(m_filePath, m_entries);
}

void PageSizeCatalog::Save() const
{
    if (m_filePath.empty())
        return;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(m_filePath).parent_path();
    // The error code only stops this from throwing; when the folder cannot be made, the fopen
    // below fails and Save returns.
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    File file(std::fopen(m_filePath.c_str(), "w"));
    if (!file)
        return;
    for (const PageSizeEntry& e : m_entries) {
        const std::string line = e.name + ',' + e.description + ',' + e.alias + ',' +
                                 FormatLength(e.widthMm) + ',' + FormatLength(e.heightMm) + '\n';
        if (std::fputs(line.c_str(), file.get()) == EOF)
            return;
    }
}

std::string PageSizeCatalog::GetFilePath() const { return m_filePath; }

std::string PageSizeCatalog::DefaultFilePath(const std::string& executablePath)
{
    const std::size_t slash = executablePath.rfind('/');
    // The folder is compared without its trailing slash, so PAGRIM_INSTALL_BINDIR has to be
    // written without one as well.
    if (slash != std::string::npos &&
        std::string_view(executablePath).substr(0, slash) != std::string_view(PAGRIM_INSTALL_BINDIR)) {
        const std::string folder = executablePath.substr(0, slash + 1);
        const std::string beside = folder + kFileName;
        // A file that already exists there wins even in a read-only folder; the write test matters
        // only where one would have to be created.
        if (access(beside.c_str(), F_OK) == 0 || access(folder.c_str(), W_OK) == 0)
            return beside;
    }
    // With neither variable absolute the path stays empty. ReadEntries then answers Unreadable and
    // Save does nothing, so the catalogue works from the built-in table without a file.
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        config = std::string(home) + "/.config";
    else
        return {};
    return config + "/pagrim/" + kFileName;
}

// Built on the first call and kept until the program ends, so the reference stays valid;
// LoadOrSeed copies it. Each size appears twice, as description text for GetDisplayText and as the
// numbers Lookup returns, and the two must be changed together.
const std::vector<PageSizeEntry>& PageSizeCatalog::BuiltIn()
{
    static const std::vector<PageSizeEntry> table = {
        {"11x17", "279.4 X 431.8(mm)", "11x17", 279.4, 431.8},
        {"A0", "839.611 X 1188.16(mm)", "a0", 839.611, 1188.16},
        {"A1", "594.078 X 839.611(mm)", "a1", 594.078, 839.611},
        {"A2", "419.806 X 594.078(mm)", "a2", 419.806, 594.078},
        {"A3", "297.039 X 419.806(mm)", "a3", 297.039, 419.806},
        {"A4", "209.903 X 297.039(mm)", "a4", 209.903, 297.039},
        {"A5", "148.519 X 209.903(mm)", "a5", 148.519, 209.903},
        {"A6", "104.775 X 148.519(mm)", "a6", 104.775, 148.519},
        {"archA", "228.6 X 304.8(mm)", "archA", 228.6, 304.8},
        {"archB", "304.8 X 457.2(mm)", "archB", 304.8, 457.2},
        {"archC", "457.2 X 609.6(mm)", "archC", 457.2, 609.6},
        {"archD", "609.6 X 914.4(mm)", "archD", 609.6, 914.4},
        {"archE", "914.4 X 1219.2(mm)", "archE", 914.4, 1219.2},
        {"B0", "1000.48 X 1413.93(mm)", "b0", 1000.48, 1413.93},
        {"B1", "706.967 X 1000.48(mm)", "b1", 706.967, 1000.48},
        {"B2", "500.239 X 706.967(mm)", "b2", 500.239, 706.967},
        {"B3", "353.483 X 500.239(mm)", "b3", 353.483, 500.239},
        {"B4", "250.119 X 353.483(mm)", "b4", 250.119, 353.483},
        {"B5", "176.742 X 250.119(mm)", "b5", 176.742, 250.119},
        {"flsa", "215.9 X 330.2(mm)", "flsa", 215.9, 330.2},
        {"flse", "215.9 X 330.2(mm)", "flse", 215.9, 330.2},
        {"halfletter", "139.7 X 215.9(mm)", "halfletter", 139.7, 215.9},
        {"ledger", "431.8 X 279.4(mm)", "ledger", 431.8, 279.4},
        {"legal", "215.9 X 355.6(mm)", "legal", 215.9, 355.6},
        {"letter", "215.9 X 279.4(mm)", "letter", 215.9, 279.4},
        {"note", "190.5 X 254.0(mm)", "note", 190.5, 254.0},
    };
    return table;
}

} // namespace pagrim
