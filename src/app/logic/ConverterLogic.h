#pragma once

#include "convert/ConversionRun.h"
#include "model/ConvertSettings.h"
#include "logic/WindowOperations.h"
#include "settings/PageSizeCatalog.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pagrim {

// Shown when the user cancelled a run.
inline constexpr const char* kRunCancelled = "The conversion was cancelled.";

class RunFrontEnd;

// The main window's rules, without the window system: start state, enable rules, the input
// list's operations, the output and page controls, the data exchange of the two edits and the
// Convert command. Handlers carry the names of the window's commands; the window forwards its
// signals to them. Owns the settings, the run state and the window's page size catalogue.
class ConverterLogic {
public:
    using RunFunction = std::function<RunSummary(ConvertSettings&, ConvertRunState&, RunFrontEnd&,
                                                 const RunOptions&)>;

    // Bounds of the scale value edit, inclusive.
    static constexpr double kScaleValueMin = 0.00001;
    static constexpr double kScaleValueMax = 9999999;

    // `window` must outlive the logic. A null catalogue means the default one, read now;
    // `run` is what Convert starts (normally RunConversion).
    ConverterLogic(WindowOperations& window, RunFunction run,
                   std::unique_ptr<PageSizeCatalog> catalog = nullptr);
    ~ConverterLogic();
    ConverterLogic(const ConverterLogic&) = delete;
    ConverterLogic& operator=(const ConverterLogic&) = delete;

    ConvertSettings& Settings() { return m_settings; }
    const ConvertRunState& RunState() const { return m_runState; }
    const PageSizeCatalog& Catalog() const { return *m_catalog; }

    // Start state of the controls.
    void OnInitDialog();

    // Copies the two edits into outputPath and scaleValue (read) or writes both into the edits.
    // A read that finds no number, or one outside the bounds, tells so, puts the focus into the
    // scale value edit and returns false; outputPath has been read by then, scaleValue is kept.
    bool UpdateData(bool read);

    // Enter outside a push button and a text field: true when the window may close.
    bool OnOK();
    // Asked before the window closes, whichever way: true when it may. An empty list closes at
    // once; a list of files is the user's work and goes only on a Yes.
    bool OnClose();

    // Input list.
    void OnAddFiles();
    void AddInputFile(const std::string& path);
    bool IsListed(const std::string& path);
    void RemoveSelectedFiles();
    // Asks first when more than one row would go (No is the default).
    void OnRemoveAll();
    // The selection changed: Remove, Up and Down act on selected rows only.
    void OnSelectionChanged();
    // The selected rows' pages turn by clockwise quarter turns (negative: counter-clockwise),
    // added to what they had; the run adds the turn to each frame's orientation.
    void OnTurnSelected(int quarterTurns);
    // A listed file's quarter turns, 0 to 3.
    int QuarterTurns(const std::string& path) const;
    // A click on a column's header: the name column sorts in natural order (img2 before img10),
    // the State column by state (failed rows first, then stopped, without text, not converted,
    // done; the list's order within each). A second click on the same column sorts the other
    // way. Rows keep their selection, State and turn.
    void OnSortColumn(int column);
    // The column the list is sorted by and whether downwards (descending); -1 when the order
    // is the user's own (nothing sorted, or rows moved since).
    int SortColumn() const { return m_sortColumn; }
    bool SortDescending() const { return m_sortDescending; }
    // Reverses the whole list.
    void OnReverseList();
    // Opens the folder of the first selected row.
    void OpenSelectedFolder();
    // Each selected row moves one place up (down), the selected rows keeping their order, their
    // selection and their State; a selected row at the edge, or packed against one, stays.
    void OnMoveUp();
    void OnMoveDown();
    void OpenSelectedFile();
    // Local paths dropped on the list, in the drop's order. A folder adds the images in it and
    // in its subfolders (see ListFolderImages), in natural name order; a note says what it left
    // out. A file is taken by its name (AcceptsDroppedName).
    void OnDropFiles(const std::vector<std::string>& paths);
    // Rows dragged inside the list: the selected rows, in their order, move before the row that
    // was at `dropRow` (the row count: to the end). They stay selected and keep their State.
    void OnDragRows(int dropRow);
    // Files named when the program was started, as given (relative to `currentFolder`): taken
    // as "Add File(s)" takes a choice, but only existing files the program reads; a folder is
    // taken as a dropped one.
    void OnCommandLineFiles(const std::vector<std::string>& paths, const std::string& currentFolder);

    // Output and page controls.
    void OnOutputTypeChange();
    void OnBrowseOutput();
    void OnPageSizeSelect();
    void OnScaleModeSelect();
    void OnPortrait();
    void OnLandscape();
    void ShowOrientationPicture();

    void OnConvert();

    // File name extensions (lower case, without the dot) of every format the program reads.
    static const std::vector<std::string>& ReadableExtensions();
    // The type choice of "Add File(s)": every readable extension first, then images and all files.
    static std::vector<FileFilter> OpenFileFilters();
    // Whether a name ends in a readable extension, in any letter case.
    static bool HasReadableExtension(const std::string& path);
    // The file the save dialog of "..." starts with: the output text as a merge would complete
    // it, or, when the box is empty, a PDF named after the first row beside it.
    static std::string SuggestedSaveName(const std::string& outputText, const std::string& firstRowPath,
                                         bool listEmpty);
    // The order of the rows after a drag: for each new position, the row's index before it.
    static std::vector<int> DraggedOrder(int rowCount, const std::vector<int>& selected, int dropRow);
    // The order of rows sorted by their paths (natural order) or by their State texts: for each
    // new position, the row's index before it. Equal keys keep their order either way.
    static std::vector<int> NameOrder(const std::vector<std::string>& paths, bool descending);
    static std::vector<int> StateOrder(const std::vector<std::string>& states, bool descending);
    // The output path a run takes from the typed text: a relative path is taken relative to
    // the folder of the first listed file (a slip while editing must not make folders wherever
    // the program was started), "~/" means `home`. Absolute and empty paths stay as they are.
    static std::string ResolveOutputPath(const std::string& typed, const std::string& firstRowPath,
                                         const std::string& home);

    // The path rules, exposed for the tests.
    static bool AcceptsDroppedName(const std::string& path);
    static std::string AutomaticOutputName(const std::string& imagePath);
    static std::string RewriteOutputPath(std::string path, int outputType,
                                         const std::string& firstRowPath, bool listEmpty);
    static bool ParseScaleValue(const std::string& text, double& value);
    static std::string FormatScaleValue(double value);

private:
    // Adds the images of a folder and its subfolders; `notes` gets what the folder left out.
    void AddFolder(const std::string& folder, std::string& notes);
    // -1 up, +1 down.
    void MoveSelectedRows(int step);
    // Puts the rows in `order` (for each new position, the old index), keeping each row's
    // State, reason and selection.
    void ReorderRows(const std::vector<int>& order);
    // Scrolls the selected rows into view, the first one above all.
    void ShowSelectedRows();
    // Enables Remove, Up, Down and Remove All as the selection and the list allow.
    void UpdateListButtons();

    WindowOperations& m_window;
    RunFunction m_run;
    ConvertSettings m_settings;
    std::unique_ptr<PageSizeCatalog> m_catalog;
    ConvertRunState m_runState;
    std::map<std::string, int> m_turns; // listed paths turned by the user: quarter turns, 1 to 3
    int m_sortColumn = -1;
    bool m_sortDescending = false;
};

} // namespace pagrim
