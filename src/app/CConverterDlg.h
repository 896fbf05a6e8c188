#pragma once

#include "logic/ConverterLogic.h"
#include "logic/WindowOperations.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class CDropListCtrl;
class CPreviewStatic;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QRadioButton;

// The main window (dialog template 102). Places the controls from the template's dialog units,
// carries out the window operations for ConverterLogic, which holds every rule of the window,
// and forwards the controls' signals to the logic's handlers in ConnectSignals.
class CConverterDlg : public QDialog, public pagrim::WindowOperations {
    Q_OBJECT

public:
    // A null catalogue means the program's own; a null run means RunConversion.
    explicit CConverterDlg(QWidget* parent = nullptr,
                           std::unique_ptr<pagrim::PageSizeCatalog> catalog = nullptr,
                           pagrim::ConverterLogic::RunFunction run = nullptr);
    ~CConverterDlg() override;

    pagrim::ConverterLogic& Logic() { return *m_logic; }
    // The control with a template ID; its object name is also "IDC_…" for lookups by name.
    QWidget* Control(pagrim::ControlId id) const;

    // Seams for tests: when set, they stand in for running the box or dialog modally. The message
    // box hook returns the QMessageBox::StandardButton pressed; the file dialog hook returns the
    // chosen paths, none for Cancel.
    void SetMessageBoxHook(std::function<int(QMessageBox&)> hook) { m_messageBoxHook = std::move(hook); }
    void SetFileDialogHook(std::function<QStringList(QFileDialog&)> hook) { m_fileDialogHook = std::move(hook); }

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
    bool AskYesNo(const std::string& text) override;
    bool AskOpenFiles(const pagrim::FileDialogRequest& request, std::vector<std::string>& paths) override;
    bool AskSaveFile(const pagrim::FileDialogRequest& request, std::string& path) override;
    bool AskFolder(const pagrim::FileDialogRequest& request, std::string& path) override;
    bool OpenPath(const std::string& path) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Pixels of a box given in dialog units of the dialog font.
    QRect DlgRect(int x, int y, int width, int height) const;
    void CreateControls();
    QWidget* CreateHelpButton();  // stands in for the menu button
    QWidget* CreatePreviewPane(); // stands in for the preview pane
    void SetTabOrder();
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
    std::unique_ptr<pagrim::ConverterLogic> m_logic;
};
