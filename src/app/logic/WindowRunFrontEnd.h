#pragma once

#include "convert/RunFrontEnd.h"
#include "logic/WindowOperations.h"

namespace pagrim {

// A run started from the main window, talking to it on the window's own thread: rows are the
// input list's, the state is column 1, questions and messages are the window's message boxes.
class WindowRunFrontEnd : public RunFrontEnd {
public:
    explicit WindowRunFrontEnd(WindowOperations& window) : m_window(window) {}

    int RowCount() override;
    std::string RowPath(int row) override;
    void SetRowState(int row, const std::string& text) override;
    // The reason is the State cell's tooltip.
    void SetRowFailure(int row, const std::string& text, const std::string& reason) override;
    bool AskYesNo(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    bool OpenFile(const std::string& path) override;
    bool OpenFolder(const std::string& path) override;

private:
    WindowOperations& m_window;
};

} // namespace pagrim
