#pragma once

#include <QColor>
#include <QCursor>
#include <QLabel>
#include <optional>

// A static text that paints itself in its own colour and font and, once made a link, opens its
// web address or writes a mail to its address when clicked (the about box's two links). The
// setters return the label so calls can be chained.
class CLinkLabel : public QLabel {
    Q_OBJECT

public:
    enum class LinkMode { Plain = 0, Web = 1, Mail = 2 };

    explicit CLinkLabel(QWidget* parent = nullptr);
    explicit CLinkLabel(const QString& text, QWidget* parent = nullptr);

    // Makes the label a web link (opens the link target, or its own text when the target is
    // empty) or, with false, plain text again.
    CLinkLabel& MakeWebLink(bool on);
    // Makes the label a mail link (opens "mailto:" and its own text) or plain text again.
    CLinkLabel& MakeMailLink(bool on);
    CLinkLabel& SetLinkTarget(const QString& target);
    CLinkLabel& SetTextColour(const QColor& colour);
    CLinkLabel& SetUnderlined(bool on);
    // Shown over the label while it is a link (Qt::PointingHandCursor for the about box).
    CLinkLabel& SetHoverCursor(const QCursor& cursor);

    LinkMode Mode() const { return m_linkMode; }
    QColor TextColour() const { return m_textColour; }
    bool IsUnderlined() const { return m_font.underline(); }
    // What a click opens; empty for plain text.
    QUrl LinkUrl() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SetMode(LinkMode mode, bool on);
    void ApplyCursor();

    QColor m_textColour;
    QFont m_font;
    LinkMode m_linkMode = LinkMode::Plain;
    QString m_linkTarget;
    std::optional<QCursor> m_hoverCursor;
};
