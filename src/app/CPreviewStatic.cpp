#include "CPreviewStatic.h"

#include "PreviewGeometry.h"
#include "image/ImageFile.h"
#include "settings/DialogUnits.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace {

// The pane is small; a decoded image is reduced to at most this many pixels on its longer side
// (nearest pixel, as the pane draws without smoothing anyway) so that a large photo costs little
// memory once shown.
constexpr int kMaxKeptSide = 2048;

const QColor kGrey(128, 128, 128);

QImage ToQImage(const pagrim::ImageFrame& frame)
{
    if (frame.width <= 0 || frame.height <= 0 || (frame.channels != 1 && frame.channels != 3))
        return {};
    const std::size_t rowBytes = std::size_t(frame.width) * std::size_t(frame.channels);
    if (frame.stride < rowBytes || frame.pixels.size() < frame.stride * std::size_t(frame.height - 1) + rowBytes)
        return {};

    const int longer = std::max(frame.width, frame.height);
    const double reduce = longer > kMaxKeptSide ? double(kMaxKeptSide) / longer : 1.0;
    const int width = std::max(1, int(frame.width * reduce));
    const int height = std::max(1, int(frame.height * reduce));
    QImage image(width, height, frame.channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y) {
        const std::size_t sourceY = std::size_t(y) * std::size_t(frame.height) / std::size_t(height);
        const std::uint8_t* source = frame.pixels.data() + sourceY * frame.stride;
        uchar* target = image.scanLine(y);
        if (width == frame.width) {
            std::memcpy(target, source, rowBytes);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const std::size_t sourceX = std::size_t(x) * std::size_t(frame.width) / std::size_t(width);
            std::memcpy(target + std::size_t(x) * frame.channels, source + sourceX * frame.channels,
                        std::size_t(frame.channels));
        }
    }
    return image;
}

QRect ToQRect(const pagrim::PreviewRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

} // namespace

CPreviewStatic::CPreviewStatic(QWidget* parent) : QFrame(parent)
{
    pagrim::SetControlId(this, 1023);
    // The sunken client edge of the original control.
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
}

void CPreviewStatic::SetPreviewFile(const QString& path)
{
    // One click on a list row raises several item changes; the same unchanged file is not
    // decoded again.
    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    if (m_hasImage && path == m_path && info.size() == m_fileSize && modified == m_fileModified)
        return;
    m_fileSize = info.size();
    m_fileModified = modified;
    m_path = path;
    m_scaled = QImage();
    pagrim::ImageFile file;
    if (file.Load(QFile::encodeName(path).toStdString()))
        m_image = ToQImage(file.Frame());
    else
        m_image = QImage();
    m_hasImage = !m_image.isNull();
    if (m_hasImage) {
        m_imageWidth = file.Frame().width;
        m_imageHeight = file.Frame().height;
    } else {
        m_imageWidth = pagrim::kPreviewPlaceholderWidth;
        m_imageHeight = pagrim::kPreviewPlaceholderHeight;
    }
    update();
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
    painter.translate(client.topLeft());
    painter.setRenderHint(QPainter::Antialiasing, false);

    painter.fillRect(0, 0, W, H, m_hasImage ? kGrey : QColor(255, 255, 255));
    const pagrim::PreviewLayout layout = pagrim::ComputePreviewLayout(W, H, m_imageWidth, m_imageHeight, m_hasImage);
    const QRect imageBox = ToQRect(layout.imageBox);

    if (m_hasImage && imageBox.width() > 0 && imageBox.height() > 0) {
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
        painter.setClipRect(textBox, Qt::IntersectClip);
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, tr("Preview"));
    }
}

void CPreviewStatic::mousePressEvent(QMouseEvent* event)
{
    m_pressInside = event->button() == Qt::LeftButton;
    QFrame::mousePressEvent(event);
}

void CPreviewStatic::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressInside && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressInside = false;
    QFrame::mouseReleaseEvent(event);
    if (click)
        emit clicked();
}
