#pragma once

#include "convert/RunFrontEnd.h"

#include <cstdio>
#include <string>
#include <vector>

namespace pagrim {

// The run's front end on a terminal: rows are the command line's inputs, states and messages go
// to stderr, overwrite questions are answered by --overwrite, at the terminal, or No.
class TerminalFrontEnd : public RunFrontEnd {
public:
    // `live`: stderr is a terminal, so progress is one line rewritten in place; otherwise each
    // input gets a line of its own.
    TerminalFrontEnd(std::vector<std::string> inputs, bool overwrite, bool quiet,
                     std::FILE* err = stderr, bool live = false);
    ~TerminalFrontEnd() override;

    int RowCount() override;
    std::string RowPath(int row) override;
    // --turn's quarter turns, one per input (missing ones are 0).
    void SetQuarterTurns(std::vector<int> turns) { m_turns = std::move(turns); }
    int RowQuarterTurns(int row) override;
    void SetRowState(int row, const std::string& text) override;
    void SetRowFailure(int row, const std::string& text, const std::string& reason) override;
    bool AskYesNo(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    // The closing questions are answered No, so nothing is ever opened from here.
    bool OpenFile(const std::string&) override { return false; }
    bool OpenFolder(const std::string&) override { return false; }
    void FrameStarted(int row, int frame, int frameCount) override;
    bool CancelRequested() override;

    // Set from a signal handler: the run ends after the current frame.
    static void RequestCancel(int signalNumber);
    // The signal that cancelled the run, or 0.
    static int CancelSignal();

    // Every text printed from here on shows `path` as `shown` (the private copy of standard
    // input as "stdin").
    void ShowPathAs(const std::string& path, const std::string& shown);

    // Overwrite questions answered No because no one could be asked.
    int unansweredQuestions() const { return m_unanswered; }

private:
    std::vector<std::string> m_inputs;
    std::vector<int> m_turns;
    bool m_overwrite;
    bool m_quiet;
    std::FILE* m_err;
    int m_unanswered = 0;
    bool m_live;
    bool m_lineShown = false;
    std::string m_aliasPath;
    std::string m_aliasShown;

    void ClearLine();
    std::string Shown(std::string text) const;
};

} // namespace pagrim
