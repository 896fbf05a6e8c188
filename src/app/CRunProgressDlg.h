#pragma once

#include <QDialog>

#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;

// The modal window shown while a conversion works: which file of how many, which frame, a bar
// and Cancel. Cancel, Escape and the close box only ask the run to stop; the window closes when
// the run has ended.
class CRunProgressDlg : public QDialog {
    Q_OBJECT

public:
    explicit CRunProgressDlg(QWidget* parent);

    // Row and frame count from 0.
    void SetProgress(int row, int rowCount, const QString& path, int frame, int frameCount);
    // Read from the run's thread.
    bool CancelRequested() const { return m_cancel.load(); }
    // The run has ended: close.
    void Finish();
    bool IsFinished() const { return m_finished; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_fileLabel;
    QLabel* m_nameLabel;
    QLabel* m_frameLabel;
    QProgressBar* m_bar;
    QPushButton* m_cancelButton;
    std::atomic<bool> m_cancel{false};
    bool m_finished = false;
};
