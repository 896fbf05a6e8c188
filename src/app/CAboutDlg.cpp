#include "CAboutDlg.h"

#include "CLinkLabel.h"
#include "settings/DialogUnits.h"

#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace {

// The application icon where the main window's resources keep it.
const char* const kIconPaths[] = {":/main/pagrim.svg", ":/res/pagrim.svg"};

// Stand-in when no application icon can be found (a test linking no main window): a page with a
// folded corner.
QPixmap StandInIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = size / 32.0;
    QPolygonF page({QPointF(6 * u, 2 * u), QPointF(20 * u, 2 * u), QPointF(27 * u, 9 * u), QPointF(27 * u, 30 * u),
                    QPointF(6 * u, 30 * u)});
    p.setPen(QPen(QColor(60, 60, 60), u));
    p.setBrush(Qt::white);
    p.drawPolygon(page);
    p.setBrush(QColor(210, 210, 210));
    p.drawPolygon(QPolygonF({QPointF(20 * u, 2 * u), QPointF(20 * u, 9 * u), QPointF(27 * u, 9 * u)}));
    p.fillRect(QRectF(9 * u, 14 * u, 15 * u, 9 * u), QColor(200, 40, 40));
    return pixmap;
}

QPixmap ApplicationPixmap(const QIcon& windowIcon, int size)
{
    for (const char* path : kIconPaths) {
        if (QFile::exists(QLatin1String(path)))
            return QIcon(QLatin1String(path)).pixmap(size, size);
    }
    if (!windowIcon.isNull())
        return windowIcon.pixmap(size, size);
    return StandInIcon(size);
}

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(tr("About Karvo Pagrim"));
    setFont(pagrim::DialogFont());
    const pagrim::DialogUnits units(font());
    setFixedSize(units.Size(235, 73));

    // An icon control takes the icon's own size (32 x 32) at its box's corner.
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(ApplicationPixmap(windowIcon(), 32));
    icon->setGeometry(QRect(units.Rect(7, 7, 0, 0).topLeft(), QSize(32, 32)));

    const auto addText = [this, &units](const QString& text, int x, int y, int w, int h) {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText); // ampersands show as they are
        QRect box = units.Rect(x, y, w, h);
        box.setWidth(std::max(box.width(), label->sizeHint().width()));
        label->setGeometry(box);
        return label;
    };
    addText(tr("Pagrim Version %1").arg(QStringLiteral(PAGRIM_VERSION)), 47, 10, 119, 8);
    addText(tr("Copyright (C) Karvo Software"), 47, 24, 119, 8);

    auto* ok = new QPushButton(tr("OK"), this);
    pagrim::SetControlId(ok, 1);
    ok->setDefault(true);
    pagrim::PlaceAt(ok, units, 178, 7, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // Link boxes fitted to the template's own addresses may be short for ours; they grow to the
    // text so that it is neither wrapped nor cut.
    const auto addLink = [this, &units](const QString& text, int id, int x, int y, int w, int h) {
        auto* link = new CLinkLabel(text, this);
        pagrim::SetControlId(link, id);
        QRect box = units.Rect(x, y, w, h);
        box.setWidth(std::max(box.width(), link->sizeHint().width()));
        link->setGeometry(box);
        return link;
    };
    m_mailLabel = addLink(MailAddress(), 1038, 47, 38, 57, 8);
    m_webLabel = addLink(WebAddress(), 1039, 47, 52, 81, 8);

    const QColor blue(0, 0, 255);
    m_mailLabel->MakeMailLink(true).SetTextColour(blue).SetUnderlined(true).SetHoverCursor(Qt::PointingHandCursor);
    m_webLabel->MakeWebLink(true).SetTextColour(blue).SetUnderlined(true).SetHoverCursor(Qt::PointingHandCursor);

    ok->setFocus(Qt::OtherFocusReason);
}

QString CAboutDlg::MailAddress() { return QStringLiteral("support@pagrim.example"); }

QString CAboutDlg::WebAddress() { return QStringLiteral("https://pagrim.example/"); }
