/*
 * Shows how far a conversion has come and turns attempts to close the window into a request to
 * stop. The button, Escape and the close box all end in reject(), which before Finish() only sets
 * the atomic flag the run reads. Finish() sets m_finished, and from then on closing works as in a
 * plain QDialog.
 */
#include "CRunProgressDlg.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

CRunProgressDlg::CRunProgressDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("RunProgress"));
    setWindowTitle(QStringLiteral("Karvo Pagrim"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    m_fileLabel = new QLabel(QStringLiteral("Converting..."), this);
    m_nameLabel = new QLabel(this);
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->setMinimumWidth(360);
    m_frameLabel = new QLabel(this);
    m_bar = new QProgressBar(this);
    // An empty range makes the bar a busy indicator until SetProgress gives it a real one.
    m_bar->setRange(0, 0);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("Cancel"));
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &CRunProgressDlg::reject);
    layout->addWidget(m_fileLabel);
    layout->addWidget(m_nameLabel);
    layout->addWidget(m_frameLabel);
    layout->addWidget(m_bar);
    layout->addWidget(m_cancelButton, 0, Qt::AlignRight);
    // The size is fixed while the name label is still empty, so a long file name cannot widen the
    // window; SetProgress shortens it to the label's width instead.
    setFixedSize(sizeHint());
}

void CRunProgressDlg::SetProgress(int row, int rowCount, const QString& path, int frame,
                                  int frameCount)
{
    // A late report must not overwrite the cancelling text.
    if (m_cancel)
        return;
    m_fileLabel->setText(QStringLiteral("Converting file %1 of %2").arg(row + 1).arg(rowCount));
    const QString name = QFileInfo(path).fileName();
    m_nameLabel->setText(fontMetrics().elidedText(name, Qt::ElideMiddle, m_nameLabel->width()));
    m_nameLabel->setToolTip(path);
    m_frameLabel->setText(frameCount > 1
                              ? QStringLiteral("Frame %1 of %2").arg(frame + 1).arg(frameCount)
                              : QString());
    // Files are the bar's unit; the frames of a multi-frame file fill its share.
    m_bar->setRange(0, rowCount * 100);
    // Row 1 of 4 at frame 2 of 5 gives 100 + 40 = 140 of 400. A frame count of 0 adds nothing and
    // avoids dividing by zero.
    m_bar->setValue(row * 100 + (frameCount > 0 ? frame * 100 / frameCount : 0));
}

void CRunProgressDlg::Finish()
{
    m_finished = true;
    accept();
}

void CRunProgressDlg::reject()
{
    if (m_finished) {
        QDialog::reject();
        return;
    }
    m_cancel = true;
    m_cancelButton->setEnabled(false);
    m_fileLabel->setText(QStringLiteral("Cancelling after the current frame..."));
}

void CRunProgressDlg::closeEvent(QCloseEvent* event)
{
    if (m_finished) {
        QDialog::closeEvent(event);
        return;
    }
    // Ignoring the event keeps the window open; the close box then counts as Cancel.
    event->ignore();
    reject();
}
