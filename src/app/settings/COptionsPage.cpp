/*
 * Gives the option pages a common base: number formatting and parsing that ignore the locale,
 * helpers that create controls at template positions, and the exchange of one number between an
 * edit and a member. A derived page creates its controls with the Add functions and calls
 * ExchangeNumber from its UpdateData. Showing a number goes through FormatNumber, reading one
 * through ParseNumber, and a failed read ends in a prompt.
 */
#include "settings/COptionsPage.h"

#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

namespace pagrim {

// The 64 characters are ample for 15 digits with sign, point and exponent, so the conversion
// result needs no test. Rounding to 15 digits shows 0.1 + 0.2 as "0.3", but a value such as 1/3
// reads back slightly changed.
QString FormatNumber(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

// Scans the text by hand, then converts the same range. For " -1.5e2 " the blanks are cut, the
// sign is noted, "1.5e2" converts to 150 and value becomes -150. On failure value is left alone,
// which ExchangeNumber relies on.
bool ParseNumber(const QString& text, double& value)
{
    const std::string s = text.toStdString();
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };

    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && isBlank(s[begin]))
        ++begin;
    while (end > begin && isBlank(s[end - 1]))
        --end;

    // Checked by hand first: from_chars also takes "inf", "nan" and hexadecimal forms.
    std::size_t i = begin;
    bool negative = false;
    if (i < end && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // Conversion starts behind the sign, because from_chars does not accept a leading '+'.
    const std::size_t mantissa = i;
    std::size_t digits = 0;
    while (i < end && isDigit(s[i]))
        ++i, ++digits;
    if (i < end && s[i] == '.') {
        ++i;
        while (i < end && isDigit(s[i]))
            ++i, ++digits;
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, "." and an empty text do
    // not.
    if (digits == 0)
        return false;
    if (i < end && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < end && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        while (i < end && isDigit(s[i]))
            ++i, ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    // Anything left over refuses the whole text, so "12,5" fails at the comma instead of reading
    // as 12.
    if (i != end)
        return false;

    double parsed = 0;
    const auto result = std::from_chars(s.data() + mantissa, s.data() + end, parsed);
    // Catches what the scan cannot see, such as "1e400", which is well formed but too large.
    if (result.ec != std::errc() || result.ptr != s.data() + end)
        return false;
    value = negative ? -parsed : parsed;
    return true;
}

} // namespace pagrim

COptionsPage::COptionsPage(QWidget* parent) : QWidget(parent), m_units(pagrim::DialogFont())
{
    // The same font the units were built from, so that template boxes and text scale together;
    // child controls inherit it.
    setFont(pagrim::DialogFont());
}

void COptionsPage::PlaceFitting(QWidget* control, int x, int y, int width, int height)
{
    // A box fitted to the template's font may be a few pixels short for ours; it grows to its
    // text rather than cutting it.
    QRect box = m_units.Rect(x, y, width, height);
    // Only the width grows; position and height stay. The size hint depends on the text, so the
    // control must have its text before it is placed.
    box.setWidth(std::max(box.width(), control->sizeHint().width()));
    control->setGeometry(box);
}

QLabel* COptionsPage::AddLabel(const QString& text, int x, int y, int width, int height)
{
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    PlaceFitting(label, x, y, width, height);
    return label;
}

QLineEdit* COptionsPage::AddEdit(int id, int x, int y, int width, int height)
{
    auto* edit = new QLineEdit(this);
    pagrim::SetControlId(edit, id);
    pagrim::PlaceAt(edit, m_units, x, y, width, height);
    return edit;
}

QCheckBox* COptionsPage::AddCheckBox(int id, const QString& text, int x, int y, int width, int height)
{
    auto* box = new QCheckBox(text, this);
    pagrim::SetControlId(box, id);
    PlaceFitting(box, x, y, width, height);
    return box;
}

QString COptionsPage::NumberPromptText() { return tr("Please enter a number."); }

bool COptionsPage::ExchangeNumber(bool save, QLineEdit* edit, double& member)
{
    if (!save) {
        edit->setText(pagrim::FormatNumber(member));
        return true;
    }
    double value = 0;
    if (pagrim::ParseNumber(edit->text(), value)) {
        member = value;
        return true;
    }
    // Emitted before the prompt opens, so the dialog has already switched to this tab when the
    // message appears.
    emit showRequested();
    QMessageBox prompt(QMessageBox::Warning, QStringLiteral("Karvo Pagrim"), NumberPromptText(),
                       QMessageBox::Ok, window());
    prompt.exec();
    // Done after the prompt has closed, since the message box takes the focus while it is open.
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    return false;
}
