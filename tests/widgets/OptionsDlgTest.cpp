// The options dialog driven through its widgets: copy-in, copy-back on OK only, the enable rules,
// the stamp check boxes and insert lists, the number checks and what a failed store keeps.

#include "model/ConvertSettings.h"
#include "settings/CEncryptPage.h"
#include "settings/COptionsDlg.h"
#include "settings/CPageSettingPage.h"
#include "settings/CPdfInfoPage.h"
#include "settings/CTextRecognitionPage.h"
#include "settings/CWatermarkPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QApplication>
#include <QTest>
#include <QTimer>

using pagrim::ConvertSettings;

namespace {

// Answers every message box that comes up while it lives, and remembers their texts.
class MessageBoxAnswerer {
public:
    // The timer ticks inside the event loop that a modal box runs, so a box opened by a click can
    // be answered although the click itself has not returned yet. An instance must be alive before
    // the click that brings up the box, or the test waits there for a user.
    MessageBoxAnswerer()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Ticks with no modal message box on screen do nothing. Other modal widgets are left
            // alone because the cast yields null for them.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                // Closing hides the box, so the next tick no longer finds it and its text is
                // recorded once. Several boxes in a row are answered one tick after the other.
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start();
    }
    // One entry per box in the order they came up, so the size is the number of prompts a test has
    // caused so far.
    QStringList texts;

private:
    // Declared after the texts, so it is destroyed first and no tick can reach a list that is
    // already gone. As a QTimer cannot be copied, neither can this class, which keeps the captured
    // pointer valid.
    QTimer m_timer;
};

// Controls carry their decimal id as object name, and the search goes down through all
// descendants. Ids repeat between pages: 1034 is the user password on the encrypt page and the DPI
// on the page setting page. Pass the page and not the whole dialog for such ids.
template <typename T> T* Find(QWidget* page, int id)
{
    T* widget = page->findChild<T*>(QString::number(id));
    // A missing control aborts the whole test program, so callers use the result without a null
    // check. A control of another type than T counts as missing too.
    if (!widget)
        qFatal("control %d not found", id);
    return widget;
}

QLineEdit* Edit(QWidget* page, int id) { return Find<QLineEdit>(page, id); }
QCheckBox* Check(QWidget* page, int id) { return Find<QCheckBox>(page, id); }
// For combo boxes; the language list of the text recognition page is a QListWidget and is fetched
// with Find directly.
QComboBox* List(QWidget* page, int id) { return Find<QComboBox>(page, id); }

// The click runs the dialog's handler before it returns, including any message box the handler
// opens. Tests that expect a prompt therefore set up their answer first.
void PressOk(COptionsDlg& dialog) { Find<QPushButton>(&dialog, 1)->click(); }

// Numbers are compared exactly, with no tolerance, so a value that changes on its way through an
// edit and back makes this false. A failing check says only that something differs, not which
// field.
bool SameSettings(const ConvertSettings& a, const ConvertSettings& b)
{
    return a.title == b.title && a.subject == b.subject && a.author == b.author && a.keywords == b.keywords
        && a.creator == b.creator && a.ownerPassword == b.ownerPassword && a.userPassword == b.userPassword
        && a.allowPrint == b.allowPrint && a.allowCopy == b.allowCopy && a.allowModify == b.allowModify
        && a.encrypt == b.encrypt && a.encryptLevel == b.encryptLevel && a.marginTopMm == b.marginTopMm
        && a.marginBottomMm == b.marginBottomMm && a.marginLeftMm == b.marginLeftMm
        && a.marginRightMm == b.marginRightMm && a.dpi == b.dpi && a.footerText == b.footerText
        && a.headerText == b.headerText && a.watermarkText == b.watermarkText && a.headerAlign == b.headerAlign
        && a.footerAlign == b.footerAlign && a.watermarkPosition == b.watermarkPosition
        && a.watermarkSizeMm == b.watermarkSizeMm && a.scaleMode == b.scaleMode && a.landscape == b.landscape
        && a.outputPath == b.outputPath && a.scaleValue == b.scaleValue && a.pageSizeIndex == b.pageSizeIndex
        && a.pageSizeLabel == b.pageSizeLabel && a.outputType == b.outputType
        && a.imageEncoding == b.imageEncoding && a.ocr == b.ocr && a.ocrLanguages == b.ocrLanguages
        && a.pdfa == b.pdfa;
}

// Values are picked to differ from what an untouched dialog shows and to survive a round trip
// unchanged. The texts have no outer blanks, since opening would trim them, and the numbers are
// short enough for the edits to show them in full. PDF/A is not set here because it cannot be
// combined with encryption.
ConvertSettings Everything()
{
    ConvertSettings s;
    s.title = "Title ä";
    s.subject = "Subject";
    s.author = "Author";
    s.keywords = "k1, k2";
    s.creator = "Creator";
    s.ownerPassword = "owner";
    s.userPassword = "user";
    s.allowPrint = 1;
    s.allowCopy = 1;
    s.allowModify = 1;
    s.encrypt = 1;
    // Level 0 is the choice behind radio button 1031, while a new settings object starts with 1032
    // selected.
    s.encryptLevel = 0;
    s.marginTopMm = 1.25;
    s.marginBottomMm = 2;
    s.marginLeftMm = -3;
    // Small enough to be shown in exponent form, 1e-07, so the round trip also covers reading an
    // exponent back.
    s.marginRightMm = 1e-7;
    s.dpi = 300;
    s.footerText = "foot ~page NO~";
    s.headerText = "head";
    s.watermarkText = "mark";
    s.headerAlign = 2;
    s.footerAlign = 1;
    // Index 8 is the last of the nine positions, Right-Bottom.
    s.watermarkPosition = 8;
    s.watermarkSizeMm = 12.5;
    s.scaleMode = 2;
    s.landscape = 1;
    s.outputPath = "/tmp/out.pdf";
    s.scaleValue = 3;
    s.pageSizeIndex = 4;
    s.pageSizeLabel = "A4";
    s.outputType = 1;
    s.imageEncoding = static_cast<int>(pagrim::ImageEncoding::Compact); // the last of the list
    s.ocr = 1;
    s.ocrLanguages = "eng"; // installed by tools/dev, so the tab offers it
    return s;
}

// Does nothing unless PAGRIM_SCREENSHOT_DIR is set, so ordinary runs write no files. A failed save
// marks the running test as failed, but the QVERIFY returns only from this helper and the caller
// carries on.
void SaveScreenshot(QWidget& widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("PAGRIM_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QVERIFY(widget.grab().save(dir + QLatin1Char('/') + name));
}

} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the test it is named after. Each test that opens a dialog builds its own settings and
// dialog, so no test relies on what another one left behind.
class OptionsDlgTest : public QObject {
    Q_OBJECT

private slots:
    void firstOpeningShowsTheDefaults();
    void okCopiesEverythingBack_data();
    void okCopiesEverythingBack();
    void cancelCopiesNothing();
    void stampTextsAreTrimmedOnOpening_data();
    void stampTextsAreTrimmedOnOpening();
    void encryptSwitchesAndEnableRule();
    void pdfaAndEncryptionExcludeEachOther();
    void encryptKeyChoices_data();
    void encryptKeyChoices();
    void stampCheckBoxes();
    void insertListsAppendTheirField_data();
    void insertListsAppendTheirField();
    void insertTwiceAppendsTwice();
    void failedStoreKeepsLaterMembers_data();
    void failedStoreKeepsLaterMembers();
    void insertWithBadSizePromptsAndStillAppends();
    void enterAcceptsFromAnySingleLineField_data();
    void enterAcceptsFromAnySingleLineField();
    void opensWithTheTabsFirstFieldFocused();
    void passwordsCanBeShown();
    void typedTextSurvivesTabSwitching();
    void numbers_data();
    void numbers();
    void formatting_data();
    void formatting();
    void textRecognitionFollowsTheClicksAndKeepsTheOrderChosen();
    void textRecognitionWithoutALanguageKeepsTheDialogOpen();
    void turningAndStraighteningWorkWithoutRecognition();
    void screenshots();
};

// Drives the page without a dialog, with a fixed language list, so the result does not depend on
// what is installed. The stored order is the order of choosing and not that of the list: fra and
// eng are loaded, deu is added at the end and fra is dropped, which leaves eng+deu.
void OptionsDlgTest::textRecognitionFollowsTheClicksAndKeepsTheOrderChosen()
{
    ConvertSettings settings;
    settings.ocrLanguages = "fra+eng+xyz"; // xyz has no data here: it is not offered
    CTextRecognitionPage page({"deu", "eng", "fra"}, nullptr);
    page.load(settings);
    QCheckBox* box = Check(&page, 1062);
    auto* list = Find<QListWidget>(&page, 1063);
    QVERIFY(!box->isChecked());
    // The list is locked while recognition is off, yet it already shows the languages held in the
    // settings.
    QVERIFY(!list->isEnabled());
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QStringLiteral("German (deu)"));
    QCOMPARE(list->item(0)->checkState(), Qt::Unchecked);
    QCOMPARE(list->item(1)->checkState(), Qt::Checked);
    QCOMPARE(list->item(2)->checkState(), Qt::Checked);

    box->click();
    QVERIFY(list->isEnabled());
    list->item(0)->setCheckState(Qt::Checked);   // deu comes after those chosen before
    list->item(2)->setCheckState(Qt::Unchecked); // fra goes
    QVERIFY(page.CheckLanguages());
    page.store(settings);
    QCOMPARE(settings.ocr, 1);
    QCOMPARE(QString::fromStdString(settings.ocrLanguages), QStringLiteral("eng+deu"));
}

// One option starts off and the other on, and a click flips each, so both directions are stored:
// rotatePages goes from 0 to 1 and deskew from 1 to 0 while ocr stays 0.
void OptionsDlgTest::turningAndStraighteningWorkWithoutRecognition()
{
    ConvertSettings settings;
    settings.deskew = 1;
    CTextRecognitionPage page({"eng"}, nullptr);
    page.load(settings);
    QCheckBox* rotate = Check(&page, 1065);
    QCheckBox* deskew = Check(&page, 1066);
    QCOMPARE(rotate->text(), QStringLiteral("Turn pages upright"));
    QCOMPARE(deskew->text(), QStringLiteral("Straighten pages"));
    QVERIFY(!rotate->isChecked());
    QVERIFY(deskew->isChecked());
    // Recognition off: both stay usable.
    QVERIFY(rotate->isEnabled() && deskew->isEnabled());
    rotate->click();
    deskew->click();
    page.store(settings);
    QCOMPARE(settings.rotatePages, 1);
    QCOMPARE(settings.deskew, 0);
    QCOMPARE(settings.ocr, 0);
}

// Recognition switched on with no language checked must stop OK before anything is copied back.
// The same dialog then has to accept once a language is chosen.
void OptionsDlgTest::textRecognitionWithoutALanguageKeepsTheDialogOpen()
{
    ConvertSettings settings;
    settings.ocrLanguages = "eng"; // tools/dev installs its data
    COptionsDlg dialog(settings);
    CTextRecognitionPage* page = dialog.TextRecognitionPage();
    auto* list = Find<QListWidget>(page, 1063);
    Check(page, 1062)->click();
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Unchecked);
    // Stays alive to the end of the test, but it is needed for the first OK only; the second one
    // should bring up no box.
    MessageBoxAnswerer answerer;
    PressOk(dialog);
    QCOMPARE(answerer.texts.size(), 1);
    // The prompt brings its own page to the front; the dialog had opened at the first tab.
    QCOMPARE(dialog.Tabs()->currentIndex(), int(COptionsDlg::TextRecognitionTab));
    QCOMPARE(settings.ocr, 0); // nothing copied back
    QVERIFY(dialog.result() != QDialog::Accepted);

    list->item(0)->setCheckState(Qt::Checked);
    PressOk(dialog);
    QCOMPARE(settings.ocr, 1);
    QVERIFY(!settings.ocrLanguages.empty());
}

// Pins the texts, states and values a default settings object produces. A changed default or a
// renamed label shows up here first.
void OptionsDlgTest::firstOpeningShowsTheDefaults()
{
    ConvertSettings settings;
    COptionsDlg dialog(settings);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Karvo Pagrim setting"));
    QTabWidget* tabs = Find<QTabWidget>(&dialog, 1025);
    QCOMPARE(tabs->count(), 5);
    QCOMPARE(tabs->currentIndex(), 0);
    const QStringList names = {"PDF Info", "Encrypt", "Page setting", "Watermark", "Text recognition"};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(tabs->tabText(i), names[i]);
        QVERIFY(!tabs->tabIcon(i).isNull());
    }
    QVERIFY(Find<QPushButton>(&dialog, 1)->isDefault());
    QCOMPARE(Find<QPushButton>(&dialog, 2)->text(), QStringLiteral("Cancel"));

    for (int id = 1026; id <= 1030; ++id)
        QVERIFY(Edit(dialog.PdfInfoPage(), id)->text().isEmpty());

    QWidget* encrypt = dialog.EncryptPage();
    QCOMPARE(Check(encrypt, 1027)->text(), QStringLiteral("Encrypt PDF files "));
    QVERIFY(!Check(encrypt, 1027)->isChecked());
    QVERIFY(Check(encrypt, 1027)->isEnabled());
    for (int id : {1028, 1029, 1030})
        QVERIFY(!Check(encrypt, id)->isChecked());
    // The default level is 1, which belongs to 1032.
    QVERIFY(Find<QRadioButton>(encrypt, 1032)->isChecked());
    QVERIFY(!Find<QRadioButton>(encrypt, 1031)->isChecked());
    // The permissions, key choices and password edits in this id range all wait for the encrypt
    // check box 1027, which itself stays usable.
    for (int id = 1028; id <= 1034; ++id)
        QVERIFY2(!Find<QWidget>(encrypt, id)->isEnabled(), qPrintable(QString::number(id)));
    QCOMPARE(Edit(encrypt, 1033)->echoMode(), QLineEdit::Password);
    QCOMPARE(Edit(encrypt, 1034)->echoMode(), QLineEdit::Password);

    QWidget* page = dialog.PageSettingPage();
    QCOMPARE(Edit(page, 1034)->text(), QStringLiteral("72"));
    // The four margins: 1035 top, 1036 bottom, 1037 left and 1038 right.
    for (int id = 1035; id <= 1038; ++id)
        QCOMPARE(Edit(page, id)->text(), QStringLiteral("0"));
    QCOMPARE(List(page, 1039)->count(), 3);
    QCOMPARE(List(page, 1039)->currentText(), QStringLiteral("JPEG, quality 99"));
    QCOMPARE(List(page, 1039)->itemText(1), QStringLiteral("Lossless (keep the source)"));
    QCOMPARE(List(page, 1039)->itemText(2), QStringLiteral("Compact scans (much smaller)"));
    QVERIFY(!List(page, 1039)->isEditable());

    QWidget* mark = dialog.WatermarkPage();
    for (int id : {1040, 1042, 1044}) {
        QVERIFY(!Check(mark, id)->isChecked());
        QVERIFY(Check(mark, id)->isEnabled());
    }
    for (int id : {1041, 1043, 1045})
        QVERIFY(Edit(mark, id)->text().isEmpty());
    QCOMPARE(List(mark, 1050)->currentText(), QStringLiteral("Left"));
    QCOMPARE(List(mark, 1051)->currentText(), QStringLiteral("Left"));
    QCOMPARE(List(mark, 1046)->currentText(), QStringLiteral("Left-Top"));
    QCOMPARE(List(mark, 1046)->count(), 9);
    QCOMPARE(List(mark, 1046)->itemText(8), QStringLiteral("Right-Bottom"));
    // Index -1 means that no entry is shown: the insert lists start without a choice, unlike the
    // alignment and position lists, which start at their first entry.
    QCOMPARE(List(mark, 1048)->currentIndex(), -1);
    QCOMPARE(List(mark, 1049)->currentIndex(), -1);
    QCOMPARE(List(mark, 1048)->count(), 6);
    QVERIFY(!List(mark, 1048)->isEditable());
    QCOMPARE(Edit(mark, 1047)->text(), QStringLiteral("4"));
    // With no stamp text each group is locked except for its check box.
    for (int id : {1041, 1050, 1048, 1043, 1051, 1049, 1045, 1046, 1047})
        QVERIFY2(!Find<QWidget>(mark, id)->isEnabled(), qPrintable(QString::number(id)));
}

void OptionsDlgTest::okCopiesEverythingBack_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("defaults") << false;
    QTest::newRow("every field set") << true;
}

// Opens the dialog and presses OK without touching a control, so the settings must come out
// exactly as they went in. That fails if any page rounds a number, drops a text or maps a list
// index differently on the way in and on the way out.
void OptionsDlgTest::okCopiesEverythingBack()
{
    QFETCH(bool, full);
    ConvertSettings settings = full ? Everything() : ConvertSettings();
    const ConvertSettings before = settings;
    COptionsDlg dialog(settings);
    dialog.show();
    // Opening alone must not alter these settings either. Without this check a change made while
    // loading could be blamed on OK.
    QVERIFY(SameSettings(settings, before));
    PressOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(SameSettings(settings, before));

    if (full) {
        // The pages show what they copied in.
        COptionsDlg again(settings);
        QCOMPARE(Edit(again.PdfInfoPage(), 1026)->text(), QStringLiteral("Title ä"));
        QCOMPARE(Edit(again.EncryptPage(), 1033)->text(), QStringLiteral("owner"));
        QVERIFY(Find<QRadioButton>(again.EncryptPage(), 1031)->isChecked());
        QVERIFY(Edit(again.EncryptPage(), 1034)->isEnabled());
        QCOMPARE(Edit(again.PageSettingPage(), 1035)->text(), QStringLiteral("1.25"));
        QCOMPARE(Edit(again.PageSettingPage(), 1038)->text(), QStringLiteral("1e-07"));
        // Index 2 is the compact encoding that Everything chose, the last of the three entries.
        QCOMPARE(List(again.PageSettingPage(), 1039)->currentIndex(), 2);
        // The stored alignments are list indexes: header 2 reads Right and footer 1 reads Center.
        QCOMPARE(List(again.WatermarkPage(), 1050)->currentText(), QStringLiteral("Right"));
        QCOMPARE(List(again.WatermarkPage(), 1051)->currentText(), QStringLiteral("Center"));
        QCOMPARE(List(again.WatermarkPage(), 1046)->currentText(), QStringLiteral("Right-Bottom"));
        QVERIFY(Check(again.WatermarkPage(), 1042)->isChecked());
        QCOMPARE(Edit(again.WatermarkPage(), 1047)->text(), QStringLiteral("12.5"));
    }
}

// Changes something on four of the pages and then cancels. The settings are compared as a whole,
// so a page that writes through to them as soon as it is edited would be caught.
void OptionsDlgTest::cancelCopiesNothing()
{
    ConvertSettings settings = Everything();
    const ConvertSettings before = settings;
    COptionsDlg dialog(settings);
    dialog.show();
    Edit(dialog.PdfInfoPage(), 1026)->setText("changed");
    Edit(dialog.EncryptPage(), 1033)->setText("changed");
    Check(dialog.EncryptPage(), 1028)->click();
    Edit(dialog.PageSettingPage(), 1034)->setText("96");
    List(dialog.PageSettingPage(), 1039)->setCurrentIndex(0);
    // The footer box is checked at the start because the footer text is not empty, so this click
    // unchecks it.
    Check(dialog.WatermarkPage(), 1042)->click(); // empties the footer at once
    QVERIFY(Edit(dialog.WatermarkPage(), 1043)->text().isEmpty());
    Find<QPushButton>(&dialog, 2)->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(SameSettings(settings, before));
}

void OptionsDlgTest::stampTextsAreTrimmedOnOpening_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    QTest::newRow("blanks around") << "  Page  " << "Page";
    QTest::newRow("tabs and line ends") << "\t\r\nPage\n " << "Page";
    QTest::newRow("inner blanks stay") << " a  b " << "a  b";
    QTest::newRow("blanks only") << "   " << "";
    QTest::newRow("empty") << "" << "";
}

void OptionsDlgTest::stampTextsAreTrimmedOnOpening()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    ConvertSettings settings;
    // All three stamp texts get the same value, so one row covers the header, footer and watermark
    // groups.
    settings.headerText = settings.footerText = settings.watermarkText = text.toStdString();
    {
        COptionsDlg dialog(settings);
        // Each pair is a check box and its edit. Only the first pair needs to name its type; the
        // others take it from there.
        for (const auto& [check, edit] : {std::pair{1040, 1041}, {1042, 1043}, {1044, 1045}}) {
            QCOMPARE(Edit(dialog.WatermarkPage(), edit)->text(), trimmed);
            // The check box state is derived from the trimmed text. A text of three blanks
            // therefore opens unchecked, just like an empty one.
            QCOMPARE(Check(dialog.WatermarkPage(), check)->isChecked(), !trimmed.isEmpty());
            QCOMPARE(Edit(dialog.WatermarkPage(), edit)->isEnabled(), !trimmed.isEmpty());
        }
        dialog.reject();
    }
    // Trimmed in the settings themselves, although the dialog was cancelled.
    QCOMPARE(QString::fromStdString(settings.headerText), trimmed);
    QCOMPARE(QString::fromStdString(settings.footerText), trimmed);
    QCOMPARE(QString::fromStdString(settings.watermarkText), trimmed);
}

// Switching encryption off locks the controls but does not clear them. OK still stores the level,
// permissions and passwords that were chosen while it was on.
void OptionsDlgTest::encryptSwitchesAndEnableRule()
{
    ConvertSettings settings;
    COptionsDlg dialog(settings);
    dialog.show();
    QWidget* page = dialog.EncryptPage();
    Check(page, 1027)->click();
    for (int id = 1028; id <= 1034; ++id)
        QVERIFY(Find<QWidget>(page, id)->isEnabled());
    // Picks level 0 in place of the default 1, so that the stored level proves the choice was
    // kept.
    Find<QRadioButton>(page, 1031)->click();
    // Print and modify are switched on while copy is left alone, so the stored flags 1, 0, 1 would
    // reveal two of them being swapped.
    Check(page, 1028)->click();
    Check(page, 1030)->click();
    Edit(page, 1033)->setText("own");
    Edit(page, 1034)->setText("usr");
    Check(page, 1027)->click(); // off again: the level stays as chosen
    for (int id = 1028; id <= 1034; ++id)
        QVERIFY(!Find<QWidget>(page, id)->isEnabled());
    QVERIFY(Check(page, 1027)->isEnabled());
    PressOk(dialog);
    QCOMPARE(settings.encrypt, 0);
    QCOMPARE(settings.encryptLevel, 0);
    QCOMPARE(settings.allowPrint, 1);
    QCOMPARE(settings.allowCopy, 0);
    QCOMPARE(settings.allowModify, 1);
    QCOMPARE(settings.ownerPassword, std::string("own"));
    QCOMPARE(settings.userPassword, std::string("usr"));
}

// Either option locks the other one's check box while it is on and frees it when it is switched
// off again. The clicks go through both directions before PDF/A is stored.
void OptionsDlgTest::pdfaAndEncryptionExcludeEachOther()
{
    ConvertSettings settings;
    COptionsDlg dialog(settings);
    dialog.show();
    QWidget* info = dialog.PdfInfoPage();
    QWidget* encrypt = dialog.EncryptPage();
    QCOMPARE(Check(info, 1031)->text(), QStringLiteral("PDF/A-2 for archiving"));
    QVERIFY(Check(info, 1031)->isEnabled());
    Check(info, 1031)->click();
    QVERIFY(!Check(encrypt, 1027)->isEnabled());
    Check(info, 1031)->click();
    QVERIFY(Check(encrypt, 1027)->isEnabled());
    Check(encrypt, 1027)->click();
    QVERIFY(!Check(info, 1031)->isEnabled());
    Check(encrypt, 1027)->click();
    Check(info, 1031)->click();
    PressOk(dialog);
    QCOMPARE(settings.pdfa, 1);
    QCOMPARE(settings.encrypt, 0);

    // Settings that hold both open with encryption and PDF/A off.
    settings.encrypt = 1;
    // The first OK left pdfa at 1, so together with encrypt the settings now hold both. Encryption
    // wins: PDF/A opens unchecked and locked, and OK stores it as 0.
    COptionsDlg again(settings);
    again.show();
    QVERIFY(!Check(again.PdfInfoPage(), 1031)->isChecked());
    QVERIFY(!Check(again.PdfInfoPage(), 1031)->isEnabled());
    Edit(again.EncryptPage(), 1033)->setText("owner");
    Edit(again.EncryptPage(), 1034)->setText("user");
    PressOk(again);
    QCOMPARE(settings.pdfa, 0);
    QCOMPARE(settings.encrypt, 1);
}

void OptionsDlgTest::stampCheckBoxes()
{
    ConvertSettings settings;
    COptionsDlg dialog(settings);
    dialog.show();
    QWidget* page = dialog.WatermarkPage();

    Check(page, 1040)->click();
    for (int id : {1041, 1050, 1048})
        QVERIFY(Find<QWidget>(page, id)->isEnabled());
    // Trimming happens on opening and not on OK: the blanks are stored as typed, and the next
    // dialog shows the text without them.
    Edit(page, 1041)->setText("  Head  ");
    Check(page, 1044)->click();
    Edit(page, 1045)->setText("Mark");
    Check(page, 1044)->click(); // unchecking empties the text at once
    QVERIFY(Edit(page, 1045)->text().isEmpty());
    QVERIFY(!Edit(page, 1045)->isEnabled());
    // Only the text is stored for a stamp. A checked box with an empty text is therefore lost, and
    // the footer box opens unchecked the next time.
    Check(page, 1042)->click(); // checked, text left empty: no footer
    List(page, 1050)->setCurrentIndex(1);
    PressOk(dialog);
    QCOMPARE(settings.headerText, std::string("  Head  "));
    QCOMPARE(settings.headerAlign, 1);
    QVERIFY(settings.watermarkText.empty());
    QVERIFY(settings.footerText.empty());

    COptionsDlg again(settings);
    QCOMPARE(Edit(again.WatermarkPage(), 1041)->text(), QStringLiteral("Head"));
    QVERIFY(Check(again.WatermarkPage(), 1040)->isChecked());
    QVERIFY(!Check(again.WatermarkPage(), 1042)->isChecked());
}

// Items are list positions and the fragments are compared character by character, odd spelling and
// spacing included. The page number field begins with a blank of its own, the others do not.
void OptionsDlgTest::insertListsAppendTheirField_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("fragment");
    QTest::newRow("time") << 0 << "~hour : mintute~";
    QTest::newRow("date long") << 1 << "~month, date year~";
    QTest::newRow("date iso") << 2 << "~year-month-date~";
    QTest::newRow("date slashes") << 3 << "~month / date / year~";
    QTest::newRow("file name") << 4 << "~filename~";
    QTest::newRow("page number") << 5 << " ~page NO~";
}

void OptionsDlgTest::insertListsAppendTheirField()
{
    QFETCH(int, item);
    QFETCH(QString, fragment);
    ConvertSettings settings;
    settings.headerText = "H";
    settings.footerText = "F";
    COptionsDlg dialog(settings);
    dialog.show();
    QWidget* page = dialog.WatermarkPage();
    for (int id : {1048, 1049}) {
        QComboBox* list = List(page, id);
        list->setCurrentIndex(item);
        // Setting the index from code does not emit activated, which Qt sends only for a user's
        // choice, so the test emits it itself.
        emit list->activated(item);
        QCOMPARE(list->currentIndex(), item); // keeps showing the choice
    }
    QCOMPARE(Edit(page, 1041)->text(), "H" + fragment);
    QCOMPARE(Edit(page, 1043)->text(), "F" + fragment);
    PressOk(dialog);
    QCOMPARE(QString::fromStdString(settings.headerText), "H" + fragment);
    QCOMPARE(QString::fromStdString(settings.footerText), "F" + fragment);
}

// The second insert comes with the index unchanged at 5. It works only as long as the page listens
// to activated; a handler for index changes would not be called again.
void OptionsDlgTest::insertTwiceAppendsTwice()
{
    ConvertSettings settings;
    settings.headerText = "Page";
    COptionsDlg dialog(settings);
    dialog.show();
    QComboBox* list = List(dialog.WatermarkPage(), 1048);
    QLineEdit* edit = Edit(dialog.WatermarkPage(), 1041);
    // The text is added at the end even with the caret at the start.
    edit->setCursorPosition(0); // the caret does not matter
    list->setCurrentIndex(5);
    emit list->activated(5);
    QCOMPARE(edit->text(), QStringLiteral("Page ~page NO~"));
    emit list->activated(5);
    QCOMPARE(edit->text(), QStringLiteral("Page ~page NO~ ~page NO~"));
}

// The texts stand in the order in which the fields are stored. On each page storing stops at the
// first bad number: the fields before it are taken and those after it keep their old values. The
// other page is still stored, so a bad DPI gives bottom 5 but leaves 72 and the margins at 1,
// while the watermark size becomes 9.
void OptionsDlgTest::failedStoreKeepsLaterMembers_data()
{
    // Page setting edits, then the watermark size and text; expected values after OK.
    QTest::addColumn<QStringList>("texts"); // bottom, dpi, left, right, top, size, watermark
    QTest::addColumn<int>("prompts");
    QTest::addColumn<QList<double>>("numbers"); // bottom, dpi, left, right, top, size
    QTest::addColumn<QString>("watermark");
    QTest::addColumn<int>("tab"); // a prompt shows the page it is about

    const QString mark = "new mark";
    QTest::newRow("all good") << QStringList{"5", "96", "6", "7", "8", "9", mark} << 0
                              << QList<double>{5, 96, 6, 7, 8, 9} << mark << 0;
    QTest::newRow("bad dpi") << QStringList{"5", "word", "6", "7", "8", "9", mark} << 1
                             << QList<double>{5, 72, 1, 1, 1, 9} << mark << 2;
    QTest::newRow("empty bottom") << QStringList{"", "96", "6", "7", "8", "9", mark} << 1
                                  << QList<double>{1, 72, 1, 1, 1, 9} << mark << 2;
    QTest::newRow("bad top") << QStringList{"5", "96", "6", "7", "1,5", "9", mark} << 1
                             << QList<double>{5, 96, 6, 7, 1, 9} << mark << 2;
    // The watermark text comes after the size in the order, so a bad size keeps the old text too,
    // although the new text is fine.
    QTest::newRow("bad size") << QStringList{"5", "96", "6", "7", "8", "4mm", mark} << 1
                              << QList<double>{5, 96, 6, 7, 8, 4} << "old mark" << 3;
    // Each page prompts for itself, which makes two boxes. The dialog ends on tab 3 because the
    // watermark page is the last to complain.
    QTest::newRow("two pages bad") << QStringList{"5", "96", "x", "7", "8", "", mark} << 2
                                   << QList<double>{5, 96, 1, 1, 1, 4} << "old mark" << 3;
    QTest::newRow("blanks, sign, exponent") << QStringList{" 5 ", "+1e2", "-6", "0", ".5", "1.5E1", mark} << 0
                                            << QList<double>{5, 100, -6, 0, 0.5, 15} << mark << 0;
}

void OptionsDlgTest::failedStoreKeepsLaterMembers()
{
    QFETCH(QStringList, texts);
    QFETCH(int, prompts);
    QFETCH(QList<double>, numbers);
    QFETCH(QString, watermark);
    QFETCH(int, tab);

    // The old values differ from the typed ones, so each field shows whether it was stored or
    // kept. The DPI and the watermark size keep their defaults of 72 and 4.
    ConvertSettings settings;
    settings.marginBottomMm = settings.marginLeftMm = settings.marginRightMm = settings.marginTopMm = 1;
    settings.watermarkText = "old mark";
    settings.headerText = "old head";
    settings.headerAlign = 0;
    COptionsDlg dialog(settings);
    dialog.show();
    QWidget* page = dialog.PageSettingPage();
    Edit(page, 1036)->setText(texts[0]);
    Edit(page, 1034)->setText(texts[1]);
    Edit(page, 1037)->setText(texts[2]);
    Edit(page, 1038)->setText(texts[3]);
    Edit(page, 1035)->setText(texts[4]);
    QWidget* mark = dialog.WatermarkPage();
    Edit(mark, 1047)->setText(texts[5]);
    Edit(mark, 1045)->setText(texts[6]);
    Edit(mark, 1041)->setText("new head"); // before the size in the exchange order
    List(mark, 1050)->setCurrentIndex(2);   // positions are taken whatever the store gave
    List(mark, 1046)->setCurrentIndex(4);

    MessageBoxAnswerer answerer;
    PressOk(dialog);
    QCOMPARE(answerer.texts.size(), prompts);
    for (const QString& text : answerer.texts)
        QCOMPARE(text, COptionsPage::NumberPromptText());
    // A bad number prompts but does not hold the dialog open, unlike a missing recognition
    // language.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(settings.marginBottomMm, numbers[0]);
    QCOMPARE(settings.dpi, numbers[1]);
    QCOMPARE(settings.marginLeftMm, numbers[2]);
    QCOMPARE(settings.marginRightMm, numbers[3]);
    QCOMPARE(settings.marginTopMm, numbers[4]);
    QCOMPARE(settings.watermarkSizeMm, numbers[5]);
    QCOMPARE(QString::fromStdString(settings.watermarkText), watermark);
    QCOMPARE(settings.headerText, std::string("new head"));
    QCOMPARE(settings.headerAlign, 2);
    QCOMPARE(settings.watermarkPosition, 4);
    QCOMPARE(dialog.Tabs()->currentIndex(), tab);
}

// Choosing a field to insert stores the page first and shows it again afterwards. The bad size
// stops that store, so the size and the watermark text after it fall back to the members and the
// typed text is lost. The header comes before the size and still receives its field.
void OptionsDlgTest::insertWithBadSizePromptsAndStillAppends()
{
    ConvertSettings settings;
    settings.headerText = "H";
    settings.watermarkText = "W";
    COptionsDlg dialog(settings);
    dialog.show();
    QWidget* page = dialog.WatermarkPage();
    Edit(page, 1047)->setText("big");
    Edit(page, 1045)->setText("typed");
    MessageBoxAnswerer answerer;
    QComboBox* list = List(page, 1048);
    list->setCurrentIndex(4);
    emit list->activated(4);
    QCOMPARE(answerer.texts.size(), 1);
    QCOMPARE(Edit(page, 1041)->text(), QStringLiteral("H~filename~"));
    // Showing the page again puts the members back into the edits after the failed store.
    QCOMPARE(Edit(page, 1047)->text(), QStringLiteral("4"));
    QCOMPARE(Edit(page, 1045)->text(), QStringLiteral("W"));
}

// One field for each of four tabs, given as the tab index and the id of the edit on that page.
void OptionsDlgTest::enterAcceptsFromAnySingleLineField_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("edit");
    QTest::newRow("PDF Info title") << int(COptionsDlg::PdfInfoTab) << 1026;
    QTest::newRow("Encrypt owner password") << int(COptionsDlg::EncryptTab) << 1033;
    QTest::newRow("Page setting DPI") << int(COptionsDlg::PageSettingTab) << 1034;
    QTest::newRow("Watermark header") << int(COptionsDlg::WatermarkTab) << 1041;
}

void OptionsDlgTest::enterAcceptsFromAnySingleLineField()
{
    QFETCH(int, tab);
    QFETCH(int, edit);
    ConvertSettings settings;
    // Encryption and a header text are needed so that the password and header edits are enabled; a
    // disabled edit cannot take the focus or the key.
    settings.encrypt = 1;
    settings.ownerPassword = "owner";
    settings.userPassword = "user";
    settings.headerText = "head";
    COptionsDlg dialog(settings);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(Find<QPushButton>(&dialog, 1)->isDefault()); // OK
    dialog.Tabs()->setCurrentIndex(tab);
    QLineEdit* target = Edit(dialog.Tabs()->widget(tab), edit);
    target->setFocus();
    // The added digit suits every row: the DPI turns from 72 into 722, which is still a number,
    // and in the other fields it is plain text.
    target->setText(target->text() + "2");
    // The key goes to the edit and not to the button, so it reaches OK only through the dialog's
    // default button.
    QTest::keyClick(target, Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void OptionsDlgTest::opensWithTheTabsFirstFieldFocused()
{
    ConvertSettings settings;
    {
        COptionsDlg dialog(settings);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Focus arrives through the event loop some time after the window appears, so the check is
        // repeated until it holds or times out. The cast gives both sides the same type, which
        // QCOMPARE requires.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Edit(dialog.PdfInfoPage(), 1026)));
        dialog.Tabs()->setCurrentIndex(COptionsDlg::PageSettingTab);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Edit(dialog.PageSettingPage(), 1034)));
    }
    // Opened at a tab of its own (the main window's options line): that tab's first field.
    COptionsDlg dialog(settings);
    // Set before the dialog is shown, so the first focus has to follow the current tab and not the
    // first page.
    dialog.Tabs()->setCurrentIndex(COptionsDlg::EncryptTab);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Find<QCheckBox>(dialog.EncryptPage(), 1027)));
}

void OptionsDlgTest::passwordsCanBeShown()
{
    ConvertSettings settings;
    settings.encrypt = 1;
    COptionsDlg dialog(settings);
    // Id 1062 is the recognition check box on another page, so the lookup has to start at the
    // encrypt page.
    auto* show = Find<QCheckBox>(dialog.EncryptPage(), 1062);
    QVERIFY(show && !show->isChecked());
    for (int id : {1033, 1034})
        QCOMPARE(Edit(dialog.EncryptPage(), id)->echoMode(), QLineEdit::Password);
    show->click();
    for (int id : {1033, 1034})
        QCOMPARE(Edit(dialog.EncryptPage(), id)->echoMode(), QLineEdit::Normal);
    show->click();
    QCOMPARE(Edit(dialog.EncryptPage(), 1033)->echoMode(), QLineEdit::Password);
}

void OptionsDlgTest::typedTextSurvivesTabSwitching()
{
    ConvertSettings settings;
    COptionsDlg dialog(settings);
    dialog.show();
    Edit(dialog.PdfInfoPage(), 1030)->setText("me");
    dialog.Tabs()->setCurrentIndex(COptionsDlg::WatermarkTab);
    // Typed into a page that is not in front. Bringing that page up next must not reload the old
    // DPI over it.
    Edit(dialog.PageSettingPage(), 1034)->setText("150");
    dialog.Tabs()->setCurrentIndex(COptionsDlg::PageSettingTab);
    dialog.Tabs()->setCurrentIndex(COptionsDlg::PdfInfoTab);
    QCOMPARE(Edit(dialog.PdfInfoPage(), 1030)->text(), QStringLiteral("me"));
    PressOk(dialog);
    QCOMPARE(settings.creator, std::string("me"));
    QCOMPARE(settings.dpi, 150.0);
}

// A whole number text is required, with blanks allowed around it and a point as the decimal sign.
// Infinity, nan and hexadecimal are refused although the C function strtod would read them. 1e999
// is refused because it is beyond the range of a double.
void OptionsDlgTest::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("integer") << "72" << true << 72.0;
    QTest::newRow("blanks") << " \t12.5  " << true << 12.5;
    QTest::newRow("exponent") << "1e3" << true << 1000.0;
    QTest::newRow("signed exponent") << "-2.5E-1" << true << -0.25;
    QTest::newRow("plus") << "+3" << true << 3.0;
    QTest::newRow("leading point") << ".5" << true << 0.5;
    QTest::newRow("trailing point") << "5." << true << 5.0;
    QTest::newRow("zero") << "0" << true << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("blanks only") << "   " << false << 0.0;
    QTest::newRow("word") << "abc" << false << 0.0;
    QTest::newRow("comma") << "1,5" << false << 0.0;
    QTest::newRow("trailing text") << "12mm" << false << 0.0;
    QTest::newRow("two numbers") << "1 2" << false << 0.0;
    QTest::newRow("bare exponent") << "1e" << false << 0.0;
    QTest::newRow("infinity") << "inf" << false << 0.0;
    QTest::newRow("not a number") << "nan" << false << 0.0;
    QTest::newRow("hexadecimal") << "0x10" << false << 0.0;
    QTest::newRow("too large") << "1e999" << false << 0.0;
    QTest::newRow("sign only") << "-" << false << 0.0;
}

void OptionsDlgTest::numbers()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    // A value that no row expects. After a refused text it must still be there, since callers rely
    // on their old number being kept.
    double parsed = -99;
    QCOMPARE(pagrim::ParseNumber(text, parsed), ok);
    if (ok)
        QCOMPARE(parsed, value);
    else
        QCOMPARE(parsed, -99.0);
}

// Numbers are shown with up to 15 significant digits and without trailing zeros. So 0.1 stays
// short, a third is cut after fifteen digits, and 1e20, which would need more places than that,
// switches to exponent form.
void OptionsDlgTest::formatting_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("72") << 72.0 << "72";
    QTest::newRow("0") << 0.0 << "0";
    QTest::newRow("12.5") << 12.5 << "12.5";
    QTest::newRow("negative") << -3.25 << "-3.25";
    QTest::newRow("0.1") << 0.1 << "0.1";
    QTest::newRow("third") << 1.0 / 3 << "0.333333333333333";
    QTest::newRow("large") << 1e20 << "1e+20";
}

void OptionsDlgTest::formatting()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(pagrim::FormatNumber(value), text);
}

// Pairs each radio button with the level it stores. The ids are not consecutive: 1031 and 1032 are
// followed by 1060 and 1061.
void OptionsDlgTest::encryptKeyChoices_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("level");
    QTest::newRow("RC4 40") << 1031 << 0;
    QTest::newRow("RC4 128") << 1032 << 1;
    QTest::newRow("AES 128") << 1060 << 2;
    QTest::newRow("AES 256") << 1061 << 3;
}

void OptionsDlgTest::encryptKeyChoices()
{
    QFETCH(int, id);
    QFETCH(int, level);
    ConvertSettings settings;
    settings.encrypt = 1;
    // The start level is never the one under test, so the click has to change something: the level
    // 0 row starts at 3 and the others at 0.
    settings.encryptLevel = level == 0 ? 3 : 0;
    // A password only AES-256 can hold: accepted with it, refused with the others.
    settings.userPassword = "密码";
    COptionsDlg dialog(settings);
    dialog.show();
    QWidget* page = dialog.EncryptPage();
    QVERIFY(Find<QRadioButton>(page, level == 0 ? 1061 : 1031)->isChecked());
    Find<QRadioButton>(page, id)->click();
    if (level != 3) {
        // Queued before the click, it runs once the message box has its own event loop going. It
        // fires a single time, so it answers one box.
        QTimer::singleShot(0, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->accept();
        });
        PressOk(dialog);
        QCOMPARE(settings.encryptLevel, level == 0 ? 3 : 0); // refused: nothing copied back
        // Only the password was in the way. The dialog is still open with the chosen key selected,
        // so the next OK stores that level.
        Edit(page, 1034)->setText("plain");
    }
    PressOk(dialog);
    QCOMPARE(settings.encryptLevel, level);
}

// Walks through all tabs even when no screenshot folder is set, in which case nothing is saved.
void OptionsDlgTest::screenshots()
{
    ConvertSettings settings;
    COptionsDlg dialog(settings);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The position in this array is the tab index, so the names must follow the order of the tabs.
    const char* const names[] = {"options-pdfinfo.png", "options-encrypt.png", "options-pagesetting.png",
                                 "options-watermark.png", "options-textrecognition.png"};
    for (int tab = 0; tab < 5; ++tab) {
        dialog.Tabs()->setCurrentIndex(tab);
        SaveScreenshot(dialog, QLatin1String(names[tab]));
    }
}

// Supplies main with an application object for the widgets. The moc include after it is needed
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(OptionsDlgTest)
#include "OptionsDlgTest.moc"
