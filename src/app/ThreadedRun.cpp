/*
 * Runs a conversion on a worker thread while the window's thread stays in the progress dialog's
 * event loop. MarshallingFrontEnd sends the run's calls, except CancelRequested(), to that thread
 * and blocks the worker until each is answered. Those calls are served only while the event loop
 * turns, so RunOffThread() joins the worker after the dialog has finished, not before.
 */
#include "ThreadedRun.h"

#include "CRunProgressDlg.h"
#include "convert/RunFrontEnd.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include <exception>
#include <thread>

namespace pagrim {

namespace {

// Forwards the run's calls to the window's thread and waits for each.
class MarshallingFrontEnd final : public RunFrontEnd {
public:
    MarshallingFrontEnd(RunFrontEnd& target, CRunProgressDlg& dialog)
        : m_target(target), m_dialog(dialog)
    {
    }

    int RowCount() override { return Call([&] { return m_target.RowCount(); }); }
    std::string RowPath(int row) override { return Call([&] { return m_target.RowPath(row); }); }
    int RowQuarterTurns(int row) override { return Call([&] { return m_target.RowQuarterTurns(row); }); }
    void SetRowState(int row, const std::string& text) override
    {
        // The 0 is there because Call() stores a result, and a variable cannot be void.
        Call([&] { m_target.SetRowState(row, text); return 0; });
    }
    void SetRowFailure(int row, const std::string& text, const std::string& reason) override
    {
        Call([&] { m_target.SetRowFailure(row, text, reason); return 0; });
    }
    bool AskYesNo(const std::string& text) override
    {
        return Call([&] { return m_target.AskYesNo(text); });
    }
    void ShowMessage(const std::string& text) override
    {
        Call([&] { m_target.ShowMessage(text); return 0; });
    }
    void ShowError(const std::string& text) override
    {
        Call([&] { m_target.ShowError(text); return 0; });
    }
    bool OpenFile(const std::string& path) override
    {
        return Call([&] { return m_target.OpenFile(path); });
    }
    bool OpenFolder(const std::string& path) override
    {
        return Call([&] { return m_target.OpenFolder(path); });
    }
    OpenChoice AskOpenWritten(const std::string& question, const std::string& path, bool folder) override
    {
        return Call([&] { return m_target.AskOpenWritten(question, path, folder); });
    }
    void FrameStarted(int row, int frame, int frameCount) override
    {
        Call([&] {
            m_target.FrameStarted(row, frame, frameCount);
            // Done in the same trip as the front end's own call. Already on the window's thread,
            // it asks m_target directly.
            m_dialog.SetProgress(row, m_target.RowCount(),
                                 QString::fromStdString(m_target.RowPath(row)), frame, frameCount);
            return 0;
        });
    }
    // Read straight from the dialog's atomic flag, so the run can ask often without waiting for
    // the window.
    bool CancelRequested() override { return m_dialog.CancelRequested(); }

private:
    template <typename F>
    auto Call(F&& f) -> decltype(f())
    {
        // A blocking queued call to the caller's own thread would deadlock, so there the function
        // is called directly.
        if (QThread::currentThread() == m_dialog.thread())
            return f();
        // The result type needs a default value to start from. Capturing locals by reference works
        // because this frame waits until the call has been made.
        decltype(f()) result{};
        QMetaObject::invokeMethod(
            &m_dialog, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }

    RunFrontEnd& m_target;
    CRunProgressDlg& m_dialog;
};

} // namespace

RunSummary RunOffThread(QWidget* owner, const ConverterLogic::RunFunction& run,
                        ConvertSettings& settings, ConvertRunState& state, RunFrontEnd& frontEnd,
                        const RunOptions& options)
{
    CRunProgressDlg dialog(owner);
    MarshallingFrontEnd marshal(frontEnd, dialog);
    RunSummary summary;
    std::exception_ptr failure;
    // The progress window takes the input now; the wait cursor would hide its Cancel button.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    std::thread worker([&] {
        try {
            summary = run(settings, state, marshal, options);
        } catch (...) {
            // An exception leaving a std::thread would end the program, so it is kept and thrown
            // again on the caller's thread after the join.
            failure = std::current_exception();
        }
        // Posted after a failure too, or the loop below would not end. The run's earlier calls
        // were waited for, so none is still queued behind it.
        QMetaObject::invokeMethod(&dialog, [&] { dialog.Finish(); }, Qt::QueuedConnection);
    });
    // Should exec() return before Finish() has run, the dialog is opened again, as the worker
    // still needs its event loop.
    while (!dialog.IsFinished())
        dialog.exec();
    // Once joined, the worker's writes to summary and failure can be read here without a lock.
    worker.join();
    QApplication::restoreOverrideCursor();
    if (failure)
        std::rethrow_exception(failure);
    return summary;
}

} // namespace pagrim
