/*
 * Runs conversions through pagrim::RunOffThread and checks what reaches the window's side. A
 * recording front end logs the calls it gets and notes whether one came on a thread other than the
 * application's. One test passes a scripted run to pin the exact order of calls; the other passes
 * the real pagrim::RunConversion over forty JPEGs and clicks Cancel from a timer. Both read the
 * log only after RunOffThread has returned.
 */
#include "CRunProgressDlg.h"
#include "ThreadedRun.h"
#include "convert/ConversionRun.h"
#include "convert/RunFrontEnd.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QMap>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace {

// The window's side of a run: records each call and the thread it came on.
class RecordingFrontEnd : public pagrim::RunFrontEnd {
public:
    std::vector<std::string> rows;
    QStringList events;
    bool offThread = false;
    // Optional hook, called inside AskYesNo after the question is logged and before the answer
    // goes back, so the run is still waiting while it works.
    std::function<void()> onAsk;

    // RowCount and RowPath have their thread checked but log no event, so expected event lists
    // leave them out.
    int RowCount() override { Note(); return static_cast<int>(rows.size()); }
    std::string RowPath(int row) override { Note(); return rows.at(static_cast<std::size_t>(row)); }
    void SetRowState(int row, const std::string& text) override
    {
        Note();
        events << QStringLiteral("state %1 %2").arg(row).arg(QString::fromStdString(text));
    }
    bool AskYesNo(const std::string& text) override
    {
        Note();
        events << "ask " + QString::fromStdString(text);
        if (onAsk)
            onAsk();
        // The answer is yes to every question, which is what takes the scripted run on to
        // ShowMessage for row 0.
        return true;
    }
    void ShowMessage(const std::string& text) override { Note(); events << "message " + QString::fromStdString(text); }
    void ShowError(const std::string& text) override { Note(); events << "error " + QString::fromStdString(text); }
    bool OpenFile(const std::string& path) override { Note(); events << "open " + QString::fromStdString(path); return true; }
    bool OpenFolder(const std::string& path) override { Note(); events << "explore " + QString::fromStdString(path); return true; }

private:
    // The flag is never reset, so a single call on a wrong thread is enough to fail the test.
    // FrameStarted is not overridden here: it is neither logged nor checked.
    void Note()
    {
        if (QThread::currentThread() != qApp->thread())
            offThread = true;
    }
};

// Null when no modal window is open or the active one is of another type, so callers test the
// result.
CRunProgressDlg* ProgressWindow()
{
    return qobject_cast<CRunProgressDlg*>(QApplication::activeModalWidget());
}

} // namespace

class RunProgressTest : public QObject {
    Q_OBJECT

private slots:
    void callsComeInOrderOnTheWindowThread();
    void cancelEndsARealMergeAndLeavesNothing();
};

void RunProgressTest::callsComeInOrderOnTheWindowThread()
{
    RecordingFrontEnd window;
    window.rows = {"/x/a.jpg", "/x/b.jpg"};
    QWidget owner;
    Qt::HANDLE runThread = nullptr;
    const auto run = [&](pagrim::ConvertSettings&, pagrim::ConvertRunState&,
                         pagrim::RunFrontEnd& fe, const pagrim::RunOptions&) {
        // Written on the run's thread and compared only after RunOffThread has returned.
        runThread = QThread::currentThreadId();
        for (int row = 0; row < fe.RowCount(); ++row) {
            fe.FrameStarted(row, 0, 1);
            fe.SetRowState(row, fe.RowPath(row) == "/x/a.jpg" ? "succeeded" : "Load file failed");
            if (row == 0 && fe.AskYesNo("File /x/a.pdf exists, overwrite?"))
                fe.ShowMessage("File /x/a.pdf can not be overwrite.");
        }
        fe.AskYesNo("Open the output file.");
        return pagrim::RunSummary{};
    };
    // A picture of the progress window while the run waits at its first question.
    window.onAsk = [&] {
        // Emptied at once so that the later "Open the output file." question does not overwrite
        // the picture. The lambda's captures must not be used after this.
        window.onAsk = nullptr;
        if (auto* w = ProgressWindow()) {
            const QString dir = qEnvironmentVariable("PAGRIM_SCREENSHOT_DIR");
            if (!dir.isEmpty() && QDir().mkpath(dir))
                w->grab().save(dir + "/progress.png");
        }
    };
    pagrim::ConvertSettings settings;
    pagrim::ConvertRunState state;
    pagrim::RunOffThread(&owner, run, settings, state, window, {});
    QVERIFY(runThread != QThread::currentThreadId());
    QVERIFY(!window.offThread);
    QCOMPARE(window.events,
             QStringList({"state 0 succeeded", "ask File /x/a.pdf exists, overwrite?",
                          "message File /x/a.pdf can not be overwrite.", "state 1 Load file failed",
                          "ask Open the output file."}));
}

void RunProgressTest::cancelEndsARealMergeAndLeavesNothing()
{
    pagrim::test::TempDir dir;
    RecordingFrontEnd window;
    for (int i = 0; i < 40; ++i) {
        const std::string path = dir.file("img" + std::to_string(i) + ".jpg");
        pagrim::test::WriteTestJpeg(path, 1200, 900);
        window.rows.push_back(path);
    }
    pagrim::ConvertSettings settings;
    settings.outputPath = dir.file("out.pdf");
    pagrim::ConvertRunState state;
    // Cancel as soon as the window shows a file being converted.
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto* w = ProgressWindow();
        // Clearing the State cells accounts for the first 40 events, one per row; 42 means the run
        // has gone on to report on the files themselves.
        if (w && window.events.size() >= 42) {
            w->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
            poll.stop();
        }
    });
    // Started before RunOffThread, which returns only with the run's summary; the ticks are
    // handled while that call waits.
    poll.start(5);
    QWidget owner;
    const pagrim::RunSummary summary = pagrim::RunOffThread(
        &owner, &pagrim::RunConversion, settings, state, window, {});
    QVERIFY(summary.cancelled);
    QVERIFY(!pagrim::test::FileExists(settings.outputPath));
    // The run clears every State cell first; of the rows, only the ones it reached have one.
    // No row claims a page in a file that is not there.
    QMap<int, QString> last;
    // Later events replace earlier ones, leaving each row's final text: "state 3 Cancelled" stores
    // "Cancelled" under 3, and a cleared cell stores an empty string.
    for (const QString& e : window.events)
        if (e.startsWith("state "))
            last[e.section(' ', 1, 1).toInt()] = e.section(' ', 2);
    int filled = 0;
    for (const QString& state : last) {
        filled += !state.isEmpty();
        QVERIFY(state.isEmpty() || state == "Cancelled");
    }
    // At least one row was reached, and fewer than 40 shows that the cancel landed before the run
    // had got to them all.
    QVERIFY(filled >= 1 && filled < 40);
    QVERIFY(!window.events.join('\n').contains("ask Open"));
}

QTEST_MAIN(RunProgressTest)
#include "RunProgressTest.moc"
