#pragma once

#include <string>
#include <vector>

namespace pagrim {

// Control IDs of the main window (dialog template 102).
enum class ControlId : int {
    Cancel = 2,
    InputList = 1000,
    AddFiles = 1001,
    Remove = 1002,
    RemoveAll = 1003,
    Up = 1004,
    Down = 1005,
    OutputPath = 1006,
    BrowseOutput = 1007,
    PageSize = 1009,
    Portrait = 1010,
    Landscape = 1011,
    ScaleValue = 1014,
    PortraitPicture = 1017,
    LandscapePicture = 1018,
    ScaleMode = 1019,
    OutputType = 1020,
    Help = 1021,
    Convert = 1022,
    Preview = 1023,
    Options = 1024,
};

// One entry of a file dialog's type choice. Patterns are written in lower case; the window makes
// them match names in either letter case.
struct FileFilter {
    std::string label;
    std::vector<std::string> patterns;
};

struct FileDialogRequest {
    std::string title;              // empty: the dialog's own
    std::vector<FileFilter> filters;
    std::string defaultSuffix;      // appended (after a ".") to a typed name without one
    std::string initialPath;        // folder or file to start at; empty: the dialog's own
};

// The operations the main window's logic performs on its controls and through the window.
// The Qt dialog implements them; the logic's tests use a fake that records them.
// Rows of the input list count from 0; column 0 is the path, column 1 the state.
class WindowOperations {
public:
    virtual ~WindowOperations() = default;

    virtual void EnableControl(ControlId id, bool enable) = 0;
    virtual void ShowControl(ControlId id, bool show) = 0;
    virtual void CheckButton(ControlId id, bool check) = 0;
    virtual void FocusControl(ControlId id) = 0;

    virtual std::string GetEditText(ControlId id) = 0;
    virtual void SetEditText(ControlId id, const std::string& text) = 0;

    // Drop-down lists. The current index is -1 when no item is selected. Selecting an item or
    // appending one from here sends no change notification back to the logic.
    virtual int GetCurSel(ControlId id) = 0;
    virtual void SetCurSel(ControlId id, int index) = 0;
    virtual void AddComboItem(ControlId id, const std::string& text) = 0;
    virtual std::string GetComboItemText(ControlId id, int index) = 0;

    // The input list.
    virtual int ListRowCount() = 0;
    virtual int ListSelectedCount() = 0;
    // The first selected row after `after` (-1: from the start); -1 when there is none.
    virtual int ListNextSelected(int after) = 0;
    virtual std::string ListCellText(int row, int column) = 0;
    // Inserts a row at `row` (0..count) with a path and an empty state; it is not selected.
    virtual void ListInsertRow(int row, const std::string& path) = 0;
    // Sets a cell and shows it at once, also while a run keeps the window busy.
    virtual void ListSetCellText(int row, int column, const std::string& text) = 0;
    // The tooltip of a cell: the State cell's says why the row failed. Empty: none. A new row
    // has none.
    virtual std::string ListCellToolTip(int row, int column) = 0;
    virtual void ListSetCellToolTip(int row, int column, const std::string& text) = 0;
    // Selects or deselects one row; the other rows keep their selection.
    virtual void ListSelectRow(int row, bool select) = 0;
    // Scrolls the list as little as needed to show the row whole.
    virtual void ListScrollTo(int row) = 0;
    // Shows the row's thumbnail (and the preview, when it shows the row) turned by clockwise
    // quarter turns, 0 to 3, as the page will be. A row inserted later asks the logic itself.
    virtual void ListShowTurn(int row, int quarterTurns) = 0;
    virtual void ListDeleteRow(int row) = 0;
    virtual void ListDeleteAll() = 0;

    // A short note that needs no answer, such as what a dropped folder left out: shown over the
    // input list for a few seconds without stopping anything. Lines are separated by "\n".
    virtual void ShowNote(const std::string& text) = 0;

    // Modal message boxes owned by the window.
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void ShowError(const std::string& text) = 0;
    // A question with the caption "Karvo Pagrim"; true for Yes. `noIsDefault`: Enter answers No,
    // for questions whose Yes loses the user's work.
    virtual bool AskYesNo(const std::string& text, bool noIsDefault = false) = 0;
    // A message with a button per choice; the index of the one pressed, -1 when the box was
    // closed or Escape pressed. `defaultButton` is what Enter presses.
    virtual int AskChoice(const std::string& text, const std::vector<std::string>& buttons,
                          int defaultButton) = 0;

    // File dialogs; false when the user cancels.
    virtual bool AskOpenFiles(const FileDialogRequest& request, std::vector<std::string>& paths) = 0;
    virtual bool AskSaveFile(const FileDialogRequest& request, std::string& path) = 0;
    virtual bool AskFolder(const FileDialogRequest& request, std::string& path) = 0;

    // Opens a file in its viewer or a folder in the file manager; false when no application
    // could be started for it.
    virtual bool OpenPath(const std::string& path) = 0;

    // The wait cursor; calls nest.
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
};

} // namespace pagrim
