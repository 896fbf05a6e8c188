#pragma once

#include <QStringList>
#include <QTreeWidget>

// The input list: a two-column report of paths and states that takes files dropped from a file
// manager. Rows cannot be dragged. Which dropped files are kept is the window logic's rule; this
// control only hands over the local paths, in the drop's order.
class CDropListCtrl : public QTreeWidget {
    Q_OBJECT

public:
    explicit CDropListCtrl(QWidget* parent = nullptr);

signals:
    void filesDropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static QStringList LocalPaths(const QMimeData* data);
};
