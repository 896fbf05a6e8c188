/*
 * Lets the user switch text recognition on, tick its languages and choose two page corrections.
 * Clicks keep m_ocr and m_languages up to date at once, so the page has no separate read step; the
 * two correction boxes are read only in store. load narrows the saved languages to the installed
 * ones, and CheckLanguages stops the dialog's OK when recognition is on without a language.
 */
#include "settings/CTextRecognitionPage.h"

#include "model/ConvertSettings.h"
#include "ocr/OcrLanguages.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>

#include <algorithm>

// Offers the languages found on this system; the other constructor takes the list from its caller.
CTextRecognitionPage::CTextRecognitionPage(QWidget* parent)
    : CTextRecognitionPage(pagrim::InstalledOcrLanguages(), parent)
{
}

CTextRecognitionPage::CTextRecognitionPage(const std::vector<std::string>& installed, QWidget* parent)
    : COptionsPage(parent), m_installed(installed)
{
    setObjectName(QStringLiteral("CTextRecognitionPage"));
    const auto& u = Units();

    m_ocrBox = AddCheckBox(1062, tr("Make text searchable (OCR)"), 26, 14, 104, 10);
    m_listLabel = AddLabel(tr("Languages of the text:"), 39, 32, 80, 8);
    m_list = new QListWidget(this);
    pagrim::SetControlId(m_list, 1063);
    pagrim::PlaceAt(m_list, u, 39, 43, 140, 79);
    for (const std::string& code : m_installed) {
        auto* item = new QListWidgetItem(LanguageLabel(code), m_list);
        // The plain code travels with the item, since the visible label is made for reading and is
        // not parsed back.
        item->setData(Qt::UserRole, QString::fromStdString(code));
        // Without the selectable flag a row can be ticked but not highlighted, so the tick is the
        // only sign of choice.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    m_note = new QLabel(this);
    pagrim::SetControlId(m_note, 1064);
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_note->setText(m_installed.empty()
                        ? tr("No text recognition language is installed. Install "
                             "tesseract-ocr-eng or another tesseract-ocr-* package.")
                        : tr("The text of every page is recognised and laid invisibly over its "
                             "image, so it can be searched, selected and copied. The page looks "
                             "the same. More languages come with the tesseract-ocr-* packages."));
    pagrim::PlaceAt(m_note, u, 190, 43, 114, 103);

    // Both work with or without recognition: the page is turned, never its pixels.
    m_rotateBox = AddCheckBox(1065, tr("Turn pages upright"), 26, 132, 150, 10);
    m_deskewBox = AddCheckBox(1066, tr("Straighten pages"), 26, 146, 150, 10);

    // The click flips the member instead of reading the box. The two stay in step because load
    // ticks the box for any value but 0; a loaded 2 becomes 0 at the first click.
    connect(m_ocrBox, &QCheckBox::clicked, this, [this] {
        m_ocr = m_ocr == 0 ? 1 : 0;
        UpdateControlStates();
    });
    // Erasing before adding prevents duplicates and keeps the order of ticking. From eng, deu,
    // unticking eng leaves deu, and ticking it again gives deu, eng. That order is what store
    // passes on.
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const std::string code = item->data(Qt::UserRole).toString().toStdString();
        std::erase(m_languages, code);
        if (item->checkState() == Qt::Checked)
            m_languages.push_back(code);
    });

}

// Builds the name from the first three letters and puts the full code behind it: "deu" gives
// "German (deu)", "chi_sim" gives "Chinese (simplified) (chi_sim)". The code keeps labels distinct
// where the names are equal.
QString CTextRecognitionPage::LanguageLabel(const std::string& code)
{
    const QString text = QString::fromStdString(code);
    // Tesseract's names start with an ISO 639-2 code; "chi_sim" and the like add a script.
    const QLocale::Language language = QLocale::codeToLanguage(text.left(3), QLocale::ISO639Part2);
    // A code Qt does not know is shown as it is.
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return text;
    QString name = QLocale::languageToString(language);
    if (text.endsWith(QLatin1String("_sim")))
        name += tr(" (simplified)");
    else if (text.endsWith(QLatin1String("_tra")))
        name += tr(" (traditional)");
    else if (text.endsWith(QLatin1String("_vert")))
        name += tr(" (vertical)");
    return name + QStringLiteral(" (") + text + QLatin1Char(')');
}

void CTextRecognitionPage::load(const pagrim::ConvertSettings& settings)
{
    m_ocr = settings.ocr;
    m_languages.clear();
    // Only what can be offered: a language whose data has gone is dropped.
    for (const std::string& code : pagrim::SplitOcrLanguages(settings.ocrLanguages))
        if (std::find(m_installed.begin(), m_installed.end(), code) != m_installed.end() &&
            std::find(m_languages.begin(), m_languages.end(), code) == m_languages.end())
            m_languages.push_back(code);
    const std::vector<std::string> chosen = m_languages;
    // Keeps the itemChanged handler from running during the loop, where it would move each newly
    // ticked code to the end. With eng listed before deu, a saved order of deu, eng would turn
    // into eng, deu.
    const QSignalBlocker block(m_list);
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        const std::string code = item->data(Qt::UserRole).toString().toStdString();
        const bool on = std::find(chosen.begin(), chosen.end(), code) != chosen.end();
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    m_ocrBox->setChecked(m_ocr != 0);
    m_rotateBox->setChecked(settings.rotatePages != 0);
    m_deskewBox->setChecked(settings.deskew != 0);
    UpdateControlStates();
}

void CTextRecognitionPage::store(pagrim::ConvertSettings& settings) const
{
    // The languages are stored even with recognition off, so the choice is there when it is
    // switched on again.
    settings.ocr = m_ocr;
    settings.rotatePages = m_rotateBox->isChecked() ? 1 : 0;
    settings.deskew = m_deskewBox->isChecked() ? 1 : 0;
    // With nothing offered, the choice stays as it was (the run will say what is missing).
    if (!m_installed.empty())
        settings.ocrLanguages = pagrim::JoinOcrLanguages(m_languages);
}

// Nothing to exchange: clicks update the members directly and store reads the remaining boxes. The
// override exists because the base class demands one.
bool CTextRecognitionPage::UpdateData(bool)
{
    return true;
}

bool CTextRecognitionPage::CheckLanguages()
{
    // With recognition off an empty choice is fine. With no language installed the choice is
    // always empty after load, so OK is refused until recognition is switched off.
    if (m_ocr == 0 || !m_languages.empty())
        return true;
    emit showRequested();
    QMessageBox message(QMessageBox::Warning, QStringLiteral("Karvo Pagrim"),
                        m_installed.empty()
                            ? tr("No text recognition language is installed. Install "
                                 "tesseract-ocr-eng or another tesseract-ocr-* package, or turn "
                                 "off \"Make text searchable (OCR)\".")
                            : tr("Please tick at least one language of the text."),
                        QMessageBox::Ok, window());
    message.exec();
    (m_installed.empty() ? static_cast<QWidget*>(m_ocrBox) : m_list)->setFocus(Qt::OtherFocusReason);
    return false;
}

// Only the list and its label follow the switch. Disabling them leaves the ticks and m_languages
// alone, and the turning and straightening boxes stay usable.
void CTextRecognitionPage::UpdateControlStates()
{
    const bool on = m_ocr != 0;
    m_listLabel->setEnabled(on);
    m_list->setEnabled(on);
}
