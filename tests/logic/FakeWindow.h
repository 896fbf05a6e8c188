/*
 * Stands in for a real window by implementing WindowOperations on plain public containers, so
 * logic can run with no user interface. Setters write into the maps and the row list, and the
 * getters read the same data back, so a test can prepare state before a call and inspect it
 * afterwards. Prompts and dialogs never wait: each records what it was asked, then returns a
 * result prepared beforehand. Queued answers must therefore be filled in before the logic runs, or
 * the prompt counts as refused or closed.
 */
#pragma once

#include "logic/WindowOperations.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace pagrim::test {

// A main window in memory: control states, drop-down items, list rows with their selection,
// and a log of what the logic asked of the window. Questions are answered from a queue.
class FakeWindow : public WindowOperations {
public:
    // Rows are built with positional braces in AddRows and ListInsertRow, so the order of these
    // fields matters. Both leave out turns, which then starts at 0.
    struct Row {
        std::string path;
        std::string state;
        bool selected = false;
        std::string stateTip;
        int turns = 0; // as last shown (ListShowTurn)
    };

    // Holds only controls that EnableControl or a test has touched; IsEnabled treats a missing id
    // as enabled.
    std::map<ControlId, bool> enabled;
    std::map<ControlId, bool> shown;
    std::map<ControlId, bool> checked;
    std::map<ControlId, std::string> edits;
    std::map<ControlId, std::vector<std::string>> items;
    std::map<ControlId, int> selection;
    std::vector<Row> rows;
    ControlId focus = ControlId::Cancel;

    std::vector<std::string> messages;  // ShowMessage and ShowError texts, in order
    std::vector<std::string> notes;     // ShowNote texts, in order
    std::vector<std::string> questions; // AskYesNo texts, in order
    std::deque<bool> answers;           // next answers to questions; No when empty
    std::vector<bool> noDefaults;       // per question: whether No was its default
    std::vector<std::string> choices;   // AskChoice: the text, then " [button|button]" (* default)
    std::deque<int> choiceAnswers;      // next answers to AskChoice; -1 (closed) when empty
    std::vector<int> scrolledTo;        // ListScrollTo rows, in order
    std::vector<std::string> opened;    // OpenPath
    bool openSucceeds = true;           // what OpenPath answers
    std::vector<std::string> stateLog;  // "row:text" for every write into column 1

    // File dialogs: the next result of each (nothing means cancel).
    bool openFilesOk = false;
    // Handed over only while openFilesOk is true. Unlike the queued answers, dialog results are
    // not used up, so a second call gets the same one until the test changes it.
    std::vector<std::string> openFilesResult;
    bool saveOk = false;
    std::string saveResult;
    bool folderOk = false;
    std::string folderResult;
    // Shared by all three dialogs in call order, and filled even when the dialog is cancelled.
    std::vector<FileDialogRequest> dialogRequests;

    // Returns to 0 once every begin has its end, while waitBegins only grows. Two nested begins
    // and two ends leave 0 here and 2 there, which still shows that the cursor was used.
    int waitDepth = 0;
    int waitBegins = 0;

    // Set-up helpers.
    void AddRows(const std::vector<std::string>& paths)
    {
        for (const std::string& p : paths)
            rows.push_back({p, "", false, ""});
    }
    // Replaces the whole selection, whereas ListSelectRow changes a single row. An index outside
    // the list throws from at(), after the old selection has already been cleared.
    void Select(const std::vector<int>& which)
    {
        for (Row& r : rows)
            r.selected = false;
        for (int i : which)
            rows.at(i).selected = true;
    }
    std::vector<std::string> Paths() const
    {
        std::vector<std::string> out;
        for (const Row& r : rows)
            out.push_back(r.path);
        return out;
    }
    // Indexes come out in ascending order whatever order they were selected in: Select({3, 1})
    // gives {1, 3}.
    std::vector<int> Selected() const
    {
        std::vector<int> out;
        for (int i = 0; i < static_cast<int>(rows.size()); ++i)
            if (rows[i].selected)
                out.push_back(i);
        return out;
    }
    bool IsEnabled(ControlId id) const
    {
        auto it = enabled.find(id);
        return it == enabled.end() || it->second;
    }

    // WindowOperations
    void EnableControl(ControlId id, bool enable) override { enabled[id] = enable; }
    void ShowControl(ControlId id, bool show) override { shown[id] = show; }
    void CheckButton(ControlId id, bool check) override { checked[id] = check; }
    void FocusControl(ControlId id) override { focus = id; }
    // Reading an id that was never written adds an empty entry to edits.
    std::string GetEditText(ControlId id) override { return edits[id]; }
    void SetEditText(ControlId id, const std::string& text) override { edits[id] = text; }
    int GetCurSel(ControlId id) override
    {
        auto it = selection.find(id);
        return it == selection.end() ? -1 : it->second;
    }
    void SetCurSel(ControlId id, int index) override { selection[id] = index; }
    void AddComboItem(ControlId id, const std::string& text) override { items[id].push_back(text); }
    std::string GetComboItemText(ControlId id, int index) override { return items[id].at(index); }

    int ListRowCount() override { return static_cast<int>(rows.size()); }
    int ListSelectedCount() override
    {
        return static_cast<int>(Selected().size());
    }
    // The search starts below the given row, so a walk begins with -1. With rows 1 and 3 selected,
    // -1 gives 1, 1 gives 3, and 3 gives -1, which ends the walk.
    int ListNextSelected(int after) override
    {
        for (int i = after + 1; i < static_cast<int>(rows.size()); ++i)
            if (rows[i].selected)
                return i;
        return -1;
    }
    std::string ListCellText(int row, int column) override
    {
        const Row& r = rows.at(row);
        return column == 0 ? r.path : r.state;
    }
    // The position must lie between 0 and the row count, where the count itself appends. Later
    // rows move down by one and keep their selection, state and tip.
    void ListInsertRow(int row, const std::string& path) override
    {
        rows.insert(rows.begin() + row, Row{path, "", false, ""});
    }
    void ListSetCellText(int row, int column, const std::string& text) override
    {
        Row& r = rows.at(row);
        (column == 0 ? r.path : r.state) = text;
        // Each write is logged, even when the text is unchanged, so repeated updates show up.
        // Writing "done" to row 2 adds "2:done".
        if (column == 1)
            stateLog.push_back(std::to_string(row) + ":" + text);
    }
    std::string ListCellToolTip(int row, int column) override
    {
        return column == 1 ? rows.at(row).stateTip : std::string();
    }
    void ListSetCellToolTip(int row, int column, const std::string& text) override
    {
        if (column == 1)
            rows.at(row).stateTip = text;
    }
    void ListSelectRow(int row, bool select) override { rows.at(row).selected = select; }
    void ListScrollTo(int row) override
    {
        // Called only for its bounds check: a bad row throws here, before it can reach the log.
        rows.at(row); // a row that is there
        scrolledTo.push_back(row);
    }
    void ListShowTurn(int row, int quarterTurns) override { rows.at(row).turns = quarterTurns; }
    // Later rows move up by one, so deleting several by index has to run from the highest to the
    // lowest.
    void ListDeleteRow(int row) override { rows.erase(rows.begin() + row); }
    void ListDeleteAll() override { rows.clear(); }

    void ShowNote(const std::string& text) override { notes.push_back(text); }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    // Shares the list with ShowMessage to keep their relative order; the prefix tells the two
    // apart.
    void ShowError(const std::string& text) override { messages.push_back("error: " + text); }
    int AskChoice(const std::string& text, const std::vector<std::string>& buttons, int defaultButton) override
    {
        std::string shown = text + " [";
        // Buttons "Yes" and "No" with default 1 turn "Save?" into "Save? [Yes|*No]". A default
        // that matches no index leaves every button unmarked.
        for (std::size_t i = 0; i < buttons.size(); ++i)
            shown += (i ? "|" : "") + std::string(static_cast<int>(i) == defaultButton ? "*" : "") + buttons[i];
        choices.push_back(shown + "]");
        if (choiceAnswers.empty())
            return -1;
        const int answer = choiceAnswers.front();
        choiceAnswers.pop_front();
        return answer;
    }
    bool AskYesNo(const std::string& text, bool noIsDefault = false) override
    {
        questions.push_back(text);
        // Pushed together with the question, so both lists share an index. The flag is only
        // recorded and has no effect on the answer.
        noDefaults.push_back(noIsDefault);
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    bool AskOpenFiles(const FileDialogRequest& request, std::vector<std::string>& paths) override
    {
        dialogRequests.push_back(request);
        // On cancel the caller's paths stay as they were.
        if (openFilesOk)
            paths = openFilesResult;
        return openFilesOk;
    }
    bool AskSaveFile(const FileDialogRequest& request, std::string& path) override
    {
        dialogRequests.push_back(request);
        if (saveOk)
            path = saveResult;
        return saveOk;
    }
    bool AskFolder(const FileDialogRequest& request, std::string& path) override
    {
        dialogRequests.push_back(request);
        if (folderOk)
            path = folderResult;
        return folderOk;
    }

    bool OpenPath(const std::string& path) override
    {
        opened.push_back(path);
        return openSucceeds;
    }

    void BeginWaitCursor() override
    {
        ++waitDepth;
        ++waitBegins;
    }
    void EndWaitCursor() override { --waitDepth; }
};

} // namespace pagrim::test
