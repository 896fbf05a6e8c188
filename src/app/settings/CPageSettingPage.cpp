/*
 * Edits the resolution, four margins and the image encoding. The five numbers pass through
 * members: load fills them and shows them with UpdateData(false), UpdateData(true) reads the edits
 * back, and store copies the members out. The encoding has no member; load sets the list and store
 * reads it directly.
 */
#include "settings/CPageSettingPage.h"

#include "model/ConvertSettings.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>

// Creation order is also the order in which Tab moves: resolution, top, bottom, left, right, then
// the encoding list.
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
    // Below the margins, the label in the DPI label's column; the list is as high as the
    // Watermark page's lists (13 dialog units closed).
    AddLabel(tr("Image encoding:"), 56, 143, 52, 8);
    m_encodingList = new QComboBox(this);
    pagrim::SetControlId(m_encodingList, 1039);
    m_encodingList->setEditable(false);
    // In the order of pagrim::ImageEncoding.
    m_encodingList->addItems({tr("JPEG, quality 99"), tr("Lossless (keep the source)"),
                              tr("Compact scans (much smaller)")});
    // Index 2 is the third item added above; the tip has to move with it if the items are
    // reordered.
    m_encodingList->setItemData(2, tr("Document scans about 20 times smaller: sharp text, a "
                                      "low-resolution background. Not for fine photographs or "
                                      "pages that must be kept exactly."), Qt::ToolTipRole);
    pagrim::PlaceAt(m_encodingList, Units(), 114, 141, 155, 13);
}

void CPageSettingPage::load(const pagrim::ConvertSettings& settings)
{
    m_marginTopMm = settings.marginTopMm;
    m_marginBottomMm = settings.marginBottomMm;
    m_marginLeftMm = settings.marginLeftMm;
    m_marginRightMm = settings.marginRightMm;
    m_dpi = settings.dpi;
    m_encodingList->setCurrentIndex(static_cast<int>(pagrim::EncodingOf(settings)));
    // Must follow the assignments, as it writes the members into the edits.
    UpdateData(false);
}

void CPageSettingPage::store(pagrim::ConvertSettings& settings) const
{
    settings.marginTopMm = m_marginTopMm;
    settings.marginBottomMm = m_marginBottomMm;
    settings.marginLeftMm = m_marginLeftMm;
    settings.marginRightMm = m_marginRightMm;
    settings.dpi = m_dpi;
    // The index is stored as the encoding number. It is -1 when no item is selected, and that or a
    // number beyond Compact falls back to Jpeg99.
    const int chosen = m_encodingList->currentIndex();
    settings.imageEncoding = chosen >= 0 && chosen <= static_cast<int>(pagrim::ImageEncoding::Compact)
        ? chosen
        : static_cast<int>(pagrim::ImageEncoding::Jpeg99);
}

// The && chain stops at the first edit that does not read. With "abc" as the resolution, the
// bottom margin has already been taken, while the resolution and the left, right and top margins
// keep their former values. When showing, each exchange returns true, so all five edits are
// filled.
bool CPageSettingPage::UpdateData(bool save)
{
    return ExchangeNumber(save, m_bottomEdit, m_marginBottomMm) && ExchangeNumber(save, m_dpiEdit, m_dpi)
        && ExchangeNumber(save, m_leftEdit, m_marginLeftMm) && ExchangeNumber(save, m_rightEdit, m_marginRightMm)
        && ExchangeNumber(save, m_topEdit, m_marginTopMm);
}
