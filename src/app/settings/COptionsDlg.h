#pragma once

#include <QDialog>

class CEncryptPage;
class CPageSettingPage;
class CPdfInfoPage;
class CTextRecognitionPage;
class CWatermarkPage;
class QPushButton;
class QTabWidget;

namespace pagrim {
struct ConvertSettings;
}

// The options dialog: five tab pages over the parts of the settings the main window has no
// controls for. Construction copies the settings into the pages (trimming the three stamp texts
// in `settings` itself, which stays even when the dialog is cancelled); OK stores the pages and
// copies every field back into `settings`; Cancel, Escape and the close box copy nothing.
// `settings` must outlive the dialog. Usage:
//     COptionsDlg dialog(settings, this);
//     dialog.exec();
class COptionsDlg : public QDialog {
    Q_OBJECT

public:
    explicit COptionsDlg(pagrim::ConvertSettings& settings, QWidget* parent = nullptr);

    // Tab indexes, in tab order.
    enum Tab { PdfInfoTab = 0, EncryptTab = 1, PageSettingTab = 2, WatermarkTab = 3,
               TextRecognitionTab = 4 };

    QTabWidget* Tabs() const { return m_tabs; }
    CPdfInfoPage* PdfInfoPage() const { return m_pdfInfoPage; }
    CEncryptPage* EncryptPage() const { return m_encryptPage; }
    CPageSettingPage* PageSettingPage() const { return m_pageSettingPage; }
    CWatermarkPage* WatermarkPage() const { return m_watermarkPage; }
    CTextRecognitionPage* TextRecognitionPage() const { return m_textRecognitionPage; }

public slots:
    // OK: stores the Encrypt, PDF Info and Page setting pages and the Watermark page with its
    // selections, each page prompting for a bad number on its own, then copies back and closes
    // with OK whatever the stores gave. Only a password the writer cannot use, with encryption
    // on, or text recognition on without a language, keeps the dialog open.
    void accept() override;

protected:
    // Opens with the first field of the shown tab focused.
    void showEvent(QShowEvent* event) override;

private:
    // Focuses the first control of the current tab that takes the focus by Tab.
    void FocusFirstField();

    pagrim::ConvertSettings& m_settings;
    CEncryptPage* m_encryptPage;
    CPdfInfoPage* m_pdfInfoPage;
    CPageSettingPage* m_pageSettingPage;
    CWatermarkPage* m_watermarkPage;
    CTextRecognitionPage* m_textRecognitionPage;
    QTabWidget* m_tabs; // 1025
};

namespace pagrim {

// Removes leading and then trailing white space (blank, tab, line feed, vertical tab, form feed,
// carriage return) from footerText, headerText and watermarkText, in that order.
void TrimStampTexts(ConvertSettings& settings);

} // namespace pagrim
