#include "settings/CPageSettingPage.h"

#include "convert/ConvertSettings.h"

#include <QGroupBox>
#include <QLineEdit>

CPageSettingPage::CPageSettingPage(QWidget* parent) : COptionsPage(parent)
{
    setObjectName(QStringLiteral("CPageSettingPage"));
    AddLabel(tr("DPI:"), 56, 26, 15, 8);
    m_dpiEdit = AddEdit(1034, 82, 25, 40, 12);
    auto* margins = new QGroupBox(tr("Margin(mm)"), this);
    pagrim::PlaceAt(margins, Units(), 57, 56, 236, 72);
    AddLabel(tr("Top:"), 82, 75, 16, 8);
    AddLabel(tr("Bottom:"), 82, 104, 25, 8);
    AddLabel(tr("Left:"), 189, 75, 15, 8);
    AddLabel(tr("Right:"), 189, 104, 20, 8);
    m_topEdit = AddEdit(1035, 114, 74, 51, 12);
    m_bottomEdit = AddEdit(1036, 114, 101, 51, 12);
    m_leftEdit = AddEdit(1037, 218, 72, 51, 12);
    m_rightEdit = AddEdit(1038, 218, 101, 51, 12);
    SwallowEnterKey();
}

void CPageSettingPage::load(const pagrim::ConvertSettings& settings)
{
    m_marginTopMm = settings.marginTopMm;
    m_marginBottomMm = settings.marginBottomMm;
    m_marginLeftMm = settings.marginLeftMm;
    m_marginRightMm = settings.marginRightMm;
    m_dpi = settings.dpi;
    UpdateData(false);
}

void CPageSettingPage::store(pagrim::ConvertSettings& settings) const
{
    settings.marginTopMm = m_marginTopMm;
    settings.marginBottomMm = m_marginBottomMm;
    settings.marginLeftMm = m_marginLeftMm;
    settings.marginRightMm = m_marginRightMm;
    settings.dpi = m_dpi;
}

bool CPageSettingPage::UpdateData(bool save)
{
    return ExchangeNumber(save, m_bottomEdit, m_marginBottomMm) && ExchangeNumber(save, m_dpiEdit, m_dpi)
        && ExchangeNumber(save, m_leftEdit, m_marginLeftMm) && ExchangeNumber(save, m_rightEdit, m_marginRightMm)
        && ExchangeNumber(save, m_topEdit, m_marginTopMm);
}
