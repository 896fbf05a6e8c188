#pragma once

#include "settings/COptionsPage.h"

#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace pagrim {
struct ConvertSettings;
}

// "Watermark" tab: header, footer and text watermark with their positions, the watermark size
// (millimetres) and the two lists that append a field to the header or footer text.
class CWatermarkPage : public COptionsPage {
    Q_OBJECT

public:
    explicit CWatermarkPage(QWidget* parent = nullptr);

    // Copies the three texts, positions and size in; a stamp's box is ticked when its text is not
    // empty. The caller trims the texts first.
    void load(const pagrim::ConvertSettings& settings);
    // Copies texts, positions and size back; the ticks are not copied: a stamp is on exactly
    // when its text is not empty.
    void store(pagrim::ConvertSettings& settings) const;

    // Exchange order: footerText, headerText, watermarkSizeMm, watermarkText.
    bool UpdateData(bool save) override;

    // Stores the page, then takes the three position lists' selections whatever that gave.
    void StoreSelections();

private:
    void UpdateControlStates();
    void OnStampCheck(int& on, std::string& text, QLineEdit* edit);
    void OnInsert(QComboBox* list, int index, std::string& text);

    int m_footerOn = 0;
    int m_headerOn = 0;
    int m_watermarkOn = 0;
    int m_headerAlign = 0;
    int m_footerAlign = 0;
    int m_watermarkPosition = 0;
    std::string m_footerText;
    std::string m_headerText;
    double m_watermarkSizeMm = 4;
    std::string m_watermarkText;

    QCheckBox* m_headerBox;        // 1040
    QLineEdit* m_headerEdit;       // 1041
    QComboBox* m_headerAlignList;  // 1050
    QComboBox* m_headerInsert;     // 1048
    QCheckBox* m_footerBox;        // 1042
    QLineEdit* m_footerEdit;       // 1043
    QComboBox* m_footerAlignList;  // 1051
    QComboBox* m_footerInsert;     // 1049
    QCheckBox* m_watermarkBox;     // 1044
    QLineEdit* m_watermarkEdit;    // 1045
    QComboBox* m_positionList;     // 1046
    QLineEdit* m_sizeEdit;         // 1047
};
