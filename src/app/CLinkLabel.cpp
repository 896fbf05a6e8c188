/*
 * Draws a text in a colour and font of its own and, while in a link mode, hands a URL to the
 * desktop on a left press. The setters store their values and refresh the drawing or the cursor
 * where it depends on them, so they can be called in any order. LinkUrl() builds the address at
 * the time of the press from the mode, the target and the current text.
 */
#include "CLinkLabel.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

CLinkLabel::CLinkLabel(QWidget* parent) : CLinkLabel(QString(), parent) {}

CLinkLabel::CLinkLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent), m_textColour(palette().color(QPalette::WindowText)), m_font(font())
{
    setTextFormat(Qt::PlainText);
}

CLinkLabel& CLinkLabel::MakeWebLink(bool on)
{
    SetMode(LinkMode::Web, on);
    return *this;
}

CLinkLabel& CLinkLabel::MakeMailLink(bool on)
{
    SetMode(LinkMode::Mail, on);
    return *this;
}

// One mode holds at a time: a later link call replaces the earlier kind, and switching either kind
// off gives plain text.
void CLinkLabel::SetMode(LinkMode mode, bool on)
{
    m_linkMode = on ? mode : LinkMode::Plain;
    ApplyCursor();
}

CLinkLabel& CLinkLabel::SetLinkTarget(const QString& target)
{
    m_linkTarget = target;
    return *this;
}

CLinkLabel& CLinkLabel::SetTextColour(const QColor& colour)
{
    m_textColour = colour;
    update();
    return *this;
}

CLinkLabel& CLinkLabel::SetUnderlined(bool on)
{
    m_font.setUnderline(on);
    update();
    return *this;
}

CLinkLabel& CLinkLabel::SetHoverCursor(const QCursor& cursor)
{
    m_hoverCursor = cursor;
    ApplyCursor();
    return *this;
}

void CLinkLabel::ApplyCursor()
{
    // Only a link takes pointer requests; over plain text the parent's cursor shows.
    if (m_linkMode != LinkMode::Plain && m_hoverCursor)
        setCursor(*m_hoverCursor);
    else
        unsetCursor();
}

QUrl CLinkLabel::LinkUrl() const
{
    switch (m_linkMode) {
    case LinkMode::Web:
        return QUrl::fromUserInput(m_linkTarget.isEmpty() ? text() : m_linkTarget);
    case LinkMode::Mail: {
        QUrl url;
        url.setScheme(QStringLiteral("mailto"));
        // A mail link takes the label's text as its address; m_linkTarget plays no part.
        url.setPath(text());
        return url;
    }
    case LinkMode::Plain:
        break;
    }
    return {};
}

void CLinkLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setFont(m_font);
    p.setPen(m_textColour);
    int flags = Qt::TextWordWrap;
    // With no horizontal alignment set the text goes to the left; vertical alignment is ignored.
    flags |= alignment() & Qt::AlignHorizontal_Mask ? int(alignment() & Qt::AlignHorizontal_Mask) : int(Qt::AlignLeft);
    flags |= Qt::AlignTop;
    if (text().contains(QLatin1Char('\t')))
        flags |= Qt::TextExpandTabs;
    p.drawText(rect(), flags, text());
}

void CLinkLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_linkMode != LinkMode::Plain)
        QDesktopServices::openUrl(LinkUrl()); // a link that cannot be opened is not reported
    QLabel::mousePressEvent(event);
}

void CLinkLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        // The widget's new font replaces m_font, so the underline set through SetUnderlined() has
        // to be carried over.
        const bool underline = m_font.underline();
        m_font = font();
        m_font.setUnderline(underline);
    }
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        update();
    QLabel::changeEvent(event);
}
