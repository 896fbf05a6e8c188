#pragma once

#include "settings/DialogUnits.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace pagrim {

// Shows a number the way the option pages do: general notation, up to 15 significant digits,
// always with '.' whatever the locale (72 -> "72", 12.5 -> "12.5").
QString FormatNumber(double value);

// Reads a decimal number with optional surrounding blanks, an optional sign and an optional
// exponent, always with '.'. False for anything else, an empty text included, and for a number
// too large for a double.
bool ParseNumber(const QString& text, double& value);

} // namespace pagrim

// What the four tab pages of the options dialog share: the two-way exchange between a page's
// members and its controls and the number prompt. Enter in a page's field but a multi-line one
// goes on to the dialog, whose default button is OK.
// A page is a child widget without caption; its controls sit at the page template's boxes.
class COptionsPage : public QWidget {
    Q_OBJECT

public:
    // save = false writes the members into the controls ("show the page"). save = true reads
    // the controls into the members in the page's fixed exchange order ("store the page"); at
    // the first number edit that does not read, it asks to be shown, prompts for a number, puts
    // the focus into that edit with its text selected and stops, so that member and those after
    // it keep their values. Returns false then.
    virtual bool UpdateData(bool save) = 0;

    // Text of the number prompt; its caption is "Karvo Pagrim".
    static QString NumberPromptText();

signals:
    // The page wants to be the visible tab, before a prompt points at one of its edits.
    void showRequested();

protected:
    explicit COptionsPage(QWidget* parent);

    // Exchange of one number edit, in either direction (see UpdateData).
    bool ExchangeNumber(bool save, QLineEdit* edit, double& member);

    // Controls at template boxes (dialog units); `id` becomes the object name.
    QLabel* AddLabel(const QString& text, int x, int y, int width, int height);
    QLineEdit* AddEdit(int id, int x, int y, int width, int height);
    QCheckBox* AddCheckBox(int id, const QString& text, int x, int y, int width, int height);

    // Places a label, check box or radio button at its template box, widened to its text if
    // our font needs more room than the template's did.
    void PlaceFitting(QWidget* control, int x, int y, int width, int height);

    const pagrim::DialogUnits& Units() const { return m_units; }

private:
    pagrim::DialogUnits m_units;
};
