#pragma once

#include "logic/ConverterLogic.h"
#include "logic/WindowOperations.h"
#include "logic/WindowSummaries.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class CDropListCtrl;
class COptionsDlg;
class CPreviewStatic;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeWidgetItem;
class ThumbnailLoader;
struct Thumbnail;

// The main window (dialog template 102). Places the controls from the template's dialog units,
// carries out the window operations for ConverterLogic, which holds every rule of the window,
// and forwards the controls' signals to the logic's handlers in ConnectSignals.
// The template's size is the window's default one, made smaller to fit the screen; a larger
// window gives the room to the input list and the preview, a smaller one (down to
// SmallestSize) takes it from the list, then from the banner (LayOutControls). Beyond the template the window shows each
// file's thumbnail and page count (made by a ThumbnailLoader of its own), the pages the list
// will make, and a line of links naming the options that change the output.
class CConverterDlg : public QDialog, public pagrim::WindowOperations {
    Q_OBJECT

public:
    // A null catalogue means the program's own; a null run means RunConversion.
    explicit CConverterDlg(QWidget* parent = nullptr,
                           std::unique_ptr<pagrim::PageSizeCatalog> catalog = nullptr,
                           pagrim::ConverterLogic::RunFunction run = nullptr);
    ~CConverterDlg() override;

    pagrim::ConverterLogic& Logic() { return *m_logic; }
    // The list's context menu for the rows selected now (the caller owns it).
    QMenu* CreateListMenu();
    // The large view of the first selected row's frame, turned as its page will be (Space on
    // the list, a double click on the preview). Null when no row is selected.
    QDialog* ShowLargeView();
    // Turns the selected rows by clockwise quarter turns (Ctrl+R, Ctrl+Shift+R) and shows it.
    void TurnSelected(int quarterTurns);
    // The control with a template ID; its object name is also "IDC_…" for lookups by name.
    QWidget* Control(pagrim::ControlId id) const;

    // Seams for tests: when set, they stand in for running the box or dialog modally. The message
    // box hook returns the QMessageBox::StandardButton pressed; the file dialog hook returns the
    // chosen paths, none for Cancel.
    void SetMessageBoxHook(std::function<int(QMessageBox&)> hook) { m_messageBoxHook = std::move(hook); }
    void SetFileDialogHook(std::function<QStringList(QFileDialog&)> hook) { m_fileDialogHook = std::move(hook); }
    // Stands in for running the Options dialog modally; it may accept or reject the dialog.
    void SetOptionsDialogHook(std::function<void(COptionsDlg&)> hook) { m_optionsDialogHook = std::move(hook); }

    // A field where Enter and Delete edit text rather than act on the window.
    static bool IsTextField(const QWidget* widget);

    // The Delete key, wherever it is pressed outside a text field (see CConverterApp).
    void RemoveSelectedFiles();

    // Files named on the command line, relative to the current folder.
    void AddCommandLineFiles(const QStringList& files);

public slots:
    // Every way out of the window (Escape, Cancel, the close box, Enter) ends here; with files
    // in the list it asks first and may stay open.
    void done(int result) override;

    void OnOptions();
    // The Options dialog, opened at one of its tabs (the options line's links).
    void OnOptionsAt(pagrim::OptionsTab tab);
    void OnAbout();
    void OnListItemChanged();

    // pagrim::WindowOperations
    void EnableControl(pagrim::ControlId id, bool enable) override;
    void ShowControl(pagrim::ControlId id, bool show) override;
    void CheckButton(pagrim::ControlId id, bool check) override;
    void FocusControl(pagrim::ControlId id) override;
    std::string GetEditText(pagrim::ControlId id) override;
    void SetEditText(pagrim::ControlId id, const std::string& text) override;
    int GetCurSel(pagrim::ControlId id) override;
    void SetCurSel(pagrim::ControlId id, int index) override;
    void AddComboItem(pagrim::ControlId id, const std::string& text) override;
    std::string GetComboItemText(pagrim::ControlId id, int index) override;
    int ListRowCount() override;
    int ListSelectedCount() override;
    int ListNextSelected(int after) override;
    std::string ListCellText(int row, int column) override;
    void ListInsertRow(int row, const std::string& path) override;
    void ListSetCellText(int row, int column, const std::string& text) override;
    std::string ListCellToolTip(int row, int column) override;
    void ListSetCellToolTip(int row, int column, const std::string& text) override;
    void ListSelectRow(int row, bool select) override;
    void ListDeleteRow(int row) override;
    void ListDeleteAll() override;
    void ShowNote(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    bool AskYesNo(const std::string& text, bool noIsDefault = false) override;
    int AskChoice(const std::string& text, const std::vector<std::string>& buttons, int defaultButton) override;
    void ListScrollTo(int row) override;
    void ListShowTurn(int row, int quarterTurns) override;
    bool AskOpenFiles(const pagrim::FileDialogRequest& request, std::vector<std::string>& paths) override;
    bool AskSaveFile(const pagrim::FileDialogRequest& request, std::string& path) override;
    bool AskFolder(const pagrim::FileDialogRequest& request, std::string& path) override;
    bool OpenPath(const std::string& path) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;

    // For tests: the loader of the list's thumbnails, the options line and the pages line.
    ThumbnailLoader* Thumbnails() const { return m_thumbnails; }
    QLabel* OptionsLine() const { return m_optionsLine; }
    QLabel* PageTally() const { return m_pageTally; }
    // The window's default size: the template's.
    QSize TemplateSize() const { return m_templateSize; }
    // The smallest size the controls stay usable at: the template's width, the list three rows
    // high beside its buttons packed together, the banner mostly hidden.
    QSize SmallestSize() const;
    CPreviewStatic* Preview() const { return m_preview; }
    CDropListCtrl* List() const { return m_list; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // How a control follows the window's size: which of its edges move with the extra width
    // (dx), the list's extra height, the lower block's extra height and the preview's extra width.
    enum class Anchor {
        TopLeft,       // the banner
        TopStretch,    // the line under the banner: as wide as the window
        List,          // grows both ways
        TopRight,      // the buttons beside the list
        Preview,       // grows with the lower block
        Lower,         // the page controls and their group: beside the preview, centred on it
        LowerStretch,  // the output edit and the options line: up to the right edge
        LowerRight,    // "..."
        BottomLeft,    // Help
        BottomStretch, // the line over the buttons, the pages line
        BottomRight,   // Option, Convert, Cancel
    };
    struct Placement {
        QWidget* widget;
        Anchor anchor;
        QRect base; // at the template's size
        int packedY = 0; // TopRight: its top when the list is at its smallest
    };

    // Pixels of a box given in dialog units of the dialog font.
    QRect DlgRect(int x, int y, int width, int height) const;
    void CreateControls();
    QWidget* CreateHelpButton();  // stands in for the menu button
    QWidget* CreatePreviewPane(); // stands in for the preview pane
    void SetTabOrder();
    void Place(QWidget* widget, Anchor anchor) { m_placements.push_back({widget, anchor, {}}); }
    // Takes the controls' places at the template's size as the base of every later layout.
    void RecordLayout();
    void LayOutControls();
    void CreateShortcuts();
    void GiveToolTips();
    // Thumbnails and page counts of the rows.
    void ShowThumbnail(QTreeWidgetItem* item);
    void OnThumbnailsReady(const QStringList& paths);
    QPixmap ThumbnailPixmap(const Thumbnail* thumbnail, int turns) const;
    // After rows come or go: drops the thumbnails no row waits for and counts the pages anew,
    // once the current event is done (a move deletes and inserts rows one by one).
    void ScheduleListSummary();
    void UpdateListSummary();
    void UpdateOptionsLine();
    // The list's sort mark as the logic last sorted it.
    void ShowSortIndicator();
    // The turn the list's first selected row has, for the preview.
    int SelectedTurns() const;
    // Widens a drop-down until its longest item fits; `rightNeighbour` (may be null) then starts
    // further right and keeps its right edge.
    void FitComboToItems(pagrim::ControlId id, QWidget* rightNeighbour);
    void ConnectSignals();
    void Register(pagrim::ControlId id, QWidget* widget, const char* name);
    QComboBox* Combo(pagrim::ControlId id) const;
    QLineEdit* Edit(pagrim::ControlId id) const;
    int RunMessageBox(QMessageBox& box);
    QStringList RunFileDialog(QFileDialog& dialog);

    int m_baseX = 6;  // average character width of the dialog font, pixels
    int m_baseY = 13; // character height of the dialog font, pixels
    std::map<pagrim::ControlId, QWidget*> m_controls; // owned by the dialog as their parent
    CDropListCtrl* m_list = nullptr;
    CPreviewStatic* m_preview = nullptr;
    static constexpr int kAboutCommand = 108; // the Help menu's About item
    std::function<int(QMessageBox&)> m_messageBoxHook;
    std::function<QStringList(QFileDialog&)> m_fileDialogHook;
    std::function<void(COptionsDlg&)> m_optionsDialogHook;
    std::unique_ptr<pagrim::ConverterLogic> m_logic;
    std::vector<Placement> m_placements;
    bool m_layoutRecorded = false;
    QSize m_templateSize;
    ThumbnailLoader* m_thumbnails = nullptr; // owned; deleted first when the window goes
    QLabel* m_optionsLine = nullptr;
    QLabel* m_pageTally = nullptr;
    QTimer* m_listSummary = nullptr;
    std::vector<pagrim::ActiveOption> m_activeOptions; // what the options line shows
};
