#pragma once

#include "convert/RunFrontEnd.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pagrim::test {

// Records everything a run shows, in order, and answers questions from a script.
class FakeFrontEnd : public RunFrontEnd {
public:
    std::vector<std::string> rows;
    std::map<int, std::string> states;
    std::map<int, std::string> reasons; // the reason shown with a row's state, if any
    std::vector<std::string> events;  // "state 0 succeeded", "ask ...", "message ...", ...
    std::deque<bool> answers;         // for AskYesNo, in order; default when empty: defaultAnswer
    bool defaultAnswer = true;
    bool openSucceeds = true;
    // Cancels when the run starts this (row, frame); -1: never.
    int cancelAtRow = -1;
    int cancelAtFrame = -1;
    bool cancelled = false;
    // Cancels from the run's n-th look at Cancel on (counted from 1); -1: never.
    int cancelAtPoll = -1;
    int polls = 0;
    // Called at each look at Cancel, before it is answered.
    std::function<void()> onPoll;

    std::map<int, int> turns; // rows' quarter turns; missing: 0

    int RowCount() override { return static_cast<int>(rows.size()); }
    int RowQuarterTurns(int row) override { return turns.count(row) ? turns.at(row) : 0; }
    std::string RowPath(int row) override { return rows.at(static_cast<std::size_t>(row)); }
    void SetRowState(int row, const std::string& text) override
    {
        states[row] = text;
        reasons.erase(row);
        events.push_back("state " + std::to_string(row) + " " + text);
    }
    void SetRowFailure(int row, const std::string& text, const std::string& reason) override
    {
        states[row] = text;
        reasons[row] = reason;
        events.push_back("state " + std::to_string(row) + " " + text);
    }
    bool AskYesNo(const std::string& text) override
    {
        events.push_back("ask " + text);
        if (answers.empty())
            return defaultAnswer;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void ShowMessage(const std::string& text) override { events.push_back("message " + text); }
    void ShowError(const std::string& text) override { events.push_back("error " + text); }
    bool OpenFile(const std::string& path) override
    {
        events.push_back("open " + path);
        return openSucceeds;
    }
    bool OpenFolder(const std::string& path) override
    {
        events.push_back("explore " + path);
        return openSucceeds;
    }
    void FrameStarted(int row, int frame, int) override
    {
        if (row == cancelAtRow && frame == cancelAtFrame)
            cancelled = true;
    }
    bool CancelRequested() override
    {
        ++polls;
        if (onPoll)
            onPoll();
        if (cancelAtPoll > 0 && polls >= cancelAtPoll)
            cancelled = true;
        return cancelled;
    }

    // Events that start with `prefix`.
    std::vector<std::string> Events(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
};

} // namespace pagrim::test
