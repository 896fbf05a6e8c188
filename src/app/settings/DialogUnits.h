#pragma once

#include <QRect>

class QFont;
class QWidget;

namespace pagrim {

// Converts dialog-template units into pixels from the metrics of the dialog's font:
// x px = x du * average character width / 4, y px = y du * character height / 8, each rounded
// half up. Every coordinate is converted on its own, as a template's control boxes are.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int averageCharWidth, int charHeight);

    int X(int du) const;
    int Y(int du) const;
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

    int AverageCharWidth() const { return m_averageCharWidth; }
    int CharHeight() const { return m_charHeight; }

private:
    int m_averageCharWidth;
    int m_charHeight;
};

// The font of our dialog templates: the desktop's family at 8 points, like the main window's.
QFont DialogFont();

// Gives a control its template ID: object name "1026" and property "controlId" 1026, so it can
// be found within its dialog or page (IDs repeat across templates, never within one).
void SetControlId(QWidget* widget, int id);

// Places `widget` at a template box given in dialog units.
void PlaceAt(QWidget* widget, const DialogUnits& units, int x, int y, int width, int height);

} // namespace pagrim
