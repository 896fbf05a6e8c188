#pragma once

#include <QStringList>
#include <QTimer>
#include <QTreeWidget>

class QMimeData;

// The input list: a two-column report of paths and states that takes files dropped from a file
// manager, and whose selected rows can be dragged to another place in the list. Which dropped
// files are kept, and how rows move, are the window logic's rules: this control only hands over
// the local paths in the drop's order, or the row the dragged rows were dropped before.
//
// Each row shows a thumbnail of its file's first frame and its page count beside the path (the
// count in kFramesRole of column 0); a path too long for its column is shortened in the middle
// and shown whole in the cell's tooltip. The State cell carries an icon of its own.
class CDropListCtrl : public QTreeWidget {
    Q_OBJECT

public:
    // Column 0: the file's frames; kFramesCounting while unknown, 0 when it cannot be read.
    static constexpr int kFramesRole = Qt::UserRole + 1;
    static constexpr int kFramesCounting = -1;
    // Column 0: the clockwise quarter turns the row's thumbnail shows (0 to 3).
    static constexpr int kTurnsRole = Qt::UserRole + 2;
    static constexpr int kThumbnailSide = 24; // logical pixels
    static constexpr int kPathColumnMin = 400; // the columns' widths at the smallest size
    static constexpr int kStateColumn = 180;

    explicit CDropListCtrl(QWidget* parent = nullptr);

    // Inserts a row for `path` (its State empty) at `row`.
    QTreeWidgetItem* InsertRow(int row, const QString& path);

    // What a drag of the selected rows carries: a type of our own naming this list, so rows never
    // leave the window and a drag from another window is never taken for one.
    QMimeData* SelectedRowsData() const;

    // The row a drop at `position` (viewport pixels) goes before: the row under it, or the next
    // one when it is in the row's lower half; the row count below the last row.
    int DropRowAt(QPoint position) const;

    // A note drawn over the foot of the list for `milliseconds`, then gone; it takes no input
    // and hides nothing for long. A new note replaces the one shown.
    void ShowNote(const QString& text, int milliseconds = 8000);
    // The note shown now; empty when none.
    QString Note() const { return m_note; }
    // What an empty list shows in its middle.
    static QString EmptyHint() { return QStringLiteral("Drop images or folders here, or press Ctrl+O"); }

signals:
    void filesDropped(const QStringList& paths);
    // The selected rows were dragged and dropped before row `dropRow` (the count: at the end).
    void rowsDropped(int dropRow);

protected:
    bool viewportEvent(QEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The path column takes the room the State column leaves, never less than at the start.
    void FitColumns();
    static QStringList LocalPaths(const QMimeData* data);
    bool IsOwnRowDrag(const QMimeData* data) const;
    void ShowDropRow(int row);

    void PaintNote();

    int m_dropRow = -1; // where the line between rows shows while rows are dragged; -1: none
    QString m_note;
    QTimer m_noteTimer;
};
