#pragma once

#include "settings/COptionsPage.h"

#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidget;

namespace pagrim {
struct ConvertSettings;
}

// "Text recognition" tab: whether pages are made searchable, and in which languages; whether
// scans are turned upright and straightened. The list
// holds the languages whose Tesseract data is installed, each with its check box; the choice is
// kept as Tesseract codes joined by "+", in the order they were chosen (the first one leads).
class CTextRecognitionPage : public COptionsPage {
    Q_OBJECT

public:
    // Offers the installed languages, or `installed` (tests).
    explicit CTextRecognitionPage(QWidget* parent = nullptr);
    CTextRecognitionPage(const std::vector<std::string>& installed, QWidget* parent);

    void load(const pagrim::ConvertSettings& settings);
    void store(pagrim::ConvertSettings& settings) const;

    // Nothing to exchange: the box and the list follow the clicks at once.
    bool UpdateData(bool save) override;

    // With recognition on, at least one language must be ticked: otherwise a message says so,
    // the focus goes to the list and false is returned.
    bool CheckLanguages();

    // "German (deu)": the language's name as the desktop spells it, then its code.
    static QString LanguageLabel(const std::string& code);

private:
    void UpdateControlStates();

    std::vector<std::string> m_installed;
    int m_ocr = 0;
    std::vector<std::string> m_languages; // in the order chosen

    QCheckBox* m_ocrBox;       // 1062
    QLabel* m_listLabel;
    QListWidget* m_list;       // 1063
    QLabel* m_note;            // 1064
    QCheckBox* m_rotateBox;    // 1065 "Turn pages upright"
    QCheckBox* m_deskewBox;    // 1066 "Straighten pages"
};
