/*
 * Keeps a member copy of each header, footer and watermark value between the settings and the
 * controls. load fills the members and then the controls; store writes only the members back, so
 * StoreSelections has to run first to collect what was typed and chosen. Texts and size pass
 * through UpdateData, while the position lists are read only in StoreSelections. Ticking a box or
 * picking an insert item changes the members at once.
 */
#include "settings/CWatermarkPage.h"

#include "model/ConvertSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>

namespace {

// Closed drop-down lists are drawn at the height of an edit; the template's heights include the
// open list.
constexpr int kListHeightDu = 13;

// The part before the first colon is only a label; OnInsert appends the rest as it stands. "File
// name:~filename~" adds ~filename~, and the blank after the colon in "Page number: ~page NO~" goes
// into the text too.
const char* const kInsertItems[] = {
    "Time:~hour : mintute~",      "Date:~month, date year~", "Date:~year-month-date~",
    "Date:~month / date / year~", "File name:~filename~",    "Page number: ~page NO~",
};

} // namespace

CWatermarkPage::CWatermarkPage(QWidget* parent) : COptionsPage(parent)
{
    setObjectName(QStringLiteral("CWatermarkPage"));
    const auto& u = Units();
    const auto addList = [this, &u](int id, const QStringList& items, int x, int y, int w) {
        auto* list = new QComboBox(this);
        pagrim::SetControlId(list, id);
        list->setEditable(false);
        list->addItems(items);
        pagrim::PlaceAt(list, u, x, y, w, kListHeightDu);
        return list;
    };
    const auto addLine = [this, &u](int x, int y, int w) {
        auto* line = new QFrame(this);
        line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
        QRect box = u.Rect(x, y, w, 1);
        box.setHeight(2); // a sunken line is a dark and a light pixel row
        line->setGeometry(box);
    };
    // The position in this list is the number kept in the settings: Left 0, Center 1, Right 2.
    // Another order would change what those numbers mean.
    const QStringList alignments = {tr("Left"), tr("Center"), tr("Right")};
    QStringList inserts;
    for (const char* item : kInsertItems)
        inserts << QString::fromLatin1(item);

    m_headerBox = AddCheckBox(1040, tr("Page header"), 12, 15, 56, 10);
    m_headerEdit = AddEdit(1041, 69, 14, 249, 12);
    AddLabel(tr("Postion:"), 25, 38, 26, 8);
    m_headerAlignList = addList(1050, alignments, 69, 35, 75);
    AddLabel(tr("Insert:"), 148, 37, 20, 8);
    m_headerInsert = addList(1048, inserts, 175, 35, 143);
    addLine(1, 55, 318);
    m_footerBox = AddCheckBox(1042, tr("Page footer"), 12, 65, 53, 10);
    m_footerEdit = AddEdit(1043, 69, 64, 249, 12);
    AddLabel(tr("Postion:"), 26, 86, 26, 8);
    m_footerAlignList = addList(1051, alignments, 69, 84, 73);
    AddLabel(tr("Insert"), 148, 85, 18, 8);
    m_footerInsert = addList(1049, inserts, 175, 85, 143);
    addLine(7, 106, 318);
    m_watermarkBox = AddCheckBox(1044, tr("Text watermark"), 12, 110, 65, 10);
    m_watermarkEdit = AddEdit(1045, 26, 124, 292, 14);
    AddLabel(tr("Postion:"), 26, 145, 26, 8);
    // Counted row by row from Left-Top 0 to Right-Bottom 8, so Center is 4; the index itself goes
    // into the settings.
    m_positionList = addList(1046,
                             {tr("Left-Top"), tr("Top"), tr("Right-Top"), tr("Left"), tr("Center"), tr("Right"),
                              tr("Left-Bottom"), tr("Bottom"), tr("Right-Bottom")},
                             57, 145, 133);
    AddLabel(tr("Size(mm):"), 197, 147, 31, 8);
    m_sizeEdit = AddEdit(1047, 233, 145, 85, 12);

    // These lists trigger an insertion and hold no setting, so they start with nothing chosen;
    // otherwise the first item would show as selected.
    m_headerInsert->setCurrentIndex(-1);
    m_footerInsert->setCurrentIndex(-1);

    // clicked comes from the user's action and not from the setChecked calls in load, so
    // OnStampCheck can flip the flag without load undoing its own values.
    connect(m_headerBox, &QCheckBox::clicked, this,
            [this] { OnStampCheck(m_headerOn, m_headerText, m_headerEdit); });
    connect(m_footerBox, &QCheckBox::clicked, this,
            [this] { OnStampCheck(m_footerOn, m_footerText, m_footerEdit); });
    connect(m_watermarkBox, &QCheckBox::clicked, this,
            [this] { OnStampCheck(m_watermarkOn, m_watermarkText, m_watermarkEdit); });
    // activated: every choice the user settles on, the same item again included.
    connect(m_headerInsert, &QComboBox::activated, this,
            [this](int index) { OnInsert(m_headerInsert, index, m_headerText); });
    connect(m_footerInsert, &QComboBox::activated, this,
            [this](int index) { OnInsert(m_footerInsert, index, m_footerText); });
    // Enter keeps the dialog's default handling on this page.
}

void CWatermarkPage::load(const pagrim::ConvertSettings& settings)
{
    m_headerAlign = settings.headerAlign;
    m_footerAlign = settings.footerAlign;
    m_watermarkPosition = settings.watermarkPosition;
    m_watermarkSizeMm = settings.watermarkSizeMm;
    m_footerText = settings.footerText;
    m_footerOn = m_footerText.empty() ? 0 : 1;
    m_headerText = settings.headerText;
    m_headerOn = m_headerText.empty() ? 0 : 1;
    m_watermarkText = settings.watermarkText;
    m_watermarkOn = m_watermarkText.empty() ? 0 : 1;

    // The members must be filled before this: UpdateData writes them to the edits, and
    // UpdateControlStates reads the three flags.
    UpdateData(false);
    UpdateControlStates();
    m_headerAlignList->setCurrentIndex(m_headerAlign);
    m_footerAlignList->setCurrentIndex(m_footerAlign);
    m_positionList->setCurrentIndex(m_watermarkPosition);
    m_footerBox->setChecked(m_footerOn != 0);
    m_headerBox->setChecked(m_headerOn != 0);
    m_watermarkBox->setChecked(m_watermarkOn != 0);
}

void CWatermarkPage::store(pagrim::ConvertSettings& settings) const
{
    settings.footerText = m_footerText;
    settings.headerText = m_headerText;
    settings.watermarkText = m_watermarkText;
    settings.headerAlign = m_headerAlign;
    settings.footerAlign = m_footerAlign;
    settings.watermarkPosition = m_watermarkPosition;
    settings.watermarkSizeMm = m_watermarkSizeMm;
}

bool CWatermarkPage::UpdateData(bool save)
{
    const auto exchangeText = [save](QLineEdit* edit, std::string& member) {
        if (save)
            member = edit->text().toStdString();
        else
            edit->setText(QString::fromStdString(member));
    };
    exchangeText(m_footerEdit, m_footerText);
    exchangeText(m_headerEdit, m_headerText);
    // A size that is not accepted ends the exchange here: the footer and header texts are already
    // stored, the watermark text keeps its old member value.
    if (!ExchangeNumber(save, m_sizeEdit, m_watermarkSizeMm))
        return false;
    exchangeText(m_watermarkEdit, m_watermarkText);
    return true;
}

void CWatermarkPage::StoreSelections()
{
    UpdateData(true);
    m_headerAlign = m_headerAlignList->currentIndex();
    m_footerAlign = m_footerAlignList->currentIndex();
    m_watermarkPosition = m_positionList->currentIndex();
}

void CWatermarkPage::UpdateControlStates()
{
    for (QWidget* control : std::initializer_list<QWidget*>{m_headerEdit, m_headerAlignList, m_headerInsert})
        control->setEnabled(m_headerOn != 0);
    for (QWidget* control : std::initializer_list<QWidget*>{m_footerEdit, m_footerAlignList, m_footerInsert})
        control->setEnabled(m_footerOn != 0);
    for (QWidget* control : std::initializer_list<QWidget*>{m_watermarkEdit, m_positionList, m_sizeEdit})
        control->setEnabled(m_watermarkOn != 0);
}

void CWatermarkPage::OnStampCheck(int& on, std::string& text, QLineEdit* edit)
{
    // Flips the flag without asking the box, so the two agree only because load sets both from the
    // same text.
    on = on == 0 ? 1 : 0;
    if (on == 0) {
        // Both copies have to go: a text left in the edit would return to the member at the next
        // UpdateData(true), and the stamp would count as on again.
        text.clear();
        edit->clear();
    }
    UpdateControlStates();
}

void CWatermarkPage::OnInsert(QComboBox* list, int index, std::string& text)
{
    // Takes in what was typed since the last exchange, text included, since it refers to one of
    // the members. Without it, UpdateData(false) below would put the older texts back into the
    // edits.
    UpdateData(true); // a bad size prompts here too; the field is appended all the same
    QString fragment = list->itemText(index);
    const int colon = fragment.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        fragment = fragment.mid(colon + 1);
    text += fragment.toStdString(); // at the end, wherever the caret was
    UpdateData(false);
}
