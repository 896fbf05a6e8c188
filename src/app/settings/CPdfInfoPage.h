#pragma once

#include "settings/COptionsPage.h"

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace pagrim {
struct ConvertSettings;
}

// "PDF Info" tab: the five document information texts and the PDF/A switch.
class CPdfInfoPage : public COptionsPage {
    Q_OBJECT

public:
    explicit CPdfInfoPage(QWidget* parent = nullptr);

    // Copies title, subject, author, keywords and creator in and shows them.
    void load(const pagrim::ConvertSettings& settings);
    // Copies the members back; the controls are read by UpdateData(true) before.
    void store(pagrim::ConvertSettings& settings) const;

    // Exchange order: author, creator, keywords, subject, title.
    bool UpdateData(bool save) override;

    // PDF/A forbids encryption: while encryption is chosen the switch is off, disabled, and a
    // note says why.
    void SetEncryptionChosen(bool chosen);

signals:
    // The PDF/A switch was clicked; `on` is its new state.
    void pdfaToggled(bool on);

private:
    std::string m_author;
    std::string m_creator;
    std::string m_keywords;
    std::string m_subject;
    std::string m_title;
    int m_pdfa = 0;

    QLineEdit* m_titleEdit;    // 1026
    QLineEdit* m_subjectEdit;  // 1027
    QLineEdit* m_authorEdit;   // 1028
    QLineEdit* m_keywordsEdit; // 1029
    QLineEdit* m_creatorEdit;  // 1030
    QCheckBox* m_pdfaBox;      // 1031
    QLabel* m_pdfaNote;
};
