#include "settings/CPdfInfoPage.h"

#include "model/ConvertSettings.h"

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
}

void CPdfInfoPage::load(const pagrim::ConvertSettings& settings)
{
    m_title = settings.title;
    m_subject = settings.subject;
    m_author = settings.author;
    m_keywords = settings.keywords;
    m_creator = settings.creator;
    UpdateData(false);
}

void CPdfInfoPage::store(pagrim::ConvertSettings& settings) const
{
    settings.title = m_title;
    settings.subject = m_subject;
    settings.author = m_author;
    settings.keywords = m_keywords;
    settings.creator = m_creator;
}

bool CPdfInfoPage::UpdateData(bool save)
{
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
