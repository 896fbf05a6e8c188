#pragma once

#include <QPixmap>
#include <QPushButton>
#include <QRect>

class QMenu;

// A push button that draws a picture, its text and a drop-down arrow behind a separator, and opens
// a popup menu under itself on a left click (the main dialog's Help button). Space and Enter run
// nothing; only the menu's commands do, through menuCommand().
class CMenuButton : public QPushButton {
    Q_OBJECT

public:
    explicit CMenuButton(QWidget* parent = nullptr);
    explicit CMenuButton(const QString& text, QWidget* parent = nullptr);

    // The picture drawn at the left (at its own size; the Help picture is 14 x 16). False when
    // the picture cannot be read, leaving the button without one.
    bool SetPicture(const QString& path);
    void SetPicture(const QPixmap& picture);

    // Appends a menu item that reports `commandId` through menuCommand() when chosen.
    QAction* AppendMenuItem(int commandId, const QString& text);

    // Shows the menu under the button, as a left click does, and returns when it has closed
    // (the window's Help key). Nothing when the menu has no items.
    void OpenMenu();

    QMenu* Menu() const { return m_menu; }
    bool IsMenuOpen() const { return m_menuOpen; }
    bool IsPressed() const { return m_pressed; }

    // Where the parts go in a button of `size` (GDI-style rectangles: right and bottom
    // exclusive, given as QRect(left, top, width, height)).
    struct Geometry {
        QRect face;          // F: the button less 1 pixel on every side
        QRect content;       // K: text and focus rectangle area
        QRect arrowArea;     // A: F less 2 pixels on every side
        int separatorX = 0;  // shadow line at x, highlight line at x + 1
        QPoint arrowTip;     // lowest pixel of the 7 x 4 arrow
        QPoint picture;      // top-left corner of the picture
        QRect textBox;       // where the text is centred
    };
    static Geometry Layout(QSize size, QSize pictureSize, bool pressed, bool menuOpen, bool enabled);

signals:
    // A menu item was chosen; sent after the menu has closed.
    void menuCommand(int commandId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Release();

    QMenu* m_menu;
    QPixmap m_picture;
    QPixmap m_disabledPicture;
    bool m_pressed = false;   // held down outside menu mode (only when the menu has no items)
    bool m_menuOpen = false;
    bool m_hasItems = false;
    bool m_hasPicture = false;
};
