/*
 * Turns the boxes of dialog templates into pixel geometry: two metrics, measured from a font or
 * given outright, scale the conversions, and placing a widget goes through the same X and Y
 * rounding.
 */
#include "settings/DialogUnits.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QWidget>

namespace pagrim {

DialogUnits::DialogUnits(const QFont& font)
{
    // The average width is taken over the 52 Latin letters, the way the Windows dialog manager
    // measures a dialog font, so that templates keep their proportions.
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // letters / 26 is twice the average, so adding 1 and halving rounds it half up: a total of 390
    // pixels gives 15, then 16 / 2 = 8 for an average of 7.5.
    m_averageCharWidth = (letters / 26 + 1) / 2;
    m_charHeight = metrics.height();
}

DialogUnits::DialogUnits(int averageCharWidth, int charHeight)
    : m_averageCharWidth(averageCharWidth), m_charHeight(charHeight)
{
}

int DialogUnits::X(int du) const { return (du * m_averageCharWidth + 2) / 4; }
int DialogUnits::Y(int du) const { return (du * m_charHeight + 4) / 8; }

QRect DialogUnits::Rect(int x, int y, int width, int height) const
{
    return QRect(X(x), Y(y), X(width), Y(height));
}

QSize DialogUnits::Size(int width, int height) const { return QSize(X(width), Y(height)); }

QFont DialogFont()
{
    QFont font = QApplication::font();
    font.setPointSize(8);
    return font;
}

void SetControlId(QWidget* widget, int id)
{
    widget->setObjectName(QString::number(id));
    widget->setProperty("controlId", id);
}

void PlaceAt(QWidget* widget, const DialogUnits& units, int x, int y, int width, int height)
{
    widget->setGeometry(units.Rect(x, y, width, height));
}

} // namespace pagrim
