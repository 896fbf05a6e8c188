/*
 * Drives the converter window through the WindowOperations interface: it fills the controls, keeps
 * the input list, works out the output path and starts the conversion through a RunFunction handed
 * in. The rows live in the window, path in column 0 and state in column 1, and are read back from
 * there; settings, turns by path and the sort column are members. UpdateData carries the output
 * path and the scale value between controls and settings. OnInitDialog has to fill the combo boxes
 * first, since later handlers go by item index, and OnConvert gathers everything for one run.
 */
#include "logic/ConverterLogic.h"

#include "convert/FolderImages.h"
#include "logic/WindowRunFrontEnd.h"
#include "logic/WindowSummaries.h"
#include "ocr/OcrLanguages.h"
#include "pdf/EncryptPdfFile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

namespace pagrim {

namespace {

// The page-size choice: these two items, then the catalogue's entries from kFirstNamedItem on.
const char* const kUseImageSize = "Use image size";
const char* const kUseImageResolution = "Use image size and resolution";
constexpr int kImageResolutionItem = 1;
// Page-size item 2 is catalogue entry 0. OnInitDialog must add exactly two items before the
// catalogue's, or OnConvert would pick the wrong entry.
constexpr int kFirstNamedItem = 2;
// The place in this array is the item's index, which the handlers compare with ScaleMode values,
// so the order has to follow that enum.
const char* const kScaleItems[] = {"Scale image to fit page size", "Do not scale image",
                                   "Scale image"};
// Same rule as above, with OutputType: item order and enum values must agree.
const char* const kOutputTypeItems[] = {"Merge into single PDF",
                                        "Create individual PDF per image"};

const char* const kNotANumber = "Please enter a number.";
// The limits are written out in the text, while UpdateData tests kScaleValueMin and
// kScaleValueMax; a change to those needs a change here.
const char* const kOutOfRange = "Please enter a number between 0.00001 and 9999999.";

const char* const kFolderTitle = "Select a folder you want convert to:";
// A bare name without a folder, offered when neither the output box nor a listed file gives one;
// also appended to a folder when the list is empty.
const char* const kEmptyListOutputName = "Karvo.pdf";

// Compares plain characters, so the process locale has no say and the bytes of a multi-byte UTF-8
// character are not taken for blanks.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string TrimRight(std::string text)
{
    while (!text.empty() && IsBlank(text.back()))
        text.pop_back();
    return text;
}

// ASCII only: UTF-8 bytes of other characters stay as they are.
std::string AsciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A path without a slash is returned whole, and one that ends in a slash gives an empty name.
std::string NameAfterLastSlash(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(const std::string& text, char c) { return !text.empty() && text.back() == c; }

// The error_code overload does not throw for a path that is missing or cannot be examined; such a
// path simply counts as no folder.
bool IsFolder(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// Joins notes with line breaks, without one at the start. An empty line is dropped, so callers can
// pass on a note that has nothing to say.
void AddNote(std::string& notes, const std::string& line)
{
    if (!line.empty())
        notes += (notes.empty() ? "" : "\n") + line;
}

// Ties the wait cursor to a scope, so that Begin is matched by End on each way out, exceptions
// included. Copying is deleted because a second object would end the cursor twice.
class WaitCursor {
public:
    explicit WaitCursor(WindowOperations& window) : m_window(window) { m_window.BeginWaitCursor(); }
    ~WaitCursor() { m_window.EndWaitCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    WindowOperations& m_window;
};

} // namespace

ConverterLogic::ConverterLogic(WindowOperations& window, RunFunction run,
                               std::unique_ptr<PageSizeCatalog> catalog)
    : m_window(window), m_run(std::move(run)), m_catalog(std::move(catalog))
{
    // A caller may pass no catalogue. From here on m_catalog is not null, which OnInitDialog and
    // OnConvert rely on when they dereference it.
    if (!m_catalog)
        m_catalog = std::make_unique<PageSizeCatalog>();
    // Text recognition starts in the desktop's language when its data is installed.
    m_settings.ocrLanguages = DefaultOcrLanguages(InstalledOcrLanguages());
    // RC4 is broken, and every reader in use opens AES-256.
    m_settings.encryptLevel = kEncryptAes256;
}

ConverterLogic::~ConverterLogic() = default;

void ConverterLogic::OnInitDialog()
{
    // Writes the starting settings into the edit boxes; it must come before any read, which would
    // replace the settings with whatever the boxes hold.
    UpdateData(false);

    m_window.AddComboItem(ControlId::PageSize, kUseImageSize);
    m_window.AddComboItem(ControlId::PageSize, kUseImageResolution);
    for (int i = 0; i < m_catalog->GetCount(); ++i)
        m_window.AddComboItem(ControlId::PageSize, m_catalog->GetEntry(i).GetDisplayText());
    for (const char* item : kScaleItems)
        m_window.AddComboItem(ControlId::ScaleMode, item);
    for (const char* item : kOutputTypeItems)
        m_window.AddComboItem(ControlId::OutputType, item);

    // The radio buttons follow the setting here; afterwards OnPortrait and OnLandscape change the
    // setting, and OnConvert does not ask the buttons.
    m_window.CheckButton(ControlId::Landscape, m_settings.landscape == 1);
    m_window.CheckButton(ControlId::Portrait, m_settings.landscape == 0);
    ShowOrientationPicture();

    m_window.SetCurSel(ControlId::ScaleMode, 0);
    m_window.SetCurSel(ControlId::OutputType, 0);
    m_window.SetCurSel(ControlId::PageSize, 0);

    // Matches the starting choices: no files yet, so nothing to convert, and page size item 0 is
    // image-sized, so orientation and scaling do not apply. OnPageSizeSelect enables the latter
    // once a named size is chosen.
    m_window.EnableControl(ControlId::Convert, false);
    m_window.EnableControl(ControlId::ScaleValue, false);
    m_window.EnableControl(ControlId::Landscape, false);
    m_window.EnableControl(ControlId::Portrait, false);
    m_window.EnableControl(ControlId::ScaleMode, false);
    UpdateListButtons();
}

// Accepts one number with blanks around it and an optional plus sign: " +2.5 " gives 2.5 and "1e3"
// gives 1000. `value` is written only on success. The range is not tested here but in UpdateData.
bool ConverterLogic::ParseScaleValue(const std::string& text, double& value)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    // from_chars does not accept a leading plus, though it does take a minus, so the plus is
    // stepped over by hand.
    if (begin < end && text[begin] == '+')
        ++begin;
    if (begin == end)
        return false;
    // from_chars reads the C locale's form whatever the process locale says.
    double parsed = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + begin, text.data() + end, parsed);
    // The whole text must be used up: "2,5" stops at the comma and "3 cm" at the blank, and both
    // are refused rather than read as 2 and 3.
    if (ec != std::errc() || ptr != text.data() + end)
        return false;
    value = parsed;
    return true;
}

// The result can be read back by ParseScaleValue, exponents included: 0.00001 shows as "1e-05".
std::string ConverterLogic::FormatScaleValue(double value)
{
    // Up to 15 significant digits, as printf's %.15g gives in the C locale: 1.0 shows as "1".
    std::array<char, 64> buffer{};
    const auto [ptr, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 15);
    return ec == std::errc() ? std::string(buffer.data(), ptr) : std::string();
}

// With `read` false it copies settings to the controls and cannot fail. With `read` true it copies
// the other way and returns false when the scale value is refused, after telling the user and
// moving the focus there.
bool ConverterLogic::UpdateData(bool read)
{
    if (!read) {
        m_window.SetEditText(ControlId::OutputPath, m_settings.outputPath);
        m_window.SetEditText(ControlId::ScaleValue, FormatScaleValue(m_settings.scaleValue));
        return true;
    }

    // Stored before the scale value is looked at, so the path is up to date even when false is
    // returned. OnAddFiles and OnOutputTypeChange ignore the result and count on this.
    m_settings.outputPath = m_window.GetEditText(ControlId::OutputPath);

    double value = 0;
    const char* failure = nullptr;
    if (!ParseScaleValue(m_window.GetEditText(ControlId::ScaleValue), value))
        failure = kNotANumber;
    else if (!(value >= kScaleValueMin && value <= kScaleValueMax)) // NaN fails here too
        failure = kOutOfRange;
    if (failure) {
        m_window.ShowMessage(failure);
        m_window.FocusControl(ControlId::ScaleValue);
        return false;
    }
    // Reached only with a valid number, so a refused entry leaves the last good scale value in the
    // settings.
    m_settings.scaleValue = value;
    return true;
}

bool ConverterLogic::OnOK() { return UpdateData(true); }

// Returns true when the window may close: at once with an empty list, otherwise as the user
// answers.
bool ConverterLogic::OnClose()
{
    const int rows = m_window.ListRowCount();
    if (rows == 0)
        return true;
    // A stray Escape then Enter keeps the list.
    return m_window.AskYesNo("Discard the list of " + std::to_string(rows) +
                                 (rows == 1 ? " file" : " files") + " and close?",
                             true);
}

// ---- input list ----

void ConverterLogic::OnAddFiles()
{
    // Brings outputPath up to date for the automatic name; a bad scale value is told and ignored.
    UpdateData(true);

    FileDialogRequest request;
    request.filters = OpenFileFilters();
    request.defaultSuffix = "jpg";

    std::vector<std::string> paths;
    if (!m_window.AskOpenFiles(request, paths))
        return;
    // A path already listed is skipped by AddInputFile, so choosing the same file twice gives one
    // row.
    for (const std::string& path : paths)
        AddInputFile(path);
    m_window.EnableControl(ControlId::Convert, true);
}

// Lower case and without dots, because HasReadableExtension lowers the file's ending before
// comparing and OpenFileFilters puts "*." in front. An entry added here reaches both.
const std::vector<std::string>& ConverterLogic::ReadableExtensions()
{
    static const std::vector<std::string> extensions = {
        "bmp", "dib", "jpg", "jpeg", "jpe", "jfif", "png", "gif", "tif", "tiff", "pcx",
        "ppm", "pgm", "pbm", "pnm", "pam", "tga", "jp2", "j2k", "j2c", "jpc", "jpf", "jpx",
        "webp", "heic", "heif", "hif", "avif", "avifs", "jxl"};
    return extensions;
}

std::vector<FileFilter> ConverterLogic::OpenFileFilters()
{
    FileFilter all{"All Images (", {}};
    for (const std::string& e : ReadableExtensions()) {
        // The still empty pattern list marks the first extension, so the label must be extended
        // before the pattern is pushed. The label grows as "*.bmp; *.dib; *.jpg".
        all.label += (all.patterns.empty() ? "*." : "; *.") + e;
        all.patterns.push_back("*." + e);
    }
    all.label += ")";
    return {
        all,
        {"Image Files (*.bmp; *.jpg; *.tif; *.png; *.jpeg; *.tiff;*.gif;*.pcx)",
         {"*.bmp", "*.pcx", "*.jpg", "*.jpeg", "*.tif", "*.tiff", "*.png", "*.gif"}},
        {"All Files (*.*)", {"*"}},
    };
}

// Looks only at what follows the last dot of the last path part: "/in/scan.old.PNG" passes as
// "png", while "/in.png/readme" has no dot in its name and fails.
bool ConverterLogic::HasReadableExtension(const std::string& path)
{
    const std::string name = NameAfterLastSlash(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string extension = AsciiLower(name.substr(dot + 1));
    const auto& all = ReadableExtensions();
    return std::find(all.begin(), all.end(), extension) != all.end();
}

void ConverterLogic::OnCommandLineFiles(const std::vector<std::string>& paths,
                                        const std::string& currentFolder)
{
    // Shared by all folders of this call, so the user gets one note at the end instead of one per
    // folder.
    std::string notes;
    for (std::string path : paths) {
        if (path.empty())
            continue;
        // Rows hold full paths, as the file dialog gives them; links and ".." are kept as named.
        if (path.front() != '/')
            path = currentFolder + (EndsWith(currentFolder, '/') ? "" : "/") +
                   (path.rfind("./", 0) == 0 ? path.substr(2) : path);
        std::error_code error;
        // Folders are tested first, since a folder may itself be named like an image, such as
        // "trip.jpg".
        if (IsFolder(path))
            AddFolder(path, notes);
        else if (HasReadableExtension(path) && std::filesystem::is_regular_file(path, error))
            AddInputFile(path);
    }
    if (!notes.empty())
        m_window.ShowNote(notes);
    if (m_window.ListRowCount() > 0)
        m_window.EnableControl(ControlId::Convert, true);
}

void ConverterLogic::AddFolder(const std::string& folder, std::string& notes)
{
    // A folder dropped on the window is taken whole, subfolders included: there is no finer
    // choice to make in a drop, and a folder left out would be missed without a word.
    const FolderImages found = ListFolderImages(folder, true);
    for (const std::string& file : found.files)
        AddInputFile(file);
    // The note names folders from the dropped one's name on: "photos/", "photos/private".
    std::string named = folder;
    // Trailing slashes go first, or the last part would be empty. A lone "/" is kept by the size
    // test.
    while (named.size() > 1 && named.back() == '/')
        named.pop_back();
    // Counts the characters in front of the folder's own name. For "/home/u/photos" it is 8, so
    // "/home/u/photos/private" is shown as "photos/private".
    const std::size_t parent = named.rfind('/') == std::string::npos ? 0 : named.rfind('/') + 1;
    AddNote(notes, SkippedFilesNote(named.substr(parent), found.skipped));
    for (FolderImages::Problem p : found.unreadable) {
        // `p` is a copy, so cutting it leaves `found` alone. The length test keeps a folder name
        // no longer than the cut part from ending up empty.
        if (p.folder.size() > parent)
            p.folder.erase(0, parent);
        AddNote(notes, UnreadableFolderNote(p));
    }
}

// Puts "PDF" in place of what follows the last dot: "/in/scan.jpg" gives "/in/scan.PDF".
std::string ConverterLogic::AutomaticOutputName(const std::string& imagePath)
{
    const std::size_t dot = imagePath.rfind('.');
    return (dot == std::string::npos ? std::string() : imagePath.substr(0, dot + 1)) + "PDF";
}

// Appends a row unless the path is listed already. It does not enable Convert; the callers do that
// once, after their whole batch.
void ConverterLogic::AddInputFile(const std::string& path)
{
    if (IsListed(path))
        return;
    const int n = m_window.ListRowCount();
    m_window.ListInsertRow(n, path);
    m_window.EnableControl(ControlId::RemoveAll, true); // a new row is not selected
    // Only the first file of an empty list names the output, only for a merge, and only while no
    // path is set, so a path the user has given is not overwritten. The test uses the settings,
    // not the edit box.
    if (n == 0 && m_settings.outputPath.empty() &&
        m_window.GetCurSel(ControlId::OutputType) == static_cast<int>(OutputType::MergeIntoOne)) {
        m_settings.outputPath = AutomaticOutputName(path);
        UpdateData(false);
    }
}

bool ConverterLogic::IsListed(const std::string& path)
{
    // File names are case-sensitive here: only the same text is the same file.
    const int count = m_window.ListRowCount();
    for (int row = 0; row < count; ++row)
        if (m_window.ListCellText(row, 0) == path)
            return true;
    return false;
}

// Deletes one row at a time and asks the window again after each, because a deletion shifts the
// rows below it.
void ConverterLogic::RemoveSelectedFiles()
{
    int lastDeleted = -1;
    while (m_window.ListSelectedCount() > 0) {
        // With rows 2 and 3 selected, deleting 2 moves the other to 2. A search after 2 finds
        // nothing, so the next one starts again from the top and finds it.
        int row = m_window.ListNextSelected(lastDeleted);
        if (row < 0)
            row = m_window.ListNextSelected(-1);
        if (row < 0)
            break; // the count said otherwise; never spin
        // Turns are kept by path, so the path must be read before its row goes. Otherwise the same
        // file added again later would come back turned.
        m_turns.erase(m_window.ListCellText(row, 0));
        m_window.ListDeleteRow(row);
        lastDeleted = row;
    }
    if (m_window.ListRowCount() == 0)
        m_window.EnableControl(ControlId::Convert, false);
    UpdateListButtons();
}

void ConverterLogic::OnRemoveAll()
{
    // One row is as quickly added again as removed; more are the user's work.
    const int rows = m_window.ListRowCount();
    if (rows > 1 &&
        !m_window.AskYesNo("Remove all " + std::to_string(rows) + " files from the list?", true))
        return;
    m_window.ListDeleteAll();
    m_turns.clear();
    // -1 stands for no sort order, so the next click on either column header starts ascending.
    m_sortColumn = -1;
    m_window.EnableControl(ControlId::Convert, false);
    UpdateListButtons();
}

void ConverterLogic::OnSelectionChanged() { UpdateListButtons(); }

// To be called after changes to the selection or the row count; the buttons' state is worked out
// afresh from the window each time.
void ConverterLogic::UpdateListButtons()
{
    const bool selected = m_window.ListSelectedCount() > 0;
    m_window.EnableControl(ControlId::Remove, selected);
    m_window.EnableControl(ControlId::Up, selected);
    m_window.EnableControl(ControlId::Down, selected);
    m_window.EnableControl(ControlId::RemoveAll, m_window.ListRowCount() > 0);
}

void ConverterLogic::ShowSelectedRows()
{
    int first = -1;
    int last = -1;
    for (int row = m_window.ListNextSelected(-1); row >= 0; row = m_window.ListNextSelected(row)) {
        if (first < 0)
            first = row;
        last = row;
    }
    if (first < 0)
        return;
    // The last one first, so that the first shows when not all of them fit.
    m_window.ListScrollTo(last);
    m_window.ListScrollTo(first);
}

// Turns add up per file and stay within 0 to 3. The second "+ 4) % 4" is needed because % keeps
// the sign in C++: from 0, a turn of -1 gives -1, then 3.
void ConverterLogic::OnTurnSelected(int quarterTurns)
{
    for (int row = m_window.ListNextSelected(-1); row >= 0; row = m_window.ListNextSelected(row)) {
        const std::string path = m_window.ListCellText(row, 0);
        const int turns = (((QuarterTurns(path) + quarterTurns) % 4) + 4) % 4;
        // Only turned files have an entry, as QuarterTurns reads a missing one as 0. Since the key
        // is the path, moving or sorting rows needs no change to the map.
        if (turns == 0)
            m_turns.erase(path);
        else
            m_turns[path] = turns;
        m_window.ListShowTurn(row, turns);
    }
}

int ConverterLogic::QuarterTurns(const std::string& path) const
{
    const auto it = m_turns.find(path);
    return it == m_turns.end() ? 0 : it->second;
}

// Returns old row numbers in their new order: {2, 0, 1} puts old row 2 first. ReorderRows takes
// the same form.
std::vector<int> ConverterLogic::NameOrder(const std::vector<std::string>& paths, bool descending)
{
    std::vector<int> order(paths.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const std::string& x = paths[static_cast<std::size_t>(a)];
        const std::string& y = paths[static_cast<std::size_t>(b)];
        // Descending swaps the arguments instead of reversing the result, so names that compare
        // equal keep their present order both ways.
        return descending ? NaturalLess(y, x) : NaturalLess(x, y);
    });
    return order;
}

std::vector<int> ConverterLogic::StateOrder(const std::vector<std::string>& states, bool descending)
{
    // What needs a look comes first.
    const auto rank = [](const std::string& state) {
        switch (StateKind(state)) {
        case RowStateKind::Failed: return 0;
        case RowStateKind::Stopped: return 1;
        case RowStateKind::DoneWithoutText: return 2;
        case RowStateKind::None: return 3;
        case RowStateKind::Done: return 4;
        }
        // For a value outside the listed kinds, ranked like a row without a state.
        return 3;
    };
    std::vector<int> order(states.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    // The stable sort keeps rows of equal state in their present order, so sorting by name and
    // then by state leaves the names sorted within each state.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int x = rank(states[static_cast<std::size_t>(a)]);
        const int y = rank(states[static_cast<std::size_t>(b)]);
        return descending ? y < x : x < y;
    });
    return order;
}

// Expects each old row number exactly once in `order`; only the length is checked, and a different
// length changes nothing. The list is rebuilt from saved copies, so state, tooltip and selection
// travel with the path.
void ConverterLogic::ReorderRows(const std::vector<int>& order)
{
    const int count = m_window.ListRowCount();
    if (static_cast<int>(order.size()) != count)
        return;
    bool unchanged = true;
    for (int i = 0; i < count; ++i)
        unchanged = unchanged && order[static_cast<std::size_t>(i)] == i;
    if (unchanged)
        return;
    struct Kept {
        std::string path;
        std::string state;
        std::string reason;
        bool selected = false;
    };
    std::vector<Kept> kept(static_cast<std::size_t>(count));
    // Everything must be read before ListDeleteAll, because the window is the only holder of these
    // texts and of the selection.
    for (int row = 0; row < count; ++row)
        kept[static_cast<std::size_t>(row)] = {m_window.ListCellText(row, 0), m_window.ListCellText(row, 1),
                                               m_window.ListCellToolTip(row, 1), false};
    for (int row = m_window.ListNextSelected(-1); row >= 0; row = m_window.ListNextSelected(row))
        kept[static_cast<std::size_t>(row)].selected = true;
    m_window.ListDeleteAll();
    for (int i = 0; i < count; ++i) {
        const Kept& k = kept[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])];
        m_window.ListInsertRow(i, k.path);
        if (!k.state.empty())
            m_window.ListSetCellText(i, 1, k.state);
        if (!k.reason.empty())
            m_window.ListSetCellToolTip(i, 1, k.reason);
        if (k.selected)
            m_window.ListSelectRow(i, true);
    }
    ShowSelectedRows();
}

void ConverterLogic::OnSortColumn(int column)
{
    // Only path and state can be sorted by.
    if (column != 0 && column != 1)
        return;
    // A second click on the sorted column turns the order round; a click on the other column, or
    // after the order was dropped, starts ascending.
    const bool descending = m_sortColumn == column && !m_sortDescending;
    const int count = m_window.ListRowCount();
    std::vector<std::string> keys;
    for (int row = 0; row < count; ++row)
        keys.push_back(m_window.ListCellText(row, column));
    ReorderRows(column == 0 ? NameOrder(keys, descending) : StateOrder(keys, descending));
    m_sortColumn = column;
    m_sortDescending = descending;
}

void ConverterLogic::OnReverseList()
{
    const int count = m_window.ListRowCount();
    std::vector<int> order;
    for (int row = count - 1; row >= 0; --row)
        order.push_back(row);
    ReorderRows(order);
    // A sorted list reversed is the same list sorted the other way.
    m_sortDescending = !m_sortDescending;
}

void ConverterLogic::OpenSelectedFolder()
{
    const int row = m_window.ListNextSelected(-1);
    if (row < 0)
        return;
    const std::string path = m_window.ListCellText(row, 0);
    const std::size_t slash = path.rfind('/');
    // The slash is kept at the end, so a file in the root folder opens "/" and not an empty path.
    if (slash != std::string::npos)
        m_window.OpenPath(path.substr(0, slash + 1));
}

void ConverterLogic::OnMoveUp() { MoveSelectedRows(-1); }

void ConverterLogic::OnMoveDown() { MoveSelectedRows(+1); }

// Moves each selected row by one place, up for -1 and down for +1. With rows 0, 1 and 3 of four
// selected, a step up leaves 0 and 1 where they are and brings 3 to 2.
void ConverterLogic::MoveSelectedRows(int step)
{
    const int count = m_window.ListRowCount();
    std::vector<bool> selected(static_cast<std::size_t>(std::max(count, 0)), false);
    for (int row = m_window.ListNextSelected(-1); row >= 0 && row < count;
         row = m_window.ListNextSelected(row))
        selected[static_cast<std::size_t>(row)] = true;
    // The row nearest the edge goes first: one that cannot move holds up the selected rows
    // packed behind it, and each of the others passes one unselected row.
    for (int i = 0; i < count; ++i) {
        const int row = step < 0 ? i : count - 1 - i;
        const int next = row + step;
        if (!selected[static_cast<std::size_t>(row)] || next < 0 || next >= count ||
            selected[static_cast<std::size_t>(next)])
            continue;
        // The unselected row steps over the selected one, which keeps its selection; both keep
        // their State.
        const std::string path = m_window.ListCellText(next, 0);
        const std::string state = m_window.ListCellText(next, 1);
        const std::string reason = m_window.ListCellToolTip(next, 1);
        // Taking out the neighbour and putting it back at `row` swaps the two in both directions.
        // In A, B, C with B moving up, A is deleted, leaving B, C, and inserted at 1, giving B, A,
        // C.
        m_window.ListDeleteRow(next);
        m_window.ListInsertRow(row, path);
        if (!state.empty())
            m_window.ListSetCellText(row, 1, state);
        if (!reason.empty())
            m_window.ListSetCellToolTip(row, 1, reason);
        // Kept in step with the list, so the next selected row sees the place just freed: with 1
        // and 2 selected, 1 goes to 0 and then 2 to 1.
        selected[static_cast<std::size_t>(next)] = true;
        selected[static_cast<std::size_t>(row)] = false;
        m_sortColumn = -1;
    }
    ShowSelectedRows();
}

// `dropRow` is the gap the rows are dropped into, counted before anything moves, from 0 to
// rowCount. Five rows with 1 and 3 selected, dropped at 4, give 0, 2, 1, 3, 4: the selected rows
// come together and keep their order.
std::vector<int> ConverterLogic::DraggedOrder(int rowCount, const std::vector<int>& selected, int dropRow)
{
    dropRow = std::clamp(dropRow, 0, rowCount);
    std::vector<bool> isSelected(static_cast<std::size_t>(std::max(rowCount, 0)), false);
    for (int row : selected)
        if (row >= 0 && row < rowCount)
            isSelected[static_cast<std::size_t>(row)] = true;
    std::vector<int> order;
    auto unselected = [&](int from, int to) {
        for (int row = from; row < to; ++row)
            if (!isSelected[static_cast<std::size_t>(row)])
                order.push_back(row);
    };
    unselected(0, dropRow);
    for (int row = 0; row < rowCount; ++row)
        if (isSelected[static_cast<std::size_t>(row)])
            order.push_back(row);
    unselected(dropRow, rowCount);
    return order;
}

void ConverterLogic::OnDragRows(int dropRow)
{
    const int count = m_window.ListRowCount();
    std::vector<int> selected;
    for (int row = m_window.ListNextSelected(-1); row >= 0; row = m_window.ListNextSelected(row))
        selected.push_back(row);
    if (selected.empty())
        return;
    dropRow = std::clamp(dropRow, 0, count);
    const std::vector<int> order = DraggedOrder(count, selected, dropRow);
    bool unchanged = true;
    for (int i = 0; i < count; ++i)
        unchanged = unchanged && order[static_cast<std::size_t>(i)] == i;
    // Dropping rows where they already stand ends here, so the sort order is not forgotten.
    if (unchanged)
        return;

    struct Moved {
        std::string path;
        std::string state;
        std::string reason;
    };
    std::vector<Moved> moved;
    int before = 0; // selected rows above the drop place, which close up when taken out
    for (int row : selected) {
        moved.push_back({m_window.ListCellText(row, 0), m_window.ListCellText(row, 1),
                         m_window.ListCellToolTip(row, 1)});
        if (row < dropRow)
            ++before;
    }
    // From the last row up, so that the row numbers still to be deleted stay valid.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it)
        m_window.ListDeleteRow(*it);
    // In the five-row example both 1 and 3 lie above the drop place 4, so they go back in from row
    // 2 on.
    const int at = dropRow - before;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        const int row = at + static_cast<int>(i);
        m_window.ListInsertRow(row, moved[i].path);
        if (!moved[i].state.empty())
            m_window.ListSetCellText(row, 1, moved[i].state);
        if (!moved[i].reason.empty())
            m_window.ListSetCellToolTip(row, 1, moved[i].reason);
        m_window.ListSelectRow(row, true);
    }
    m_sortColumn = -1;
    ShowSelectedRows();
}

void ConverterLogic::OpenSelectedFile()
{
    if (m_window.ListSelectedCount() == 0)
        return;
    const int row = m_window.ListNextSelected(-1);
    if (row >= 0)
        m_window.OpenPath(m_window.ListCellText(row, 0));
}

bool ConverterLogic::AcceptsDroppedName(const std::string& path)
{
    // A test of the whole path, not of its ending: "photo.jpg.txt" passes, "scan.pcx" does not.
    static const char* const kEndings[] = {".bmp", ".jpg",  ".png", ".gif", ".pix",
                                           ".tiff", ".jpeg", ".ppm", ".tif"};
    const std::string lower = AsciiLower(path);
    return std::any_of(std::begin(kEndings), std::end(kEndings),
                       [&](const char* e) { return lower.find(e) != std::string::npos; });
}

void ConverterLogic::OnDropFiles(const std::vector<std::string>& paths)
{
    std::string notes;
    for (const std::string& path : paths) {
        // Tested before the name, since AcceptsDroppedName looks at text only and would also match
        // a folder with ".jpg" in its path.
        if (IsFolder(path))
            AddFolder(path, notes);
        else if (AcceptsDroppedName(path))
            AddInputFile(path);
    }
    if (!notes.empty())
        m_window.ShowNote(notes);
    if (m_window.ListRowCount() > 0)
        m_window.EnableControl(ControlId::Convert, true);
}

// ---- output and page controls ----

std::string ConverterLogic::ResolveOutputPath(const std::string& typed, const std::string& firstRowPath,
                                              const std::string& home)
{
    // An empty or absolute path is taken as typed. "~" and "~/..." start from `home`, anything
    // else from the first row's folder: "out/a.pdf" with first row "/in/1.jpg" becomes
    // "/in/out/a.pdf".
    if (typed.empty() || typed.front() == '/')
        return typed;
    std::string base;
    std::string rest = typed;
    // Only the caller's own "~" is resolved; "~name/x" falls to the other branch and is treated as
    // an ordinary relative name. A `home` that is empty or not absolute is not used either.
    if ((typed == "~" || typed.rfind("~/", 0) == 0) && !home.empty() && home.front() == '/') {
        base = home;
        rest = typed.substr(1);
    } else {
        const std::size_t slash = firstRowPath.rfind('/');
        if (firstRowPath.empty() || firstRowPath.front() != '/' || slash == std::string::npos)
            return typed; // no folder to take it from
        base = firstRowPath.substr(0, slash);
    }
    // After "~" is cut from "~/a.pdf" the rest starts with a slash, which would double the one
    // added when joining.
    while (!rest.empty() && rest.front() == '/')
        rest.erase(0, 1);
    const std::string joined = base + (EndsWith(base, '/') ? "" : "/") + rest;
    // "./" and "../" are walked, so the path is shown as the file will be found.
    std::string normal = std::filesystem::path(joined).lexically_normal().string();
    // A final slash carries meaning: RewriteOutputPath takes a path with one as a folder and a
    // path without one as a file.
    if (EndsWith(joined, '/') && !EndsWith(normal, '/'))
        normal += '/';
    return normal;
}

// Fits the path to the output type: a folder for one PDF per image, a file name for a merge. An
// empty path or another `outputType` value comes back unchanged.
std::string ConverterLogic::RewriteOutputPath(std::string p, int outputType,
                                              const std::string& firstRowPath, bool listEmpty)
{
    if (p.empty())
        return p;
    // The letter case is kept: names differ by case here.
    if (outputType == static_cast<int>(OutputType::OnePerImage)) {
        p = TrimRight(std::move(p));
        // "/out/a.pdf" is cut to "/out/". A name without a slash has no folder to cut back to and
        // stays.
        if (!EndsWith(p, '/')) {
            const std::size_t slash = p.rfind('/');
            if (slash != std::string::npos)
                p.erase(slash + 1);
        }
    } else if (outputType == static_cast<int>(OutputType::MergeIntoOne)) {
        if (EndsWith(p, '/')) {
            if (listEmpty) {
                p += kEmptyListOutputName;
            } else {
                // The folder gets the first file's name: "/out/" with first row "/in/scan.01.tif"
                // gives "/out/scan.01.pdf".
                std::string name = NameAfterLastSlash(firstRowPath);
                const std::size_t dot = name.rfind('.');
                if (dot != std::string::npos)
                    name = name.substr(0, dot) + ".pdf";
                p += name;
            }
        } else {
            const std::size_t dot = p.rfind('.');
            // Appends instead of replacing, so "/out/a.jpg" becomes "/out/a.jpg.pdf"; "/out/a.PDF"
            // is left as it is.
            if (dot == std::string::npos || AsciiLower(p.substr(dot + 1)) != "pdf")
                p += ".pdf";
        }
    }
    return p;
}

void ConverterLogic::OnOutputTypeChange()
{
    const int t = m_window.GetCurSel(ControlId::OutputType);
    UpdateData(true); // a bad scale value is told and does not stop the rewrite
    if (m_settings.outputPath.empty())
        return;
    const bool listEmpty = m_window.ListRowCount() == 0;
    const std::string firstRow = listEmpty ? std::string() : m_window.ListCellText(0, 0);
    m_settings.outputPath = RewriteOutputPath(m_settings.outputPath, t, firstRow, listEmpty);
    UpdateData(false);
}

// Empty output text falls back on the first row's folder, which RewriteOutputPath then completes:
// first row "/in/1.tif" gives "/in/1.pdf".
std::string ConverterLogic::SuggestedSaveName(const std::string& outputText,
                                              const std::string& firstRowPath, bool listEmpty)
{
    std::string p = TrimRight(outputText);
    if (p.empty() && !listEmpty) {
        const std::size_t slash = firstRowPath.rfind('/');
        if (slash != std::string::npos)
            p = firstRowPath.substr(0, slash + 1);
    }
    if (p.empty())
        return kEmptyListOutputName;
    return RewriteOutputPath(p, static_cast<int>(OutputType::MergeIntoOne), firstRowPath, listEmpty);
}

void ConverterLogic::OnBrowseOutput()
{
    if (m_window.GetCurSel(ControlId::OutputType) == static_cast<int>(OutputType::OnePerImage)) {
        FileDialogRequest request;
        request.title = kFolderTitle;
        request.initialPath = m_settings.outputPath; // as last exchanged, not re-read
        std::string folder;
        if (!m_window.AskFolder(request, folder))
            return;
        folder = TrimRight(std::move(folder));
        // The slash marks the choice as a folder for a later change of output type, which would
        // otherwise take it for a file name.
        if (!EndsWith(folder, '/'))
            folder += '/';
        m_settings.outputPath = folder;
        UpdateData(false);
        return;
    }

    FileDialogRequest request;
    request.filters = {{"Adobe PDF files (*.PDF)", {"*.pdf"}}};
    request.defaultSuffix = "pdf";
    const bool listEmpty = m_window.ListRowCount() == 0;
    // Read straight from the edit box, so text typed since the last exchange counts, without
    // UpdateData complaining about the scale value.
    request.initialPath = SuggestedSaveName(m_window.GetEditText(ControlId::OutputPath),
                                            listEmpty ? std::string() : m_window.ListCellText(0, 0),
                                            listEmpty);
    std::string path;
    if (!m_window.AskSaveFile(request, path))
        return;
    m_settings.outputPath = path;
    UpdateData(false);
}

void ConverterLogic::OnPageSizeSelect()
{
    // Orientation and scaling shape only named pages; an image-sized page has neither.
    const bool named = m_window.GetCurSel(ControlId::PageSize) >= kFirstNamedItem;
    const bool byFactor =
        m_window.GetCurSel(ControlId::ScaleMode) == static_cast<int>(ScaleMode::ByFactor);
    m_window.EnableControl(ControlId::Landscape, named);
    m_window.EnableControl(ControlId::Portrait, named);
    m_window.EnableControl(ControlId::ScaleMode, named);
    // The factor needs both a named page and scaling by factor, so choosing an image-sized page
    // disables it whatever the scale mode says.
    m_window.EnableControl(ControlId::ScaleValue, named && byFactor);
}

void ConverterLogic::OnScaleModeSelect()
{
    // The page size need not be asked here, because OnPageSizeSelect leaves the scale mode box
    // enabled only for a named page.
    m_window.EnableControl(ControlId::ScaleValue,
                           m_window.GetCurSel(ControlId::ScaleMode) ==
                               static_cast<int>(ScaleMode::ByFactor));
}

void ConverterLogic::OnPortrait()
{
    m_settings.landscape = 0;
    ShowOrientationPicture();
}

void ConverterLogic::OnLandscape()
{
    m_settings.landscape = 1;
    ShowOrientationPicture();
}

void ConverterLogic::ShowOrientationPicture()
{
    const bool landscape = m_settings.landscape == 1;
    m_window.ShowControl(ControlId::LandscapePicture, landscape);
    m_window.ShowControl(ControlId::PortraitPicture, !landscape);
}

// ---- conversion ----

void ConverterLogic::OnConvert()
{
    // A refused scale value stops the run here, unlike in the handlers that only want the output
    // path.
    if (!UpdateData(true))
        return;
    if (m_window.ListRowCount() > 0) {
        // getenv returns null when HOME is not set; a std::string must not be built from null, so
        // an empty one is passed, which switches "~" off.
        const char* home = std::getenv("HOME");
        const std::string resolved =
            ResolveOutputPath(m_settings.outputPath, m_window.ListCellText(0, 0), home ? home : "");
        if (resolved != m_settings.outputPath) {
            // Shown whole, as the run will take it.
            m_settings.outputPath = resolved;
            m_window.SetEditText(ControlId::OutputPath, resolved);
        }
    }
    // A combo box without a selection reports a negative index, which counts as its first item.
    m_settings.scaleMode = std::max(0, m_window.GetCurSel(ControlId::ScaleMode));
    m_settings.outputType = std::max(0, m_window.GetCurSel(ControlId::OutputType));

    // The run gets the chosen entry's whole name and the size shown here, for the case that a
    // fresh catalogue no longer holds that name.
    RunOptions options;
    // pageSizeIndex counts "Use image size" and the catalogue entries only; the item between
    // them is the same image-sized page measured by the image's resolution.
    const int item = m_window.GetCurSel(ControlId::PageSize);
    // Item 2 gives entry 0; the two image-sized items give -2 and -1, so a negative index means
    // that no named page was chosen.
    const int entryIndex = item - kFirstNamedItem;
    m_settings.imagePageSize = static_cast<int>(item == kImageResolutionItem
                                                    ? ImagePageSize::Resolution
                                                    : ImagePageSize::Pixels);
    ChoosePageSize(*m_catalog, entryIndex, m_settings, options);

    if (!m_run)
        return;
    // The run asks for turns by path through this callback, which captures `this`; the front end
    // is local and ends with this call.
    WindowRunFrontEnd frontEnd(m_window, [this](const std::string& path) { return QuarterTurns(path); });
    // Declared outside the try block, so the cursor is restored when the function is left, after
    // success, cancelling or a caught exception alike.
    WaitCursor wait(m_window);
    try {
        const RunSummary summary = m_run(m_settings, m_runState, frontEnd, options);
        if (summary.cancelled)
            m_window.ShowMessage(kRunCancelled);
    } catch (const std::exception& e) {
        // The run reports its own failures; this is the last net, so the window stays up.
        m_window.ShowError(e.what());
    }
    // The intermediate file of an encrypted merge lives in the run's private folder, which the
    // run removes itself; nothing is left here to delete.
}

} // namespace pagrim
