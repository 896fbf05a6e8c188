/*
 * Shows a scaled picture of one file, or a placeholder, in a sunken pane. SetPreviewFile() asks
 * the loader for a decode, whose answer reaches ShowPicture() with a request number; answers to
 * older requests are dropped there. The picture passes through three stages: m_decoded as loaded,
 * m_image with the quarter turns applied, and m_scaled as fitted to the pane by paintEvent(). A
 * change at one stage must discard those after it. Mouse clicks are held back by a timer so that a
 * double click is not also reported as a single one.
 */
#include "CPreviewStatic.h"

#include "PreviewGeometry.h"
#include "PreviewLoader.h"
#include "settings/DialogUnits.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTransform>
#include <QUrl>

#include <algorithm>

namespace {

const QColor kGrey(128, 128, 128);

QRect ToQRect(const pagrim::PreviewRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

} // namespace

CPreviewStatic::CPreviewStatic(QWidget* parent) : QFrame(parent), m_loader(new PreviewLoader(this))
{
    pagrim::SetControlId(this, 1023);
    // The sunken client edge of the original control.
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    connect(m_loader, &PreviewLoader::loaded, this,
            [this](quint64 request, const QString&, const QImage& image, QSize fullSize) {
                ShowPicture(request, image, fullSize);
            });
    // The timer is started by a release and stopped by a double click; if it runs out, the click
    // was a single one.
    m_clickTimer.setSingleShot(true);
    connect(&m_clickTimer, &QTimer::timeout, this, &CPreviewStatic::clicked);
}

CPreviewStatic::~CPreviewStatic() = default;

void CPreviewStatic::SetPreviewFile(const QString& path)
{
    // One click on a list row raises several item changes; the same unchanged file is not
    // decoded again.
    const QFileInfo info(path);
    // Size and time are compared along with the path, so a file rewritten under the same name is
    // loaded again.
    const QDateTime modified = info.lastModified();
    if (m_request != 0 && path == m_path && info.size() == m_fileSize && modified == m_fileModified)
        return;
    m_fileSize = info.size();
    m_fileModified = modified;
    m_path = path;
    Request();
}

void CPreviewStatic::Request()
{
    // A picture of the pane's size in device pixels is all it can show.
    const QSize client = contentsRect().size() * devicePixelRatioF();
    // The longer side counts, and is at least 1 even for an empty pane. Example: a 196 x 146
    // client area at a pixel ratio of 1.5 is 294 x 219, so 294 is asked for.
    m_requestedSide = std::max({client.width(), client.height(), 1});
    m_request = m_loader->Request(m_path, m_requestedSide);
    update(); // the loading sign
}

void CPreviewStatic::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // Example: after a request for 200 the limit is 200 * 5 / 4 = 250, so a side of 250 keeps the
    // picture and 251 loads it anew.
    const QSize client = contentsRect().size() * devicePixelRatioF();
    // Shrinking needs nothing new; growing by a little is not worth a decode.
    if (m_request != 0 && !m_path.isEmpty() &&
        std::max(client.width(), client.height()) > m_requestedSide * 5 / 4)
        Request();
}

void CPreviewStatic::SetQuarterTurns(int quarterTurns)
{
    // Brings any count into 0 to 3, negative ones too: -1 gives (-1 + 4) % 4 = 3, and 5 gives 1.
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (turns == m_turns)
        return;
    m_turns = turns;
    ApplyTurns();
    update();
}

void CPreviewStatic::ApplyTurns()
{
    // paintEvent() compares just the size of m_scaled, and a half turn keeps the size, so the old
    // pixels would stay if this were not emptied.
    m_scaled = QImage();
    // Without a picture the turns are merely remembered; ShowPicture() applies them when one
    // arrives.
    if (!m_hasImage)
        return;
    // Turned from m_decoded rather than from m_image, so successive turns do not add up and no new
    // decode is needed.
    m_image = m_turns == 0 ? m_decoded : m_decoded.transformed(QTransform().rotate(90.0 * m_turns));
    const bool across = m_turns % 2 != 0;
    // The layout works with the file's full size, not the decoded one: 4000 x 3000 turned once
    // becomes 3000 x 4000.
    m_imageWidth = across ? m_decodedFull.height() : m_decodedFull.width();
    m_imageHeight = across ? m_decodedFull.width() : m_decodedFull.height();
}

bool CPreviewStatic::IsLoading() const { return m_loader->IsBusy(); }

void CPreviewStatic::ShowPicture(quint64 request, const QImage& image, QSize fullSize)
{
    // A late answer for a file or size no longer wanted must not replace the current picture.
    if (request != m_request)
        return;
    m_decoded = image;
    m_decodedFull = fullSize;
    m_scaled = QImage();
    m_hasImage = !image.isNull() && fullSize.width() > 0 && fullSize.height() > 0;
    if (m_hasImage) {
        ApplyTurns();
    } else {
        m_decoded = QImage();
        m_image = QImage();
        // With no picture the layout still needs a size, so the placeholder's stands in,
        // unaffected by turns.
        m_imageWidth = pagrim::kPreviewPlaceholderWidth;
        m_imageHeight = pagrim::kPreviewPlaceholderHeight;
    }
    update();
    // Emitted after a failed load as well, once the placeholder has been set up.
    emit pictureShown();
}

void CPreviewStatic::OpenPreviewFile() const
{
    if (!m_path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(m_path));
}

void CPreviewStatic::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event); // the sunken edge

    const QRect client = contentsRect();
    const int W = client.width();
    const int H = client.height();
    QPainter painter(this);
    painter.setClipRect(client);
    // The clip was set in widget coordinates; from here on (0, 0) is the client area's top left
    // corner.
    painter.translate(client.topLeft());
    painter.setRenderHint(QPainter::Antialiasing, false);

    painter.fillRect(0, 0, W, H, m_hasImage ? kGrey : QColor(255, 255, 255));
    const pagrim::PreviewLayout layout = pagrim::ComputePreviewLayout(W, H, m_imageWidth, m_imageHeight, m_hasImage);
    const QRect imageBox = ToQRect(layout.imageBox);

    if (m_hasImage && imageBox.width() > 0 && imageBox.height() > 0) {
        // The scaled copy is kept between paints and remade when the box changes size or the copy
        // was emptied.
        if (m_scaled.size() != imageBox.size())
            m_scaled = m_image.scaled(imageBox.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        painter.drawImage(imageBox.topLeft(), m_scaled);
    }

    // The frame: pens centred on the client area's edges, so only part of each shows, thinner at
    // the top and left than at the right and bottom.
    painter.setPen(QPen(kGrey, 5, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(0, 0, W, 0);
    painter.drawLine(0, 0, 0, H);
    painter.setPen(QPen(kGrey, 6, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPolyline(QPolygon({QPoint(W, 1), QPoint(W, H), QPoint(1, H)}));

    painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPolyline(QPolygon({QPoint(layout.shadow[0].x, layout.shadow[0].y),
                                   QPoint(layout.shadow[1].x, layout.shadow[1].y),
                                   QPoint(layout.shadow[2].x, layout.shadow[2].y)}));

    if (!m_hasImage) {
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(13); // a character cell 15 pixels high
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(255, 230, 217));
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(QColor(255, 255, 255));
        const QRect textBox = ToQRect(layout.textBox);
        // This narrower clip stays in force until the loading sign below sets the whole pane
        // again.
        painter.setClipRect(textBox, Qt::IntersectClip);
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, tr("Preview"));
    }

    if (IsLoading()) {
        // A large file takes seconds: what the pane showed stays, dimmed, and says why it waits.
        painter.setClipRect(QRect(0, 0, W, H));
        painter.fillRect(0, 0, W, H, QColor(255, 255, 255, 160));
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(13);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(64, 64, 64));
        // Undoes the opaque background the placeholder text may have set, which would put white
        // blocks behind these letters.
        painter.setBackgroundMode(Qt::TransparentMode);
        painter.drawText(QRect(0, 0, W, H), Qt::AlignCenter | Qt::TextSingleLine, tr("Loading\u2026"));
    }
}

void CPreviewStatic::mousePressEvent(QMouseEvent* event)
{
    m_pressInside = event->button() == Qt::LeftButton;
    QFrame::mousePressEvent(event);
}

void CPreviewStatic::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs both press and release of the left button, with the release inside; dragging
    // out before letting go cancels it.
    const bool click = m_pressInside && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressInside = false;
    QFrame::mouseReleaseEvent(event);
    // The second release of a double click comes after doubleClicked() and must not start the
    // timer; the flag is then cleared for the next click.
    if (click && !m_doubleClicked)
        m_clickTimer.start(QApplication::doubleClickInterval());
    m_doubleClicked = false;
}

void CPreviewStatic::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QFrame::mouseDoubleClickEvent(event);
        return;
    }
    // The first click of the pair is no click of its own.
    m_clickTimer.stop();
    m_doubleClicked = true;
    m_pressInside = false;
    emit doubleClicked();
}
