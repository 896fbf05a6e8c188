#include "CDropListCtrl.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace {

const QString kRowsMimeType = QStringLiteral("application/x-pagrim-list-rows");

} // namespace

CDropListCtrl::CDropListCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Input Files"), QStringLiteral("State")});
    setColumnWidth(0, 400);
    setColumnWidth(1, 180);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideNone);
    // A press on a selected row and a move drags the selection; on empty space it still
    // selects with a rubber band.
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false); // ours is drawn between rows, never onto one

    m_noteTimer.setSingleShot(true);
    connect(&m_noteTimer, &QTimer::timeout, this, [this] {
        m_note.clear();
        viewport()->update();
    });
}

void CDropListCtrl::ShowNote(const QString& text, int milliseconds)
{
    m_note = text;
    m_noteTimer.start(milliseconds);
    viewport()->update();
}

void CDropListCtrl::PaintNote()
{
    // The colours and the look of a tooltip, at the foot of the list, as wide as its text.
    constexpr int kMargin = 4;
    QPainter painter(viewport());
    const QRect room = viewport()->rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    QRect text = painter.fontMetrics().boundingRect(room, Qt::AlignLeft | Qt::TextWordWrap, m_note);
    QRect box = text.adjusted(-kMargin, -kMargin, kMargin, kMargin);
    box.moveBottomLeft(room.bottomLeft());
    text.moveCenter(box.center());
    painter.setPen(palette().color(QPalette::ToolTipText));
    painter.setBrush(palette().color(QPalette::ToolTipBase));
    painter.drawRect(box);
    painter.drawText(text, Qt::AlignLeft | Qt::TextWordWrap, m_note);
}

QMimeData* CDropListCtrl::SelectedRowsData() const
{
    auto* data = new QMimeData;
    data->setData(kRowsMimeType, QByteArray::number(reinterpret_cast<quintptr>(this)));
    return data;
}

bool CDropListCtrl::IsOwnRowDrag(const QMimeData* data) const
{
    return data && data->data(kRowsMimeType) == QByteArray::number(reinterpret_cast<quintptr>(this));
}

int CDropListCtrl::DropRowAt(QPoint position) const
{
    QTreeWidgetItem* item = itemAt(position);
    if (!item)
        return topLevelItemCount();
    const int row = indexOfTopLevelItem(item);
    return position.y() < visualItemRect(item).center().y() ? row : row + 1;
}

void CDropListCtrl::startDrag(Qt::DropActions)
{
    if (selectedItems().isEmpty())
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(SelectedRowsData());
    drag->exec(Qt::MoveAction); // the drop handler has moved the rows; nothing to remove here
    ShowDropRow(-1);
}

void CDropListCtrl::ShowDropRow(int row)
{
    if (row == m_dropRow)
        return;
    m_dropRow = row;
    viewport()->update();
}

QStringList CDropListCtrl::LocalPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

// A drop only reads the names: it is taken as a copy or a link, never as a move, which would
// let the file manager remove the files it dragged.
static bool AcceptAsCopy(QDropEvent* event)
{
    const Qt::DropActions possible = event->possibleActions();
    if (possible & Qt::CopyAction)
        event->setDropAction(Qt::CopyAction);
    else if (possible & Qt::LinkAction)
        event->setDropAction(Qt::LinkAction);
    else
        return false;
    event->accept();
    return true;
}

void CDropListCtrl::dragEnterEvent(QDragEnterEvent* event)
{
    if (IsOwnRowDrag(event->mimeData())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        ShowDropRow(DropRowAt(event->position().toPoint()));
        return;
    }
    if (LocalPaths(event->mimeData()).isEmpty() || !AcceptAsCopy(event))
        event->ignore();
}

void CDropListCtrl::dragMoveEvent(QDragMoveEvent* event)
{
    if (IsOwnRowDrag(event->mimeData())) {
        QTreeWidget::dragMoveEvent(event); // scrolls the list near its edges
        event->setDropAction(Qt::MoveAction);
        event->accept();
        ShowDropRow(DropRowAt(event->position().toPoint()));
        return;
    }
    if (LocalPaths(event->mimeData()).isEmpty() || !AcceptAsCopy(event))
        event->ignore();
}

void CDropListCtrl::dragLeaveEvent(QDragLeaveEvent* event)
{
    ShowDropRow(-1);
    QTreeWidget::dragLeaveEvent(event);
}

void CDropListCtrl::dropEvent(QDropEvent* event)
{
    if (IsOwnRowDrag(event->mimeData())) {
        ShowDropRow(-1);
        event->setDropAction(Qt::MoveAction);
        event->accept();
        emit rowsDropped(DropRowAt(event->position().toPoint()));
        return;
    }
    const QStringList paths = LocalPaths(event->mimeData());
    if (paths.isEmpty() || !AcceptAsCopy(event)) {
        event->ignore();
        return;
    }
    emit filesDropped(paths);
}

void CDropListCtrl::paintEvent(QPaintEvent* event)
{
    QTreeWidget::paintEvent(event);
    if (!m_note.isEmpty())
        PaintNote();
    if (m_dropRow < 0 || topLevelItemCount() == 0)
        return;
    const bool after = m_dropRow >= topLevelItemCount();
    const QRect row = visualItemRect(topLevelItem(after ? topLevelItemCount() - 1 : m_dropRow));
    const int y = after ? row.bottom() : row.top();
    QPainter painter(viewport());
    painter.fillRect(QRect(0, y - 1, viewport()->width(), 2), palette().color(QPalette::Highlight));
}
