/*
 * Edits the document information texts and the PDF/A switch. The texts wait in the edits until
 * UpdateData(true) copies them to the members, whereas the switch updates its member at each click
 * and announces it by signal. The dialog connects that signal to the Encrypt page and calls
 * SetEncryptionChosen for the opposite direction.
 */
#include "settings/CPdfInfoPage.h"

#include "model/ConvertSettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

CPdfInfoPage::CPdfInfoPage(QWidget* parent) : COptionsPage(parent)
{
    setObjectName(QStringLiteral("CPdfInfoPage"));
    AddLabel(tr("Title:"), 30, 17, 16, 8);
    AddLabel(tr("Subject:"), 30, 42, 27, 8);
    AddLabel(tr("Author:"), 30, 70, 24, 8);
    AddLabel(tr("Keywords:"), 30, 98, 34, 8);
    AddLabel(tr("Creator:"), 30, 126, 26, 8);
    m_titleEdit = AddEdit(1026, 74, 16, 236, 13);
    m_subjectEdit = AddEdit(1027, 74, 43, 236, 13);
    m_authorEdit = AddEdit(1028, 74, 70, 236, 13);
    m_keywordsEdit = AddEdit(1029, 74, 97, 236, 13);
    m_creatorEdit = AddEdit(1030, 74, 124, 236, 13);
    m_pdfaBox = AddCheckBox(1031, tr("PDF/A-2 for archiving"), 30, 148, 120, 10);
    m_pdfaNote = AddLabel(tr("PDF/A cannot be encrypted: turn encryption off on the Encrypt tab."),
                          30, 162, 280, 8);
    m_pdfaNote->setVisible(false);
    // Bound to clicked and not to toggled: setChecked in load and SetEncryptionChosen then emits
    // nothing, so the two pages cannot set each other off in a loop.
    connect(m_pdfaBox, &QCheckBox::clicked, this, [this](bool on) {
        m_pdfa = on ? 1 : 0;
        emit pdfaToggled(on);
    });
}

void CPdfInfoPage::load(const pagrim::ConvertSettings& settings)
{
    m_title = settings.title;
    m_subject = settings.subject;
    m_author = settings.author;
    m_keywords = settings.keywords;
    m_creator = settings.creator;
    // Only 1 counts as on. Any other number, 2 for instance, loads as 0 and is stored back as 0.
    m_pdfa = settings.pdfa == 1 ? 1 : 0;
    m_pdfaBox->setChecked(m_pdfa != 0);
    UpdateData(false);
}

void CPdfInfoPage::store(pagrim::ConvertSettings& settings) const
{
    settings.title = m_title;
    settings.subject = m_subject;
    settings.author = m_author;
    settings.keywords = m_keywords;
    settings.creator = m_creator;
    settings.pdfa = m_pdfa;
}

void CPdfInfoPage::SetEncryptionChosen(bool chosen)
{
    // Member and box are cleared together, because store looks only at the member. Calling this
    // with false enables the box again but does not bring back the earlier tick.
    if (chosen && m_pdfa != 0) {
        m_pdfa = 0;
        m_pdfaBox->setChecked(false);
    }
    m_pdfaBox->setEnabled(!chosen);
    m_pdfaNote->setVisible(chosen);
}

bool CPdfInfoPage::UpdateData(bool save)
{
    // One lambda serves both directions, with the text held as UTF-8 in the members. Any text is
    // accepted, hence the constant true at the end.
    const auto exchange = [save](QLineEdit* edit, std::string& member) {
        if (save)
            member = edit->text().toStdString();
        else
            edit->setText(QString::fromStdString(member));
    };
    exchange(m_authorEdit, m_author);
    exchange(m_creatorEdit, m_creator);
    exchange(m_keywordsEdit, m_keywords);
    exchange(m_subjectEdit, m_subject);
    exchange(m_titleEdit, m_title);
    return true;
}
