#pragma once

#include "settings/COptionsPage.h"

class QComboBox;
class QLineEdit;

namespace pagrim {
struct ConvertSettings;
}

// "Page setting" tab: the resolution, the four margins (millimetres) and the image encoding.
class CPageSettingPage : public COptionsPage {
    Q_OBJECT

public:
    explicit CPageSettingPage(QWidget* parent = nullptr);

    void load(const pagrim::ConvertSettings& settings);
    void store(pagrim::ConvertSettings& settings) const;

    // Exchange order: marginBottomMm, dpi, marginLeftMm, marginRightMm, marginTopMm. No range
    // test: zero and negative numbers are taken.
    bool UpdateData(bool save) override;

private:
    double m_marginBottomMm = 0;
    double m_dpi = 72;
    double m_marginLeftMm = 0;
    double m_marginRightMm = 0;
    double m_marginTopMm = 0;

    QLineEdit* m_dpiEdit;    // 1034
    QLineEdit* m_topEdit;    // 1035
    QLineEdit* m_bottomEdit; // 1036
    QLineEdit* m_leftEdit;   // 1037
    QLineEdit* m_rightEdit;  // 1038
    QComboBox* m_encodingList; // 1039, item index = ImageEncoding
};
