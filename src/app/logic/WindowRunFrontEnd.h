#pragma once

#include "convert/RunFrontEnd.h"
#include "logic/WindowOperations.h"

#include <functional>

namespace pagrim {

// A run started from the main window, talking to it on the window's own thread: rows are the
// input list's, the state is column 1, questions and messages are the window's message boxes.
class WindowRunFrontEnd : public RunFrontEnd {
public:
    // `turns` gives a listed file's quarter turns; none: no row is turned.
    explicit WindowRunFrontEnd(WindowOperations& window,
                               std::function<int(const std::string&)> turns = {})
        : m_window(window), m_turns(std::move(turns))
    {
    }

    // Buttons of the closing message.
    static constexpr const char* kOpenFile = "Open &file";
    static constexpr const char* kOpenFolder = "Open f&older";
    static constexpr const char* kClose = "&Close";

    int RowCount() override;
    std::string RowPath(int row) override;
    int RowQuarterTurns(int row) override;
    void SetRowState(int row, const std::string& text) override;
    // The reason is the State cell's tooltip.
    void SetRowFailure(int row, const std::string& text, const std::string& reason) override;
    bool AskYesNo(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    bool OpenFile(const std::string& path) override;
    bool OpenFolder(const std::string& path) override;
    // The closing message names what was written, whole, and offers to open the file or its
    // folder (a run of one PDF per image: the folder).
    OpenChoice AskOpenWritten(const std::string& question, const std::string& path, bool folder) override;

private:
    WindowOperations& m_window;
    std::function<int(const std::string&)> m_turns;
};

} // namespace pagrim
