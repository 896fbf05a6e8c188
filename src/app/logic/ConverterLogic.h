#pragma once

#include "convert/ConversionRun.h"
#include "model/ConvertSettings.h"
#include "logic/WindowOperations.h"
#include "settings/PageSizeCatalog.h"

#include <functional>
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
    void OnRemoveAll();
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

    WindowOperations& m_window;
    RunFunction m_run;
    ConvertSettings m_settings;
    std::unique_ptr<PageSizeCatalog> m_catalog;
    ConvertRunState m_runState;
};

} // namespace pagrim
