#include "CDropListCtrl.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>

#include "logic/WindowSummaries.h"

#include <algorithm>

namespace {

const QString kRowsMimeType = QStringLiteral("application/x-pagrim-list-rows");

// A row of the list: its path cell's tooltip is the whole path unless one is set.
class FileRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    QVariant data(int column, int role) const override
    {
        QVariant value = QTreeWidgetItem::data(column, role);
        if (column == 0 && role == Qt::ToolTipRole && !value.isValid())
            return text(0);
        return value;
    }
};

// Paints the page count at the right of the path cell, the path shortened in the middle into
// what the count leaves; the State cell's icon at the size of a small icon.
class FileRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QString count = index.column() == 0
            ? QString::fromStdString(pagrim::PageCountText(index.data(CDropListCtrl::kFramesRole).toInt()))
            : QString();
        if (count.isEmpty()) {
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
            return;
        }
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        const int countWidth = opt.fontMetrics.horizontalAdvance(count) + 3 * margin;
        opt.text = opt.fontMetrics.elidedText(opt.text, Qt::ElideMiddle,
                                              std::max(0, text.width() - 2 * margin - countWidth));
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        // Beside the name, a little apart from it, and never past the cell's end.
        const int nameEnd = text.left() + margin + opt.fontMetrics.horizontalAdvance(opt.text);
        QRect countBox(std::min(nameEnd + 2 * margin + opt.fontMetrics.averageCharWidth() * 2,
                                text.right() - countWidth + 1),
                       text.top(), countWidth, text.height());
        const bool selected = opt.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = opt.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        painter->save();
        painter->setPen(selected ? opt.palette.color(group, QPalette::HighlightedText)
                                 : opt.palette.color(group, QPalette::PlaceholderText));
        painter->drawText(countBox.adjusted(margin, 0, -margin, 0), Qt::AlignLeft | Qt::AlignVCenter, count);
        painter->restore();
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() == 1)
            option->decorationSize = QSize(16, 16);
    }
};

} // namespace

CDropListCtrl::CDropListCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Input Files"), QStringLiteral("State")});
    setColumnWidth(0, kPathColumnMin);
    setColumnWidth(1, kStateColumn);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(false); // made clickable below, once Qt's own sort is off
    header()->setSectionsMovable(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    // A click on a header sorts (the window's logic decides how); Qt's own sort stays off.
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideMiddle); // a path's folder gives way before its name
    setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    setItemDelegate(new FileRowDelegate(this));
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

QTreeWidgetItem* CDropListCtrl::InsertRow(int row, const QString& path)
{
    auto* item = new FileRow(QStringList{path, QString()});
    insertTopLevelItem(row, item);
    return item;
}

bool CDropListCtrl::viewportEvent(QEvent* event)
{
    // The viewport changes size with the window and when a scroll bar comes or goes.
    if (event->type() == QEvent::Resize)
        FitColumns();
    return QTreeWidget::viewportEvent(event);
}

void CDropListCtrl::FitColumns()
{
    setColumnWidth(0, std::max(kPathColumnMin, viewport()->width() - columnWidth(1)));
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
    if (topLevelItemCount() == 0) {
        // An empty list says how to fill it.
        QPainter painter(viewport());
        painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                         EmptyHint());
    }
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
