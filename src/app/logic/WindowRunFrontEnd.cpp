/*
 * Forwards a run's questions, messages and row updates to the main window's operations. Nothing is
 * cached: row counts, paths and turns are asked anew at each call, so they follow the list as it
 * stands.
 */
#include "logic/WindowRunFrontEnd.h"

namespace pagrim {

int WindowRunFrontEnd::RowCount() { return m_window.ListRowCount(); }

std::string WindowRunFrontEnd::RowPath(int row) { return m_window.ListCellText(row, 0); }

// Turns are looked up by the row's path, not its index; with no lookup function given, each row
// counts as unturned.
int WindowRunFrontEnd::RowQuarterTurns(int row) { return m_turns ? m_turns(RowPath(row)) : 0; }

RunFrontEnd::OpenChoice WindowRunFrontEnd::AskOpenWritten(const std::string&, const std::string& path,
                                                          bool folder)
{
    if (folder) {
        const int answer = m_window.AskChoice("The PDF files were written to\n" + path,
                                              {kOpenFolder, kClose}, 0);
        return answer == 0 ? OpenChoice::Folder : OpenChoice::None;
    }
    const int answer = m_window.AskChoice("The PDF file was written:\n" + path,
                                          {kOpenFile, kOpenFolder, kClose}, 0);
    // The answer is the button's index: 0 file, 1 folder; 2 (Close) and -1 (Escape) both give
    // None.
    return answer == 0 ? OpenChoice::File : answer == 1 ? OpenChoice::Folder : OpenChoice::None;
}

void WindowRunFrontEnd::SetRowState(int row, const std::string& text)
{
    // The run reads the count at every step, so a row it names exists.
    m_window.ListSetCellText(row, 1, text);
    // Clears the reason an earlier failure may have left, so it does not outlive that state.
    m_window.ListSetCellToolTip(row, 1, "");
}

void WindowRunFrontEnd::SetRowFailure(int row, const std::string& text, const std::string& reason)
{
    m_window.ListSetCellText(row, 1, text);
    m_window.ListSetCellToolTip(row, 1, reason);
}

bool WindowRunFrontEnd::AskYesNo(const std::string& text) { return m_window.AskYesNo(text); }

void WindowRunFrontEnd::ShowMessage(const std::string& text) { m_window.ShowMessage(text); }

void WindowRunFrontEnd::ShowError(const std::string& text) { m_window.ShowError(text); }

bool WindowRunFrontEnd::OpenFile(const std::string& path) { return m_window.OpenPath(path); }

bool WindowRunFrontEnd::OpenFolder(const std::string& path) { return m_window.OpenPath(path); }

} // namespace pagrim
