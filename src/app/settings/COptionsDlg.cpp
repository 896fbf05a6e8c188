/*
 * Puts five settings pages behind tabs and carries one set of convert settings through them. The
 * constructor builds the controls, loads the pages and then links the PDF Info and Encrypt pages,
 * so that a click on one switches the other. On OK the passwords are read and the two checks that
 * can refuse run first; the other pages are read after that, and the settings are written last. A
 * refusal therefore leaves the settings untouched.
 */
#include "settings/COptionsDlg.h"

#include "model/ConvertSettings.h"
#include "settings/CEncryptPage.h"
#include "settings/CPageSettingPage.h"
#include "settings/CPdfInfoPage.h"
#include "settings/CTextRecognitionPage.h"
#include "settings/CWatermarkPage.h"
#include "settings/DialogUnits.h"
#include "settings/Pictures.h"

#include <QPushButton>
#include <QTabWidget>

namespace pagrim {

namespace {

// Cuts the front first, then the back. "  a b " becomes "a b " and then, with the last kept
// character at index 2, "a b". A text of nothing but white space is emptied by the first erase,
// because npos as a count means up to the end; the npos test below then makes the second erase
// start at 0.
void Trim(std::string& text)
{
    const char* const space = " \t\n\v\f\r";
    text.erase(0, text.find_first_not_of(space));
    const auto last = text.find_last_not_of(space);
    text.erase(last == std::string::npos ? 0 : last + 1);
}

} // namespace

void TrimStampTexts(ConvertSettings& settings)
{
    Trim(settings.footerText);
    Trim(settings.headerText);
    Trim(settings.watermarkText);
}

} // namespace pagrim

COptionsDlg::COptionsDlg(pagrim::ConvertSettings& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("COptionsDlg"));
    setWindowTitle(tr("Karvo Pagrim setting"));
    setFont(pagrim::DialogFont());
    const pagrim::DialogUnits units(font());
    setFixedSize(units.Size(351, 223));

    // Template order is the tab order: OK, Cancel, then the tab control.
    auto* ok = new QPushButton(tr("OK"), this);
    pagrim::SetControlId(ok, 1);
    ok->setDefault(true);
    pagrim::PlaceAt(ok, units, 242, 202, 50, 14);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    pagrim::SetControlId(cancel, 2);
    pagrim::PlaceAt(cancel, units, 294, 202, 50, 14);
    m_tabs = new QTabWidget(this);
    pagrim::SetControlId(m_tabs, 1025);
    pagrim::PlaceAt(m_tabs, units, 7, 7, 337, 190);
    m_tabs->setIconSize(QSize(16, 16));

    // The pages are created without a parent; addTab hands them to the tab widget, which deletes
    // them with the dialog.
    m_pdfInfoPage = new CPdfInfoPage;
    m_encryptPage = new CEncryptPage;
    m_pageSettingPage = new CPageSettingPage;
    m_watermarkPage = new CWatermarkPage;
    m_textRecognitionPage = new CTextRecognitionPage;
    // The order of these calls gives the tab indexes, so it must match the Tab enum in the header.
    m_tabs->addTab(m_pdfInfoPage, pagrim::Picture(pagrim::kPictureTabPdfInfo), tr("PDF Info"));
    m_tabs->addTab(m_encryptPage, pagrim::Picture(pagrim::kPictureTabEncrypt), tr("Encrypt"));
    m_tabs->addTab(m_pageSettingPage, pagrim::Picture(pagrim::kPictureTabPageSetting), tr("Page setting"));
    m_tabs->addTab(m_watermarkPage, pagrim::Picture(pagrim::kPictureTabWatermark), tr("Watermark"));
    m_tabs->addTab(m_textRecognitionPage, pagrim::Picture(pagrim::kPictureTabTextRecognition),
                   tr("Text recognition"));
    m_tabs->setCurrentIndex(PdfInfoTab);

    // Before the dialog is on screen a tab change sets no focus; showEvent does that once for
    // whichever tab is current by then.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        if (isVisible())
            FocusFirstField();
    });
    connect(ok, &QPushButton::clicked, this, &COptionsDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &COptionsDlg::reject);
    for (COptionsPage* page : std::initializer_list<COptionsPage*>{
             m_pdfInfoPage, m_encryptPage, m_pageSettingPage, m_watermarkPage, m_textRecognitionPage})
        connect(page, &COptionsPage::showRequested, this, [this, page] { m_tabs->setCurrentWidget(page); });

    // Copy-in. The stamp texts are trimmed in the settings themselves, before the pages see them.
    m_pdfInfoPage->load(settings);
    m_encryptPage->load(settings);
    m_pageSettingPage->load(settings);
    // Has to come before the Watermark page loads, or that page would show the untrimmed texts and
    // OK would store them again.
    pagrim::TrimStampTexts(settings);
    m_watermarkPage->load(settings);
    m_textRecognitionPage->load(settings);

    // PDF/A and encryption exclude each other: choosing one turns the other off and disables
    // it with a note. Settings holding both (never written by this dialog) keep encryption.
    connect(m_pdfInfoPage, &CPdfInfoPage::pdfaToggled, m_encryptPage, &CEncryptPage::SetPdfaChosen);
    connect(m_encryptPage, &CEncryptPage::encryptToggled, m_pdfInfoPage, &CPdfInfoPage::SetEncryptionChosen);
    // Loading a page emits no click signal, so the state the settings start with is applied by
    // hand here. Encryption is tested first, which is what makes it win when both are set.
    if (settings.encrypt == 1)
        m_pdfInfoPage->SetEncryptionChosen(true);
    else if (settings.pdfa == 1)
        m_encryptPage->SetPdfaChosen(true);
}

void COptionsDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FocusFirstField();
}

void COptionsDlg::FocusFirstField()
{
    QWidget* page = m_tabs->currentWidget();
    if (!page)
        return;
    // The focus chain is a ring through the whole window, so widgets outside the page are skipped
    // and coming back to the page ends the search without a match.
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (!page->isAncestorOf(w))
            continue;
        // isVisibleTo leaves out controls hidden within the page, yet does not depend on the
        // dialog itself being visible.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(page)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void COptionsDlg::accept()
{
    // The passwords are read from the edits before the check, and both checks come before any
    // store, so a return here keeps the dialog open with nothing copied.
    m_encryptPage->UpdateData(true);
    if (!m_encryptPage->CheckPasswords())
        return;
    if (!m_textRecognitionPage->CheckLanguages())
        return;
    // Has to precede the store calls, because those copy the page members and not the text in the
    // edits. The results are not used, so the copy back also runs after a number prompt.
    m_pdfInfoPage->UpdateData(true);
    m_pageSettingPage->UpdateData(true);
    m_watermarkPage->StoreSelections();

    m_pdfInfoPage->store(m_settings);
    m_encryptPage->store(m_settings);
    m_pageSettingPage->store(m_settings);
    m_watermarkPage->store(m_settings);
    m_textRecognitionPage->store(m_settings);
    QDialog::accept();
}
