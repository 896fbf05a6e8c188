/*
 * Draws a push button by hand, with a picture, a text and an arrow zone, and runs a popup menu
 * from it. Layout() works out the positions from sizes and flags alone, and paintEvent() draws
 * from its result. Once AppendMenuItem() has added an item, a left press goes to OpenMenu(), which
 * blocks until the menu closes and then queues menuCommand(). Without items the button is held
 * down through m_pressed until Release() clears it.
 */
#include "CMenuButton.h"

#include <QAction>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

namespace {

// Width in pixels of the strip for the arrow; Layout() and the sunken edge in paintEvent() must
// agree on it.
constexpr int kArrowZone = 16;

// A rectangle from GDI-style edges (right and bottom exclusive).
QRect Edges(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

} // namespace

CMenuButton::CMenuButton(QWidget* parent) : CMenuButton(QString(), parent) {}

CMenuButton::CMenuButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    m_menu = new QMenu(this);
    // A click on the button while the menu is open only closes the menu.
    m_menu->setAttribute(Qt::WA_NoMouseReplay);
}

// When the file cannot be read nothing is changed, so a picture set earlier stays.
bool CMenuButton::SetPicture(const QString& path)
{
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    SetPicture(QPixmap::fromImage(image));
    return true;
}

void CMenuButton::SetPicture(const QPixmap& picture)
{
    m_picture = picture;
    // The greyed picture is made once here, so painting just picks one of the two.
    m_disabledPicture = QIcon(picture).pixmap(picture.size(), QIcon::Disabled);
    m_hasPicture = !picture.isNull();
    update();
}

QAction* CMenuButton::AppendMenuItem(int commandId, const QString& text)
{
    QAction* action = m_menu->addAction(text);
    action->setData(commandId);
    // This flag, not the menu's contents, decides whether a press opens the menu; an item added
    // directly through Menu() does not set it.
    m_hasItems = true;
    return action;
}

// Example: a 100 x 30 button with a 14 x 16 picture, enabled and at rest, has its content at (5,
// 5) sized 74 x 20, the separator at x = 97 - 16 = 81, the arrow tip at (89, 15), and a text box
// starting at x = 5 + 14 + 2 = 21, 58 wide.
CMenuButton::Geometry CMenuButton::Layout(QSize size, QSize pictureSize, bool pressed, bool menuOpen, bool enabled)
{
    const int W = size.width();
    const int H = size.height();
    const int s = pressed ? 1 : 0;
    Geometry g;
    g.face = Edges(1, 1, W - 1, H - 1);
    g.content = Edges(5, 5, W - 5 - kArrowZone, H - 5);
    if (!menuOpen)
        g.content.translate(s, s);
    g.arrowArea = Edges(3, 3, W - 3, H - 3);
    g.separatorX = (W - 3) - kArrowZone;
    g.arrowTip = QPoint(g.separatorX + 8 + s, (3 + (H - 3)) / 2 + s);
    // A pressed button moves its picture by one pixel each way; a disabled one has it three pixels
    // lower.
    g.picture = enabled ? QPoint(s + 6, s + 3) : QPoint(s + 6, s + 6);
    g.textBox = g.content.adjusted(pictureSize.width() + 2, 0, 0, 0);
    return g;
}

void CMenuButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    const bool enabled = isEnabled();
    const bool pushedLook = m_pressed && !m_menuOpen;
    const Geometry g = Layout(size(), m_hasPicture ? m_picture.size() : QSize(0, 0), m_pressed, m_menuOpen, enabled);
    const QRect R = rect();

    p.fillRect(R, pal.color(QPalette::Button));
    if (!pushedLook) {
        QStyleOptionButton bevel;
        bevel.initFrom(this);
        bevel.rect = g.face;
        // These states are cleared so the style draws the same raised bevel whatever the focus,
        // mouse or button state; focus and the pushed look are drawn separately below.
        bevel.state &= ~(QStyle::State_HasFocus | QStyle::State_Sunken | QStyle::State_On | QStyle::State_MouseOver);
        bevel.state |= QStyle::State_Raised;
        style()->drawControl(QStyle::CE_PushButtonBevel, &bevel, &p, this);
    }
    if (enabled) {
        p.setPen(Qt::black);
        // A one-pixel pen draws a rectangle one pixel wider and higher than its size, hence the -1
        // at the right and bottom.
        p.drawRect(R.adjusted(0, 0, -1, -1));
        if (pushedLook)
            p.drawRect(g.face.adjusted(0, 0, -1, -1));
    }
    if (!m_menuOpen && (hasFocus() || m_pressed)) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = g.content;
        focus.backgroundColor = pal.color(QPalette::Button);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }

    if (m_hasPicture)
        p.drawPixmap(g.picture, enabled ? m_picture : m_disabledPicture);

    const int textFlags = Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    p.setFont(font());
    if (enabled) {
        p.setPen(pal.color(QPalette::Active, QPalette::WindowText));
        p.drawText(g.textBox, textFlags, text());
    } else {
        // Disabled text is embossed: a copy one pixel down and right goes first, then the grey
        // text over it.
        p.setPen(pal.color(QPalette::Active, QPalette::Base));
        p.drawText(g.textBox.translated(1, 1), textFlags, text());
        p.setPen(pal.color(QPalette::Disabled, QPalette::Text));
        p.drawText(g.textBox, textFlags, text());
    }

    // Separator pair, then the arrow: a black tip pixel with three rows above it, 3, 5 and 7
    // pixels wide.
    const QRect& A = g.arrowArea;
    const int x = g.separatorX;
    p.setPen(pal.color(QPalette::Active, QPalette::Dark));
    p.drawLine(x, A.top(), x, A.bottom());
    p.setPen(pal.color(QPalette::Active, QPalette::Light));
    p.drawLine(x + 1, A.top(), x + 1, A.bottom());
    p.setPen(Qt::black);
    p.drawPoint(g.arrowTip);
    p.setPen(enabled ? pal.color(QPalette::Active, QPalette::WindowText) : pal.color(QPalette::Disabled, QPalette::Text));
    for (int i = 0; i < 3; ++i)
        p.drawLine(g.arrowTip.x() - 1 - i, g.arrowTip.y() - 1 - i, g.arrowTip.x() + 1 + i, g.arrowTip.y() - 1 - i);

    if (m_menuOpen && enabled) {
        // A sunken outer edge around the arrow zone grown by 1: shadow at the top and left,
        // highlight at the bottom and right.
        const QRect zone = Edges(x - 1, A.top() - 1, x + kArrowZone + 1, A.top() + A.height() + 1);
        // The two highlight lines come after the shadow lines, so the corners they share, bottom
        // left and top right, end up light.
        p.setPen(pal.color(QPalette::Active, QPalette::Dark));
        p.drawLine(zone.left(), zone.top(), zone.right(), zone.top());
        p.drawLine(zone.left(), zone.top(), zone.left(), zone.bottom());
        p.setPen(pal.color(QPalette::Active, QPalette::Light));
        p.drawLine(zone.left(), zone.bottom(), zone.right(), zone.bottom());
        p.drawLine(zone.right(), zone.top(), zone.right(), zone.bottom());
    }
}

void CMenuButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QPushButton::mousePressEvent(event);
        return;
    }
    // The press is used up here, so it neither reopens the menu nor reaches QPushButton.
    if (m_menuOpen) {
        m_menuOpen = false;
        update();
        return;
    }
    // The base class does not see this press, so a button with items does not go down or emit
    // clicked() from the mouse.
    if (m_hasItems && rect().contains(event->position().toPoint())) {
        OpenMenu();
        return;
    }
    m_pressed = true;
    update();
    QPushButton::mousePressEvent(event);
}

void CMenuButton::OpenMenu()
{
    if (!m_hasItems || m_menuOpen)
        return;
    m_menuOpen = true;
    // Drawn at once, so the open look is on screen before exec() blocks.
    repaint();
    QAction* chosen = m_menu->exec(mapToGlobal(QPoint(0, height())));
    m_menuOpen = false;
    update();
    if (chosen) {
        // Sent once the click or key that opened the menu is over, as a menu command is posted.
        const int id = chosen->data().toInt();
        // The id is copied because the call runs later; with this object as its context, the call
        // is dropped if the button is destroyed first.
        QMetaObject::invokeMethod(this, [this, id] { emit menuCommand(id); }, Qt::QueuedConnection);
    }
}

void CMenuButton::Release()
{
    m_pressed = false;
    update();
}

void CMenuButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared before the base class handles the release, so a slot on clicked() already sees
    // IsPressed() as false.
    if (m_pressed)
        Release();
    QPushButton::mouseReleaseEvent(event);
}

void CMenuButton::mouseMoveEvent(QMouseEvent* event)
{
    // Leaving the button ends the pressed look, and moving back in does not restore it, since a
    // new press is what sets m_pressed.
    if (m_pressed && !rect().contains(event->position().toPoint()))
        Release();
    QPushButton::mouseMoveEvent(event);
}

void CMenuButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::EnabledChange)
        update();
    QPushButton::changeEvent(event);
}
