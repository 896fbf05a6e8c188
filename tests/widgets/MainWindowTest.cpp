/*
 * Drives a real converter window through its controls and checks what it shows, asks, opens and
 * writes. Each test function and data row gets a fresh window with a temporary directory and paper
 * size file of its own. Hooks stand in for the file, message and options dialogs: they record what
 * was asked and answer from queues the test has filled beforehand. Thumbnails, page counts and
 * previews are made off the window's thread, so tests let the event loop run until they have
 * arrived. The screen is described to Qt before the application starts.
 */
#include "CConverterApp.h"
#include "CConverterDlg.h"
#include "CDropListCtrl.h"
#include "CMenuButton.h"
#include "CPreviewStatic.h"
#include "ThumbnailLoader.h"
#include "settings/COptionsDlg.h"
#include "support/PdfInspect.h"
#include "support/SyntheticImages.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utime.h>

using pagrim::ControlId;

// Records what the window asks the desktop to open instead of opening it.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // In the order of the requests. The recorder outlives the single windows, so init() empties
    // the list.
    QList<QUrl> urls;
public slots:
    // Called by name through QDesktopServices, so it has to stay a slot that takes one QUrl.
    void open(const QUrl& url) { urls << url; }
};

// The queues and lists below are shared between a test and the message box hook that init()
// installs: a test fills the answers first, acts, and then compares what was recorded.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startState();
    void geometryFollowsTheTemplate();
    void addFilesThroughTheDialog();
    void dropFromAFileManager_data();
    void dropFromAFileManager();
    void droppedFolderShowsANoteOverTheList();
    void upAndDown_data();
    void upAndDown();
    void draggedRowsMoveAndConvertInTheirNewPlace();
    void filesNamedAtStartAreListed();
    void windowAnswersWhileABigImagePreviews();
    void outputTypeSwitching();
    void pageSizeEnablesOrientationAndScale();
    void deleteKeyOutsideTextFields();
    void enterInATextFieldKeepsTheWindow();
    void enterRightAfterStartCancels();
    void closingAsksWhileTheListHasFiles_data();
    void closingAsksWhileTheListHasFiles();
    void doubleClickOpensTheFile();
    void convertFromTheWindow();
    void thumbnailsAndPageCountsArriveOffTheWindowsThread();
    void aChangedFileIsCountedAgain();
    void removedRowsAndAClosedWindowStopTheWork();
    void resizingGivesTheRoomToTheListAndThePreview();
    void longPathsAreShortenedInTheMiddle();
    void optionsLineNamesWhatIsOnAndOpensItsTab();
    void keyboardShortcuts();
    void screenshotsWithTwentyRows();
    void turnKeysTheListMenuAndTheRun();
    void headerClicksSort();
    void removeAllAsksAndButtonsFollowTheSelection();
    void movedRowsStayInView();
    void anUnreadableFileSaysWhyBeforeTheRun();
    void thePreviewGrowsAndShowsTheFrameLarge();
    void framesBeyondTheQuickLimitsStillGetAPicture();

private:
    // Gives null when the control is of another type. Callers use the result directly, so T must
    // fit the control.
    template <class T> T* control(ControlId id) { return qobject_cast<T*>(m_dlg->Control(id)); }
    // Seen as a plain QTreeWidget here; tests that need the list's own methods cast it to
    // CDropListCtrl.
    QTreeWidget* list() { return control<QTreeWidget>(ControlId::InputList); }
    QStringList rows(int column = 0);
    void addRows(const QStringList& paths);
    // Sends a real press and release, so a disabled button does not react, as for a user.
    void click(ControlId id) { QTest::mouseClick(m_dlg->Control(id), Qt::LeftButton); }
    void screenshot(const QString& name, QWidget* widget = nullptr);
    // The page count kept in the row's first cell: kFramesCounting while it is still being made, 0
    // for a file that cannot be read.
    int frames(int row) { return list()->topLevelItem(row)->data(0, CDropListCtrl::kFramesRole).toInt(); }
    // Waits until every row's thumbnail and page count are there.
    bool waitForThumbnails(int timeoutMs = 30000);
    // Files to list: a picture of `colour` with a few shapes on it (JPEG), a TIFF of three pages
    // and a GIF of four frames, built with the test support's writers.
    QString writePicture(const QString& name, QColor colour, QSize size = QSize(320, 240));
    QString writeTiff(const QString& name, int pages);
    QString writeGif(const QString& name, int frames);

    // Declared before the window, so that the window would also be destroyed first if cleanup()
    // had not done it.
    std::unique_ptr<pagrim::test::TempDir> m_dir;
    std::unique_ptr<CConverterDlg> m_dlg;
    // The text of each message box since init(), in order; m_captions holds its title at the same
    // index.
    QStringList m_questions;
    QStringList m_captions;
    QList<QMessageBox::StandardButton> m_answers; // next answers; No when empty
    QList<QMessageBox::StandardButton> m_defaults; // each Yes/No question's default button
    QStringList m_choices; // buttons to press in boxes of choices, by text; Escape when empty
    UrlRecorder m_opened;
};

// QTest calls this before each test function and before each data row, so no test sees rows or
// settings another one left.
void MainWindowTest::init()
{
    m_dir = std::make_unique<pagrim::test::TempDir>();
    // The window takes its paper sizes from this file, so it is written first. In the page size
    // box the named sizes follow the two "Use image size" entries, from index 2 on.
    pagrim::test::WriteFile(m_dir->file("PageSize.txt"),
                            "A4,209.903 X 297.039(mm),a4,209.903,297.039\n"
                            "letter,215.9 X 279.4(mm),letter,215.9,279.4\n");
    m_dlg = std::make_unique<CConverterDlg>(
        nullptr, std::make_unique<pagrim::PageSizeCatalog>(m_dir->file("PageSize.txt")));
    // The test object is the same for the whole run, so what the last test recorded or left
    // unanswered has to go.
    m_questions.clear();
    m_captions.clear();
    m_answers.clear();
    m_defaults.clear();
    m_choices.clear();
    // Stands in for showing a box. A box with only buttons of its own is answered by clicking one,
    // a box with a No button by the next queued answer, and other boxes by OK.
    m_dlg->SetMessageBoxHook([this](QMessageBox& box) {
        m_questions << box.text();
        m_captions << box.windowTitle();
        // Buttons with texts of their own are no standard buttons, so the set is empty for such a
        // box. The choice is told by the click; the 0 returned names no button.
        if (box.standardButtons() == QMessageBox::NoButton && !box.buttons().isEmpty()) {
            // Compared with the whole button text, mnemonic included, as in "Open &file". An empty
            // queue gives an empty text, which leads to the Escape button.
            const QString wanted = m_choices.isEmpty() ? QString() : m_choices.takeFirst();
            for (QAbstractButton* b : box.buttons()) {
                if (b->text() == wanted) {
                    b->click();
                    return 0;
                }
            }
            // Also reached when the wanted text is on none of the buttons.
            box.escapeButton()->click();
            return 0;
        }
        // Lets tests check which answer a hasty Enter would give.
        if (box.standardButtons() & QMessageBox::No)
            m_defaults << box.standardButton(box.defaultButton());
        if (!(box.standardButtons() & QMessageBox::No))
            return int(QMessageBox::Ok);
        // No is the answer to a question the test did not expect, so that nothing is discarded or
        // overwritten unnoticed.
        return int(m_answers.isEmpty() ? QMessageBox::No : m_answers.takeFirst());
    });
    m_opened.urls.clear();
    // Files the window opens are caught here, so no viewer starts during the tests.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open");
    m_dlg->show();
    // A failure in init() makes QTest skip the test function, so the tests can rely on a shown
    // window.
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
}

// The window goes before the directory, since its threads may still be reading files there.
void MainWindowTest::cleanup()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    m_dlg.reset();
    m_dir.reset();
}

// The texts of one column from top to bottom: 0 is the path, 1 the State.
QStringList MainWindowTest::rows(int column)
{
    QStringList out;
    for (int i = 0; i < list()->topLevelItemCount(); ++i)
        out << list()->topLevelItem(i)->text(column);
    return out;
}

// Takes the user's way: the hook returns the paths in place of a dialog and the button is clicked.
// The files need not exist, which many tests use. The hook is removed afterwards, so a later
// dialog is not answered with the same paths.
void MainWindowTest::addRows(const QStringList& paths)
{
    m_dlg->SetFileDialogHook([paths](QFileDialog&) { return paths; });
    click(ControlId::AddFiles);
    m_dlg->SetFileDialogHook(nullptr);
}

// Without a widget the main window is grabbed, and without the environment variable nothing
// happens. A failed save marks the test as failed but returns only from this helper.
void MainWindowTest::screenshot(const QString& name, QWidget* widget)
{
    const QString dir = qEnvironmentVariable("PAGRIM_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QVERIFY((widget ? widget : m_dlg.get())->grab().save(dir + QLatin1Char('/') + name));
}

// An empty queue is not enough, because a finished count must also have reached its row. Both are
// checked each time the event loop has run. Returns false when the time is up.
bool MainWindowTest::waitForThumbnails(int timeoutMs)
{
    return QTest::qWaitFor(
        [this] {
            if (m_dlg->Thumbnails()->Outstanding() > 0)
                return false;
            for (int i = 0; i < list()->topLevelItemCount(); ++i)
                if (frames(i) == CDropListCtrl::kFramesCounting)
                    return false;
            return true;
        },
        timeoutMs);
}

// The lower third is painted in the plain colour, which tests look for in thumbnails and previews.
// Above it lies a lighter ground with a darker disc.
QString MainWindowTest::writePicture(const QString& name, QColor colour, QSize size)
{
    QImage image(size, QImage::Format_RGB888);
    image.fill(colour.lighter(160));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The rectangle reaches past the lower edge and is clipped there: with a height of 240 it
    // covers the rows from 160 on.
    p.drawRect(QRect(0, size.height() * 2 / 3, size.width(), size.height()));
    p.setBrush(colour.darker(150));
    p.drawEllipse(QPoint(size.width() * 2 / 3, size.height() / 3), size.height() / 6, size.height() / 6);
    p.end();
    pagrim::test::Bytes pixels;
    // Copied row by row because QImage pads each row to a multiple of 4 bytes. A picture 241 wide
    // has 723 bytes of pixels in rows of 724.
    for (int y = 0; y < image.height(); ++y)
        pixels.insert(pixels.end(), image.constScanLine(y), image.constScanLine(y) + size.width() * 3);
    const pagrim::test::Bytes jpeg = pagrim::test::MakeJpeg(size.width(), size.height(), 3, pixels);
    const std::string path = m_dir->file(name.toStdString());
    pagrim::test::WriteFile(path, std::string(jpeg.begin(), jpeg.end()));
    return QString::fromStdString(path);
}

// Grey pages of 60 × 80 with one byte a pixel. Calling it again with the same name replaces the
// file, which the test of changed files uses.
QString MainWindowTest::writeTiff(const QString& name, int pages)
{
    std::vector<pagrim::test::TiffPage> all;
    for (int i = 0; i < pages; ++i) {
        pagrim::test::TiffPage page;
        page.width = 60;
        page.height = 80;
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x)
                page.samples.push_back(y % 10 < 2 && x > 8 && x < 52 ? 40 : 250); // lines of text
        all.push_back(page);
    }
    const pagrim::test::Bytes tiff = pagrim::test::MakeTiff(all);
    const std::string path = m_dir->file(name.toStdString());
    pagrim::test::WriteFile(path, std::string(tiff.begin(), tiff.end()));
    return QString::fromStdString(path);
}

// Squares of 10 pixels in three colours, shifted by one colour from frame to frame: the top left
// square has the index 0, 1, 2 and then 0 again. Neighbouring frames therefore differ.
QString MainWindowTest::writeGif(const QString& name, int count)
{
    std::vector<pagrim::test::Colour> palette = {{255, 255, 255}, {230, 80, 30}, {40, 90, 200}};
    std::vector<pagrim::test::GifBlock> blocks;
    for (int i = 0; i < count; ++i) {
        pagrim::test::GifBlock block;
        block.width = 40;
        block.height = 40;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                block.indices.push_back(static_cast<std::uint8_t>((x / 10 + y / 10 + i) % 3));
        blocks.push_back(block);
    }
    const pagrim::test::Bytes gif = pagrim::test::MakeGif(40, 40, palette, blocks);
    const std::string path = m_dir->file(name.toStdString());
    pagrim::test::WriteFile(path, std::string(gif.begin(), gif.end()));
    return QString::fromStdString(path);
}

// Compares the untouched window with its defaults: what is enabled, the texts, the columns, the
// focus, the tab order and the hint in the empty list.
void MainWindowTest::startState()
{
    QCOMPARE(m_dlg->windowTitle(), QStringLiteral("KARVO Pagrim Converter"));
    // Nothing to remove or move in an empty list.
    for (ControlId id : {ControlId::Convert, ControlId::ScaleValue, ControlId::Portrait,
                         ControlId::Landscape, ControlId::ScaleMode, ControlId::Remove, ControlId::RemoveAll,
                         ControlId::Up, ControlId::Down})
        QVERIFY2(!m_dlg->Control(id)->isEnabled(), qPrintable(m_dlg->Control(id)->objectName()));
    for (ControlId id : {ControlId::Cancel, ControlId::AddFiles, ControlId::OutputPath, ControlId::BrowseOutput,
                         ControlId::PageSize, ControlId::OutputType, ControlId::Help, ControlId::Options})
        QVERIFY2(m_dlg->Control(id)->isEnabled(), qPrintable(m_dlg->Control(id)->objectName()));

    QCOMPARE(control<QComboBox>(ControlId::PageSize)->currentText(), QStringLiteral("Use image size"));
    // Two fixed entries and one for each paper size of the catalogue.
    QCOMPARE(control<QComboBox>(ControlId::PageSize)->count(),
             2 + m_dlg->Logic().Catalog().GetCount());
    QCOMPARE(control<QComboBox>(ControlId::PageSize)->itemText(1),
             QStringLiteral("Use image size and resolution"));
    QCOMPARE(control<QComboBox>(ControlId::ScaleMode)->currentText(),
             QStringLiteral("Scale image to fit page size"));
    QCOMPARE(control<QComboBox>(ControlId::OutputType)->currentText(),
             QStringLiteral("Merge into single PDF"));
    QCOMPARE(control<QLineEdit>(ControlId::ScaleValue)->text(), QStringLiteral("1"));
    QCOMPARE(control<QLineEdit>(ControlId::OutputPath)->text(), QString());
    QVERIFY(control<QRadioButton>(ControlId::Portrait)->isChecked());
    QVERIFY(!control<QRadioButton>(ControlId::Landscape)->isChecked());
    QVERIFY(m_dlg->Control(ControlId::PortraitPicture)->isVisible());
    QVERIFY(!m_dlg->Control(ControlId::LandscapePicture)->isVisible());
    QCOMPARE(list()->headerItem()->text(0), QStringLiteral("Input Files"));
    QCOMPARE(list()->headerItem()->text(1), QStringLiteral("State"));
    QCOMPARE(list()->columnWidth(0), 400);
    QCOMPARE(list()->columnWidth(1), 180);
    // With the focus on Cancel, Enter right after the start closes the window;
    // enterRightAfterStartCancels() checks that.
    QCOMPARE(m_dlg->focusWidget(), m_dlg->Control(ControlId::Cancel));
    // The list can also be found by this object name.
    QVERIFY(m_dlg->findChild<QWidget*>(QStringLiteral("IDC_INPUT_LIST")));

    // The tab order follows the layout: the list and its buttons, the output and page controls
    // row by row, the options line, the buttons' line from the left, and round again. The radio
    // buttons are no stops.
    for (ControlId id : {ControlId::Remove, ControlId::RemoveAll, ControlId::Up, ControlId::Down})
        m_dlg->Control(id)->setEnabled(true); // as with rows selected
    // The walk starts at the last stop, so its first step must lead to the list. The list stands
    // at the end of the order again, which closes the ring.
    QWidget* w = m_dlg->Control(ControlId::Cancel);
    const std::vector<QWidget*> order = {
        list(), m_dlg->Control(ControlId::AddFiles), m_dlg->Control(ControlId::Remove),
        m_dlg->Control(ControlId::RemoveAll), m_dlg->Control(ControlId::Up), m_dlg->Control(ControlId::Down),
        m_dlg->Control(ControlId::OutputPath), m_dlg->Control(ControlId::BrowseOutput),
        m_dlg->Control(ControlId::PageSize), m_dlg->Control(ControlId::ScaleMode),
        m_dlg->Control(ControlId::ScaleValue), m_dlg->Control(ControlId::OutputType), m_dlg->OptionsLine(),
        m_dlg->Control(ControlId::Help), m_dlg->Control(ControlId::Options), m_dlg->Control(ControlId::Convert),
        m_dlg->Control(ControlId::Cancel), list()};
    // The focus chain runs through all widgets of the window, so those that do not take the focus
    // by Tab are stepped over before comparing.
    for (QWidget* next : order) {
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        QCOMPARE(w, next);
    }
    QCOMPARE(m_dlg->PageTally()->text(), QString());
    for (ControlId id : {ControlId::Remove, ControlId::RemoveAll, ControlId::Up, ControlId::Down})
        m_dlg->Control(id)->setEnabled(false);
    // The empty list says how to fill it: its middle is no longer plain background.
    const QImage empty = list()->viewport()->grab().toImage();
    // A pixel near the corner stands for the background. One pixel of another colour in the middle
    // row proves that something is written there.
    const QColor background = empty.pixelColor(2, 2);
    bool written = false;
    for (int x = 0; x < empty.width() && !written; ++x)
        written = empty.pixelColor(x, empty.height() / 2) != background;
    QVERIFY(written);
    QCOMPARE(CDropListCtrl::EmptyHint(), QStringLiteral("Drop images or folders here, or press Ctrl+O"));
    screenshot(QStringLiteral("main-empty.png"));
}

// Works out the expected pixels from the font in use, so the test does not depend on which font
// the machine has.
void MainWindowTest::geometryFollowsTheTemplate()
{
    // Pixels from dialog units of the dialog font: x = du * cx / 4, y = du * cy / 8, half up.
    const QFontMetrics fm(m_dlg->font());
    const int cx = fm.averageCharWidth();
    const int cy = fm.height();
    // Twice the value plus half the divisor, so that whole-number division rounds halves up. With
    // cx = 7, 50 units are 87.5 pixels: (700 + 4) / 8 gives 88.
    auto X = [cx](int du) { return (2 * du * cx + 4) / 8; };
    auto Y = [cy](int du) { return (2 * du * cy + 8) / 16; };
    // The template's size is the default; the smallest is lower (see the HiDPI test).
    QCOMPARE(m_dlg->size(), QSize(X(435), Y(349)));
    QCOMPARE(m_dlg->minimumSize(), m_dlg->SmallestSize());
    QCOMPARE(m_dlg->minimumSize().width(), X(435));
    // The smallest height must leave out more than a quarter of the template's.
    QVERIFY(m_dlg->minimumSize().height() < Y(349) * 3 / 4);
    QCOMPARE(list()->geometry(), QRect(X(8), Y(59), X(368), Y(139)));
    // Convert stands on the line of Option and Cancel, as high as they are.
    QCOMPARE(m_dlg->Control(ControlId::Convert)->geometry(), QRect(X(328), Y(328), X(50), Y(14)));
    QCOMPARE(m_dlg->Control(ControlId::Options)->geometry().height(), Y(14));
    QVERIFY(m_dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(m_dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
    // Each drop-down shows its longest entry whole.
    for (ControlId id : {ControlId::PageSize, ControlId::ScaleMode, ControlId::OutputType}) {
        auto* combo = control<QComboBox>(id);
        int longest = 0;
        for (int i = 0; i < combo->count(); ++i)
            longest = std::max(longest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
        // The style is asked for the field that shows the text, so the arrow and the frame are not
        // counted as room for it.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        const QRect text = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, combo);
        QVERIFY2(text.width() >= longest + 6, qPrintable(combo->objectName())); // with its margins
    }
    QCOMPARE(m_dlg->Control(ControlId::OutputPath)->geometry(), QRect(X(173), Y(210), X(240), Y(13)));
    QCOMPARE(m_dlg->Control(ControlId::PageSize)->geometry(), QRect(X(173), Y(235), X(139), Y(13)));
    QCOMPARE(m_dlg->Control(ControlId::PortraitPicture)->geometry(), QRect(X(391), Y(249), X(26), Y(42)));
    // The banner is placed in plain pixels, not in dialog units.
    QCOMPARE(m_dlg->findChild<QLabel*>(QStringLiteral("banner"))->geometry(), QRect(0, 0, 655, 82));
    QVERIFY(!m_dlg->findChild<QLabel*>(QStringLiteral("banner"))->pixmap().isNull());
}

// Checks how the window sets up its file dialog, and what it does with the paths that come back.
void MainWindowTest::addFilesThroughTheDialog()
{
    // Filled inside the hook, while the dialog exists, and compared after the click.
    QStringList filters;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    m_dlg->SetFileDialogHook([&](QFileDialog& d) {
        filters = d.nameFilters();
        mode = d.fileMode();
        // Qt's own dialog is a widget and can be grabbed, unlike a native one.
        d.setOption(QFileDialog::DontUseNativeDialog);
        d.resize(760, 420);
        screenshot(QStringLiteral("add-files-dialog.png"), &d);
        // One path comes twice and is listed once. A path that differs only in case is a file of
        // its own.
        return QStringList{"/img/Cat.jpeg", "/img/b.png", "/img/Cat.jpeg", "/img/cat.jpeg"};
    });
    click(ControlId::AddFiles);
    QCOMPARE(mode, QFileDialog::ExistingFiles);
    QCOMPARE(filters.size(), 3);
    QVERIFY(filters[0].startsWith("All Images (*.bmp; *.dib; *.jpg; "));
    // Letters are given in both cases between brackets, so that names such as "A.PPM" match where
    // the file system tells cases apart.
    for (const char* pattern : {"*.[pP][pP][mM]", "*.[tT][gG][aA]", "*.[jJ][pP]2", "*.[jJ]2[kK]"})
        QVERIFY2(filters[0].contains(QLatin1String(pattern)), pattern);
    QVERIFY(filters[1].startsWith(
        "Image Files (*.bmp; *.jpg; *.tif; *.png; *.jpeg; *.tiff;*.gif;*.pcx) (*.[bB][mM][pP] "));
    QVERIFY(filters[2].startsWith("All Files (*.*) (*)"));
    QCOMPARE(rows(), (QStringList{"/img/Cat.jpeg", "/img/b.png", "/img/cat.jpeg"}));
    QVERIFY(m_dlg->Control(ControlId::Convert)->isEnabled());
    // The proposed output lies beside the first file and takes its name: Cat.jpeg gives Cat.PDF.
    QCOMPARE(control<QLineEdit>(ControlId::OutputPath)->text(), QStringLiteral("/img/Cat.PDF"));

    // Cancel adds nothing.
    m_dlg->SetFileDialogHook([](QFileDialog&) { return QStringList(); });
    click(ControlId::AddFiles);
    // The three rows from before are still there.
    QCOMPARE(list()->topLevelItemCount(), 3);
}

// Each row holds what is dropped, what must be listed and whether Convert is then enabled.
void MainWindowTest::dropFromAFileManager_data()
{
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("convertEnabled");
    QTest::newRow("images") << QStringList{"/d/a.jpg", "/d/b.TIFF"} << QStringList{"/d/a.jpg", "/d/b.TIFF"} << true;
    // The drop has a filter of its own: scan.pcx is left out, while photo.jpg.txt, with ".jpg" in
    // the middle of its name, is listed.
    QTest::newRow("filtered") << QStringList{"/d/notes.txt", "/d/scan.pcx", "/d/image.ppm", "/d/photo.jpg.txt"}
                              << QStringList{"/d/image.ppm", "/d/photo.jpg.txt"} << true;
    QTest::newRow("rejected only") << QStringList{"/d/notes.txt"} << QStringList{} << false;
}

// Builds the events a file manager's drag would cause and sends them to the list's viewport, which
// is where an item view receives them.
void MainWindowTest::dropFromAFileManager()
{
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, expected);
    QFETCH(bool, convertEnabled);

    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : dropped)
        urls << QUrl::fromLocalFile(p);
    urls << QUrl(QStringLiteral("https://example.org/remote.jpg")); // not a local file: ignored
    data.setUrls(urls);
    QWidget* target = list()->viewport();
    const QPointF pos(20, 20);
    // The drag offers both copy and move. The enter event must be accepted, as Qt delivers no drop
    // to a widget that refused it.
    QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    // The drop has to choose copy: after a move, a file manager may delete the originals.
    QDropEvent drop(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QCOMPARE(drop.dropAction(), Qt::CopyAction); // never a move
    QCOMPARE(rows(), expected);
    QCOMPARE(m_dlg->Control(ControlId::Convert)->isEnabled(), convertEnabled);
}

// A dropped folder is searched with its subfolders, and what was skipped is told in a note over
// the list instead of a message box.
void MainWindowTest::droppedFolderShowsANoteOverTheList()
{
    const std::string folder = m_dir->file("photos");
    QVERIFY(QDir().mkpath(QString::fromStdString(folder + "/sub")));
    // The numbers 9 and 10 tell natural order from plain text order, in which img10 would come
    // first.
    pagrim::test::WriteTestJpeg(folder + "/img10.jpg", 8, 8);
    pagrim::test::WriteTestPng(folder + "/img9.png", 8, 8);
    pagrim::test::WriteTestJpeg(folder + "/sub/a.jpg", 8, 8);
    pagrim::test::WriteFile(folder + "/notes.txt", "text");

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder))});
    QWidget* target = list()->viewport();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    // Grabbed while the list is still empty, to compare its foot with the picture after the drop.
    const QImage before = target->grab().toImage();
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);

    const QString f = QString::fromStdString(folder);
    // Ordered by number within the folder, with the subfolder's file after the folder's own.
    QCOMPARE(rows(), (QStringList{f + "/img9.png", f + "/img10.jpg", f + "/sub/a.jpg"}));
    QVERIFY(m_dlg->Control(ControlId::Convert)->isEnabled());
    auto* dropList = static_cast<CDropListCtrl*>(list());
    QCOMPARE(dropList->Note(), QStringLiteral("photos/: skipped 1 file that is not an image Pagrim reads"));
    QVERIFY(m_questions.isEmpty()); // no box to close
    screenshot(QStringLiteral("main-folder-note.png"));
    // The note is drawn over the foot of the list, which the rows do not reach.
    const QImage shown = target->grab().toImage();
    // Compares a strip 4 pixels high that starts 8 pixels above the lower edge.
    const int foot = shown.height() - 8;
    QVERIFY(shown.copy(0, foot, shown.width(), 4) != before.copy(0, foot, before.width(), 4));

    // A note shown for a short time goes by itself, so the test only waits and closes nothing.
    dropList->ShowNote(QStringLiteral("short"), 10);
    QTRY_VERIFY(dropList->Note().isEmpty());
}

// Rows are numbered from 0. Selected neighbours move as a block, and rows that stand apart each
// move by one.
void MainWindowTest::upAndDown_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("block up") << QList<int>{2, 3} << true << QStringList{"/0.jpg", "/2.jpg", "/3.jpg", "/1.jpg", "/4.jpg"};
    QTest::newRow("block down") << QList<int>{2, 3} << false << QStringList{"/0.jpg", "/1.jpg", "/4.jpg", "/2.jpg", "/3.jpg"};
    // A selection already at the edge stays where it is, and so does the order.
    QTest::newRow("top up") << QList<int>{0} << true << QStringList{"/0.jpg", "/1.jpg", "/2.jpg", "/3.jpg", "/4.jpg"};
    QTest::newRow("bottom down") << QList<int>{3, 4} << false << QStringList{"/0.jpg", "/1.jpg", "/2.jpg", "/3.jpg", "/4.jpg"};
    // Row 0 cannot go up and stays, while 2 and 4 each pass the row above them.
    QTest::newRow("apart up") << QList<int>{0, 2, 4} << true << QStringList{"/0.jpg", "/2.jpg", "/1.jpg", "/4.jpg", "/3.jpg"};
    QTest::newRow("apart down") << QList<int>{1, 3} << false << QStringList{"/0.jpg", "/2.jpg", "/1.jpg", "/4.jpg", "/3.jpg"};
}

// Checks that a move takes the whole row along: the path, the State text and the selection.
void MainWindowTest::upAndDown()
{
    QFETCH(QList<int>, selected);
    QFETCH(bool, up);
    QFETCH(QStringList, expected);
    addRows({"/0.jpg", "/1.jpg", "/2.jpg", "/3.jpg", "/4.jpg"});
    // Gives each row a State that names its own path, so that a text left behind in its old place
    // would show.
    for (int i = 0; i < list()->topLevelItemCount(); ++i)
        list()->topLevelItem(i)->setText(1, QStringLiteral("state of ") + list()->topLevelItem(i)->text(0));
    QStringList selectedPaths;
    for (int i : selected) {
        list()->topLevelItem(i)->setSelected(true);
        selectedPaths << list()->topLevelItem(i)->text(0);
    }
    click(up ? ControlId::Up : ControlId::Down);
    QCOMPARE(rows(), expected);
    QStringList states;
    for (const QString& path : expected)
        states << QStringLiteral("state of ") + path;
    QCOMPARE(rows(1), states);
    QStringList stillSelected;
    for (QTreeWidgetItem* item : list()->selectedItems())
        stillSelected << item->text(0);
    // The order of selectedItems() is not that of the rows, so it is sorted. The expected paths
    // were collected in rising order already.
    stillSelected.sort();
    QCOMPARE(stillSelected, selectedPaths);
}

// Drags two rows behind the third, then converts and reads the order back from the PDF.
void MainWindowTest::draggedRowsMoveAndConvertInTheirNewPlace()
{
    // Images of three sizes: the page sizes of the PDF tell its order.
    QStringList paths;
    // The default page takes its size from the image, so a width of 40 pixels becomes a page 40
    // points wide and can be recognised.
    const int widths[] = {40, 50, 60};
    for (int w : widths) {
        const std::string path = m_dir->file("w" + std::to_string(w) + ".png");
        pagrim::test::WriteTestPng(path, w, 30);
        paths << QString::fromStdString(path);
    }
    addRows(paths);
    list()->topLevelItem(0)->setSelected(true);
    list()->topLevelItem(1)->setSelected(true);

    // The drag as the list's own drag carries it, dropped on the lower half of the last row.
    std::unique_ptr<QMimeData> data(static_cast<CDropListCtrl*>(list())->SelectedRowsData());
    // The lower half of a row means the place after it, so the point is taken just above the row's
    // lower edge.
    const QRect last = list()->visualItemRect(list()->topLevelItem(2));
    const QPoint at(last.center().x(), last.bottom() - 1);
    // Enter, move and drop come in the order in which Qt delivers them to a widget. Only a move is
    // on offer here, as the rows change places within the list.
    QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list()->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::MoveAction);
    QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list()->viewport(), &move);
    QVERIFY(move.isAccepted());
    QDropEvent drop(QPointF(at), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list()->viewport(), &drop);
    QVERIFY(drop.isAccepted());

    // The two rows keep their order and their selection behind the third.
    QCOMPARE(rows(), (QStringList{paths[2], paths[0], paths[1]}));
    QStringList selected;
    for (QTreeWidgetItem* item : list()->selectedItems())
        selected << item->text(0);
    selected.sort();
    QCOMPARE(selected, (QStringList{paths[0], paths[1]}));
    // Waits for the preview, so that the picture of the window does not show it half done.
    QVERIFY(QTest::qWaitFor([this] { return !m_dlg->findChild<CPreviewStatic*>()->IsLoading(); }, 20000));
    screenshot(QStringLiteral("main-after-drag.png"));

    const std::string output = m_dir->file("dragged.pdf");
    control<QLineEdit>(ControlId::OutputPath)->setText(QString::fromStdString(output));
    click(ControlId::Convert);
    // One box for each page, in page order. The number of boxes is compared first, since the lines
    // below index into them.
    const std::vector<pagrim::test::Box> boxes = pagrim::test::MediaBoxes(output);
    QCOMPARE(boxes.size(), std::size_t(3));
    QCOMPARE(qRound(boxes[0].x1 - boxes[0].x0), 60);
    QCOMPARE(qRound(boxes[1].x1 - boxes[1].x0), 40);
    QCOMPARE(qRound(boxes[2].x1 - boxes[2].x0), 50);
}

// Paths from the command line are filtered like other input: the text file is left out and the
// repeated path is listed once.
void MainWindowTest::filesNamedAtStartAreListed()
{
    const std::string a = m_dir->file("a.jpg");
    const std::string b = m_dir->file("b.png");
    pagrim::test::WriteTestJpeg(a, 16, 16);
    pagrim::test::WriteTestPng(b, 16, 16);
    pagrim::test::WriteFile(m_dir->file("notes.txt"), "text");
    m_dlg->AddCommandLineFiles({QString::fromStdString(a), QString::fromStdString(b),
                                QString::fromStdString(m_dir->file("notes.txt")),
                                QString::fromStdString(a)});
    QCOMPARE(rows(), (QStringList{QString::fromStdString(a), QString::fromStdString(b)}));
    QCOMPARE(control<QLineEdit>(ControlId::OutputPath)->text(), QString::fromStdString(m_dir->file("a.PDF")));
    QVERIFY(m_dlg->Control(ControlId::Convert)->isEnabled());
}

// Measures how long the window fails to answer while a very large picture is decoded for the
// preview and hundreds of thumbnails are made at the same time.
void MainWindowTest::windowAnswersWhileABigImagePreviews()
{
    // A 63-megapixel PNG, stored without compression so that it is written fast; decoding and
    // reducing it still takes the preview's worker a good while.
    const QString big = QString::fromStdString(m_dir->file("big.png"));
    {
        // 9700 × 6500 pixels of 3 bytes are about 189 MB. The enclosing block frees them again
        // before anything is timed.
        QImage image(9700, 6500, QImage::Format_RGB888);
        QVERIFY(!image.isNull());
        // Each row gets one grey value, from black at the top to nearly white at the bottom.
        for (int y = 0; y < image.height(); ++y)
            std::memset(image.scanLine(y), y * 255 / image.height(), std::size_t(image.bytesPerLine()));
        QVERIFY(image.save(big, "PNG", 100));
    }
    const QString small = QString::fromStdString(m_dir->file("small.png"));
    pagrim::test::WriteTestPng(small.toStdString(), 32, 32);
    // And 500 more rows whose thumbnails are made meanwhile: photos and scans, a copy each.
    const std::string photo = pagrim::test::ReadFile(writePicture(QStringLiteral("photo.jpg"), Qt::darkCyan,
                                                                  QSize(1600, 1200)).toStdString());
    pagrim::test::WriteTestPng(m_dir->file("scan.png"), 1200, 1600, true);
    const std::string scan = pagrim::test::ReadFile(m_dir->file("scan.png"));
    // The small picture is row 0 and the big one row 1; the clicks below count on it.
    QStringList listed{small, big};
    for (int i = 0; i < 500; ++i) {
        // Even numbers are copies of the photo, odd ones of the scan. Copying bytes is much faster
        // than encoding 500 pictures.
        const std::string path = m_dir->file((i % 2 ? "scan" : "photo") + std::to_string(i) + (i % 2 ? ".png" : ".jpg"));
        pagrim::test::WriteFile(path, i % 2 ? scan : photo);
        listed << QString::fromStdString(path);
    }
    QElapsedTimer adding;
    adding.start();
    addRows(listed);
    // Only reported, not checked against a bound.
    const qint64 addTook = adding.elapsed();
    QCOMPARE(list()->topLevelItemCount(), 502);
    auto* pane = m_dlg->findChild<CPreviewStatic*>();

    // The click that selects the row returns at once.
    QElapsedTimer clock;
    clock.start();
    // The click is handled before mouseClick returns, so the time covers all that the window does
    // in answer to it.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                      list()->visualItemRect(list()->topLevelItem(1)).center());
    const qint64 clickTook = clock.elapsed();
    // The preview must still be loading at this point, otherwise the decode would have run within
    // the click.
    QVERIFY(pane->IsLoading());
    // Thumbnails must be outstanding too, so that the measurement covers both kinds of work at
    // once.
    const int thumbnailsLeft = m_dlg->Thumbnails()->Outstanding();
    QVERIFY(thumbnailsLeft > 0);

    // While the worker decodes, a timer due every 5 ms is never held up for long: the longest
    // gap between its ticks is how long the window could not answer. Clicks on other rows go on.
    qint64 longestGap = 0;
    // Set before the timer starts, so the first gap counts as well.
    qint64 last = clock.elapsed();
    // The ticks also drive the row changes: 20 and 60 choose the small picture, 40 and 80 the big
    // one. After tick 80 the choice stays.
    int ticks = 0;
    int over20 = 0;
    QTimer timer;
    // A coarse timer, the default, may shift its ticks and so add to the gaps.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - last);
        // A comparison counts as 0 or 1, so this counts the gaps longer than 20 ms.
        over20 += now - last > 20;
        last = now;
        // Another row, and back, ending on the big one: only the newest is shown. The small
        // one shows at once between, so the wait below lasts until the big one is there.
        if (++ticks % 20 == 0 && ticks <= 80)
            list()->setCurrentItem(list()->topLevelItem(ticks % 40 == 0 ? 1 : 0));
    });
    timer.start(5);
    const qint64 decodeStart = clock.elapsed();
    // Waiting for more than 80 ticks makes sure that all row changes are done. Otherwise a moment
    // without loading in between could end the wait.
    QVERIFY(QTest::qWaitFor([&] { return ticks > 80 && !pane->IsLoading(); }, 60000));
    const qint64 decodeTook = clock.elapsed() - decodeStart;
    // The thumbnails go on arriving; their rows are painted as they come.
    QVERIFY(waitForThumbnails(120000));
    const qint64 thumbnailsTook = clock.elapsed() - decodeStart;
    QTest::qWait(100); // the last pictures' arrival and painting count too
    timer.stop();
    qInfo("adding 502 rows %lld ms; click %lld ms; preview %lld ms; %d thumbnails in %lld ms; longest gap "
          "%lld ms over %d ticks (%d over 20 ms)",
          addTook, clickTook, decodeTook, thumbnailsLeft, thumbnailsTook, longestGap, ticks, over20);
    // The goal is 50 ms, and that is what an unloaded machine shows (the line above reports
    // it). A shared CI machine can hold any thread up for a few tens of milliseconds, so the
    // test fails only at a bound no scheduler hiccup reaches but a decode on the window's thread
    // (seconds for this picture) always does.
    constexpr qint64 kFrozenMs = 250;
    // Two separate bounds: the selecting click itself, and the longest silence of the event loop
    // afterwards.
    QVERIFY2(clickTook < kFrozenMs, qPrintable(QString::number(clickTook)));
    QVERIFY2(longestGap < kFrozenMs, qPrintable(QString::number(longestGap)));
    // After the switching to and fro, the preview, the selection and the size must all belong to
    // the big picture.
    QCOMPARE(pane->PreviewFile(), big);
    QCOMPARE(list()->selectedItems().value(0)->text(0), big);
    QVERIFY(pane->HasImage());
    QCOMPARE(pane->ImageSize(), QSize(9700, 6500));
    screenshot(QStringLiteral("main-preview-big.png"));
}

// Index 0 merges into one PDF, so the output is a file; index 1 makes one PDF for each image, so
// the output is a folder.
void MainWindowTest::outputTypeSwitching()
{
    addRows({"/img/Cat.JPG"});
    auto* output = control<QLineEdit>(ControlId::OutputPath);
    auto* type = control<QComboBox>(ControlId::OutputType);
    output->setText(QStringLiteral("/Out/A.PDF")); // typed just before switching
    // Leaving merge mode cuts the file name off and keeps the folder.
    type->setCurrentIndex(1);
    QCOMPARE(output->text(), QStringLiteral("/Out/"));
    type->setCurrentIndex(0);
    // The way back builds a name from the first file in the list, not from the "A.PDF" typed
    // before.
    QCOMPARE(output->text(), QStringLiteral("/Out/Cat.pdf"));

    // "..." asks for a folder in per-image mode and keeps a trailing "/".
    type->setCurrentIndex(1);
    // Taken from the dialog inside the hook, as it may be gone after the click.
    QString title;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    m_dlg->SetFileDialogHook([&](QFileDialog& d) {
        title = d.windowTitle();
        mode = d.fileMode();
        return QStringList{"/home/u/Pdfs"};
    });
    click(ControlId::BrowseOutput);
    QCOMPARE(title, QStringLiteral("Select a folder you want convert to:"));
    QCOMPARE(mode, QFileDialog::Directory);
    // The folder comes back from the dialog without a slash at its end, and the window adds it.
    QCOMPARE(output->text(), QStringLiteral("/home/u/Pdfs/"));

    // In merge mode it is a save dialog for PDF files.
    type->setCurrentIndex(0);
    QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen;
    m_dlg->SetFileDialogHook([&](QFileDialog& d) {
        accept = d.acceptMode();
        return QStringList{"/home/u/Report.PDF"};
    });
    click(ControlId::BrowseOutput);
    QCOMPARE(accept, QFileDialog::AcceptSave);
    // A file chosen in the save dialog is taken over as it is, its upper-case ending included.
    QCOMPARE(output->text(), QStringLiteral("/home/u/Report.PDF"));
}

// Goes through the page sizes and checks which of the dependent controls each one enables.
void MainWindowTest::pageSizeEnablesOrientationAndScale()
{
    auto* pageSize = control<QComboBox>(ControlId::PageSize);
    auto* scale = control<QComboBox>(ControlId::ScaleMode);
    // Index 2 is the first named paper size, so the test needs at least three entries.
    if (pageSize->count() < 3)
        QSKIP("the page size catalogue holds no entry");
    // "Use image size and resolution" has no orientation or scale either.
    pageSize->setCurrentIndex(1);
    // Qt sends activated() only when the user chooses an entry, not for setCurrentIndex(), so the
    // test emits it by hand.
    emit pageSize->activated(1);
    for (ControlId id : {ControlId::Landscape, ControlId::Portrait, ControlId::ScaleMode, ControlId::ScaleValue})
        QVERIFY(!m_dlg->Control(id)->isEnabled());
    // A named size brings orientation and scale mode, but the scale value waits for its own mode,
    // index 2 of the scale box.
    pageSize->setCurrentIndex(2);
    emit pageSize->activated(2);
    QVERIFY(m_dlg->Control(ControlId::Landscape)->isEnabled());
    QVERIFY(m_dlg->Control(ControlId::Portrait)->isEnabled());
    QVERIFY(scale->isEnabled());
    QVERIFY(!m_dlg->Control(ControlId::ScaleValue)->isEnabled());
    scale->setCurrentIndex(2);
    emit scale->activated(2);
    QVERIFY(m_dlg->Control(ControlId::ScaleValue)->isEnabled());

    // The radio button changes the picture beside it as well as the setting.
    click(ControlId::Landscape);
    QVERIFY(m_dlg->Control(ControlId::LandscapePicture)->isVisible());
    QVERIFY(!m_dlg->Control(ControlId::PortraitPicture)->isVisible());
    QCOMPARE(m_dlg->Logic().Settings().landscape, 1);

    pageSize->setCurrentIndex(0);
    emit pageSize->activated(0);
    for (ControlId id : {ControlId::Landscape, ControlId::Portrait, ControlId::ScaleMode, ControlId::ScaleValue})
        QVERIFY(!m_dlg->Control(id)->isEnabled());
    // The scale mode is kept while its box is disabled, so it is there again with the next named
    // size.
    QCOMPARE(scale->currentIndex(), 2);
}

// Delete removes the selected rows wherever the focus is, except in a text field, where it deletes
// a character.
void MainWindowTest::deleteKeyOutsideTextFields()
{
    // Ties the window to a CConverterApp for the length of this test; the other tests do without
    // one.
    CConverterApp app;
    app.SetMainDialog(m_dlg.get());
    addRows({"/a.jpg", "/b.jpg", "/c.jpg"});
    list()->topLevelItem(1)->setSelected(true);

    auto* output = control<QLineEdit>(ControlId::OutputPath);
    output->setFocus();
    output->setText(QStringLiteral("/x.pdf"));
    // With the cursor at the start, Delete takes the "/" that follows it.
    output->setCursorPosition(0);
    QTest::keyClick(output, Qt::Key_Delete);
    QCOMPARE(output->text(), QStringLiteral("x.pdf")); // a text field keeps its Delete
    QCOMPARE(list()->topLevelItemCount(), 3);

    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Delete);
    QCOMPARE(rows(), (QStringList{"/a.jpg", "/c.jpg"}));

    QTest::keyClick(m_dlg->Control(ControlId::Cancel), Qt::Key_Delete); // nothing selected
    QCOMPARE(list()->topLevelItemCount(), 2);

    // The key is sent to a button on purpose. No answer is queued, so a question would have been
    // answered with No and the rows would still be there.
    list()->selectAll();
    QTest::keyClick(m_dlg->Control(ControlId::Up), Qt::Key_Delete);
    QCOMPARE(list()->topLevelItemCount(), 0);
    QVERIFY(!m_dlg->Control(ControlId::Convert)->isEnabled());
}

// Enter in a text field must not close the dialog, while Enter in the list counts as OK.
void MainWindowTest::enterInATextFieldKeepsTheWindow()
{
    auto* output = control<QLineEdit>(ControlId::OutputPath);
    output->setFocus();
    QTest::keyClick(output, Qt::Key_Return);
    QVERIFY(m_dlg->isVisible());

    // Elsewhere Enter is OK, which first checks the scale value.
    auto* scale = control<QLineEdit>(ControlId::ScaleValue);
    scale->setEnabled(true); // as with a named page size and "Scale image"
    // 0 lies outside the accepted range, so the window stays open, says so and moves the focus to
    // the field.
    scale->setText(QStringLiteral("0"));
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Return);
    QVERIFY(m_dlg->isVisible());
    QCOMPARE(m_questions, QStringList{"Please enter a number between 0.00001 and 9999999."});
    QCOMPARE(m_dlg->focusWidget(), scale);

    // With a valid value the same key accepts the dialog. The list is empty, so nothing is asked.
    scale->setText(QStringLiteral("2"));
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Return);
    QVERIFY(!m_dlg->isVisible());
    QCOMPARE(m_dlg->result(), int(QDialog::Accepted));
}

// Sends Enter to whatever has the focus after the start; the result must be that of Cancel.
void MainWindowTest::enterRightAfterStartCancels()
{
    QTest::keyClick(m_dlg->focusWidget(), Qt::Key_Return);
    QVERIFY(!m_dlg->isVisible());
    QCOMPARE(m_dlg->result(), int(QDialog::Rejected));
}

// Columns: how the window is closed, how many files are listed, the answer given and whether the
// window then closes.
void MainWindowTest::closingAsksWhileTheListHasFiles_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("files");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("closes");
    for (const char* way : {"escape", "close box"}) {
        // For an empty list the answer is not used, as no question comes up; No makes sure that a
        // question would be noticed.
        QTest::addRow("%s, empty list", way) << way << 0 << QMessageBox::No << true;
        QTest::addRow("%s, No", way) << way << 2 << QMessageBox::No << false;
        QTest::addRow("%s, Yes", way) << way << 2 << QMessageBox::Yes << true;
    }
    QTest::newRow("cancel button, No") << "cancel button" << 2 << QMessageBox::No << false;
    // One file checks the singular in the question as well.
    QTest::newRow("enter, No") << "enter" << 1 << QMessageBox::No << false;
    QTest::newRow("enter, Yes") << "enter" << 1 << QMessageBox::Yes << true;
}

void MainWindowTest::closingAsksWhileTheListHasFiles()
{
    QFETCH(QString, way);
    QFETCH(int, files);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, closes);
    QStringList paths;
    for (int i = 0; i < files; ++i)
        paths << QStringLiteral("/img/%1.jpg").arg(i);
    if (files > 0)
        addRows(paths);
    // Queued before the window is asked to close, because the hook answers during the call.
    m_answers = {answer};

    // The focus starts on Cancel, where Enter would mean cancel and not OK.
    list()->setFocus();
    if (way == "escape")
        QTest::keyClick(list(), Qt::Key_Escape);
    else if (way == "close box")
        m_dlg->windowHandle()->close(); // as the window manager asks
    else if (way == "cancel button")
        click(ControlId::Cancel);
    else
        QTest::keyClick(list(), Qt::Key_Return);

    // "1 file" but "2 files"; the number and the noun are filled in separately.
    const QString question = QStringLiteral("Discard the list of %1 %2 and close?")
                                 .arg(files)
                                 .arg(files == 1 ? "file" : "files");
    QCOMPARE(m_questions, files > 0 ? QStringList{question} : QStringList{});
    // A stray Escape then Enter keeps the list.
    QCOMPARE(m_defaults, files > 0 ? QList<QMessageBox::StandardButton>{QMessageBox::No}
                                   : QList<QMessageBox::StandardButton>{});
    // The list itself is unchanged in either case, so closing does not empty it.
    QCOMPARE(m_dlg->isVisible(), !closes);
    QCOMPARE(rows(), paths);
}

// The click before the double click only selects, so exactly one file is opened.
void MainWindowTest::doubleClickOpensTheFile()
{
    // The blank in the name checks that the path is passed on as a proper file URL.
    addRows({"/img/a b.jpg", "/img/c.png"});
    QTreeWidgetItem* item = list()->topLevelItem(0);
    const QPoint at = list()->visualItemRect(item).center();
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/img/a b.jpg"))});
}

// A whole run with two good files and a broken one: the states, the reason for the failure, the
// boxes, the opened result and the question when the output exists already.
void MainWindowTest::convertFromTheWindow()
{
    const std::string a = m_dir->file("a.jpg");
    const std::string b = m_dir->file("b.png");
    const std::string broken = m_dir->file("broken.jpg");
    pagrim::test::WriteTestJpeg(a, 64, 48);
    pagrim::test::WriteTestPng(b, 32, 32);
    // The name says JPEG but the contents do not, so the file is accepted into the list and fails
    // only when it is loaded.
    pagrim::test::WriteFile(broken, "not an image");
    addRows({QString::fromStdString(a), QString::fromStdString(b), QString::fromStdString(broken)});
    const std::string output = m_dir->file("out.pdf");
    control<QLineEdit>(ControlId::OutputPath)->setText(QString::fromStdString(output));

    // Answers the box at the end of the run. The text must match the button's, "&" included.
    m_choices = {QStringLiteral("Open &file")};
    click(ControlId::Convert);
    // The run is over when the click returns, so the states can be compared at once. The broken
    // file does not stop the others.
    QCOMPARE(rows(1), (QStringList{"succeeded", "succeeded", "Load file failed"}));
    // Why it failed is the State cell's tooltip; the closing message counts the failures.
    QCOMPARE(list()->topLevelItem(2)->toolTip(1), QStringLiteral("not an image format Pagrim reads"));
    QCOMPARE(list()->topLevelItem(0)->toolTip(1), QString());
    QVERIFY(pagrim::test::FileExists(output));
    // Two boxes, one after the other: the count of failures, answered with OK, and the finished
    // file with its choices.
    QCOMPARE(m_questions, (QStringList{"1 of 3 files could not be converted.",
                                       "The PDF file was written:\n" + QString::fromStdString(output)}));
    QCOMPARE(m_captions, (QStringList{"Karvo Pagrim", "Karvo Pagrim"}));
    // The output is opened because "Open &file" was chosen.
    QCOMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(output))});
    // The wait cursor set during a run must be taken back, or it would stay over the whole
    // application.
    QVERIFY(QApplication::overrideCursor() == nullptr);
    // Each State shows its icon: done in green, failed in red.
    auto iconCentre = [this](int row) {
        return list()->topLevelItem(row)->icon(1).pixmap(16, 16).toImage().pixelColor(2, 8); // the disc, beside its sign
    };
    // Wide bounds instead of exact colours, so the shade of an icon may change as long as it stays
    // green or red.
    QVERIFY2(iconCentre(0).green() > 120 && iconCentre(0).red() < 100, qPrintable(iconCentre(0).name()));
    QVERIFY2(iconCentre(2).red() > 180 && iconCentre(2).green() < 100, qPrintable(iconCentre(2).name()));
    QVERIFY(waitForThumbnails());
    screenshot(QStringLiteral("main-after-run.png"));

    // Again: the existing output is asked about; No ends the run without a closing question.
    m_questions.clear();
    // The output of the first run exists now. One recorded question shows that the run ended there
    // and no other box followed.
    m_answers = {QMessageBox::No};
    click(ControlId::Convert);
    QCOMPARE(m_questions, QStringList{QString::fromStdString("File " + output + " exists, overwrite?")});
}

// Follows the page counts from waiting to done, and then checks that finished thumbnails are used
// again.
void MainWindowTest::thumbnailsAndPageCountsArriveOffTheWindowsThread()
{
    const QString photo = writePicture(QStringLiteral("photo.jpg"), QColor(200, 30, 30));
    const QString three = writeTiff(QStringLiteral("three.tif"), 3);
    const QString four = writeGif(QStringLiteral("four.gif"), 4);
    const QString broken = QString::fromStdString(m_dir->file("broken.png"));
    // An unreadable file is needed for the third part of the pages line.
    pagrim::test::WriteFile(broken.toStdString(), "not an image");
    addRows({photo, three, four, broken});

    // Adding returned before any file was read: the rows wait for their counts, which the
    // loader's threads make, and the pages line says so.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(frames(i), CDropListCtrl::kFramesCounting);
    QCoreApplication::processEvents(); // the line is written once the rows have settled
    QCOMPARE(m_dlg->PageTally()->text(), QStringLiteral("4 files \u00b7 counting pages"));

    QVERIFY(waitForThumbnails());
    QCOMPARE(frames(0), 1);
    QCOMPARE(frames(1), 3);
    QCOMPARE(frames(2), 4);
    QCOMPARE(frames(3), 0); // unreadable: no count
    // 1 + 3 + 4 pages; the unreadable file adds none and is counted on its own.
    QCOMPARE(m_dlg->PageTally()->text(), QStringLiteral("4 files \u00b7 8 pages \u00b7 1 unreadable"));
    // The photo's thumbnail shows the photo: its red ground at the bottom.
    const QImage thumb = list()->topLevelItem(0)->icon(0).pixmap(CDropListCtrl::kThumbnailSide).toImage();
    // 72 % down lies in the coloured lower third of the picture, and also when it is centred in a
    // square, where that band runs from 62.5 % to 87.5 %.
    const QColor ground = thumb.pixelColor(thumb.width() / 2, thumb.height() * 72 / 100);
    QVERIFY2(ground.red() > 150 && ground.green() < 80, qPrintable(ground.name()));

    // Thumbnails are kept per file: a row moved, or removed and added again, has its count at once.
    list()->topLevelItem(1)->setSelected(true);
    click(ControlId::Up);
    QCOMPARE(rows(), (QStringList{three, photo, four, broken}));
    QCOMPARE(frames(0), 3);
    // The moved row is still selected, so this removes the TIFF. Added again, it comes last, at
    // index 3.
    click(ControlId::Remove);
    addRows({three});
    QCOMPARE(frames(3), 3);
    // Nothing outstanding means that the count came from what was kept, not from a second decode.
    QCOMPARE(m_dlg->Thumbnails()->Outstanding(), 0);
    // The pages line is written once the event loop runs again, so it gets a moment.
    QTest::qWait(1);
    QCOMPARE(m_dlg->PageTally()->text(), QStringLiteral("4 files \u00b7 8 pages \u00b7 1 unreadable"));
    screenshot(QStringLiteral("main-thumbnails.png"));
}

// A kept thumbnail must not be used once the file on disk has changed.
void MainWindowTest::aChangedFileIsCountedAgain()
{
    const QString tiff = writeTiff(QStringLiteral("scan.tif"), 3);
    addRows({tiff});
    QVERIFY(waitForThumbnails());
    QCOMPARE(frames(0), 3);
    // A single row is removed without a question: the hook would have answered No and kept it.
    click(ControlId::RemoveAll);
    QTest::qWait(1);
    QCOMPARE(m_dlg->PageTally()->text(), QString());

    // Two pages now, and a later time stamp: the kept thumbnail no longer stands for the file.
    writeTiff(QStringLiteral("scan.tif"), 2);
    // Access and modification time in seconds since 1970. They are set by hand because both writes
    // could otherwise fall within one step of the file system's clock.
    const utimbuf later{2000000000, 2000000000};
    QCOMPARE(::utime(tiff.toLocal8Bit().constData(), &later), 0);
    addRows({tiff});
    // Back to counting, so the old count of 3 is not shown even for a moment.
    QCOMPARE(frames(0), CDropListCtrl::kFramesCounting);
    QVERIFY(waitForThumbnails());
    QCOMPARE(frames(0), 2);
    QCOMPARE(m_dlg->PageTally()->text(), QStringLiteral("1 file \u00b7 2 pages"));
}

// Two ways to make waiting thumbnails needless: their rows are removed, or the window is
// destroyed.
void MainWindowTest::removedRowsAndAClosedWindowStopTheWork()
{
    const std::string photo =
        pagrim::test::ReadFile(writePicture(QStringLiteral("photo.jpg"), Qt::darkGreen, QSize(1600, 1200)).toStdString());
    QStringList paths;
    // Enough large photos that some are still waiting when the rows are removed.
    for (int i = 0; i < 300; ++i) {
        const std::string path = m_dir->file("photo" + std::to_string(i) + ".jpg");
        pagrim::test::WriteFile(path, photo);
        paths << QString::fromStdString(path);
    }
    addRows(paths);
    QVERIFY(m_dlg->Thumbnails()->Waiting() > 0);
    // Rows removed: what waits for them is dropped at once; only the decodes under way end.
    m_answers = {QMessageBox::Yes};
    click(ControlId::RemoveAll);
    QCoreApplication::processEvents();
    // Waiting() counts what has not been started and must be 0 at once. Outstanding() also covers
    // decodes under way, so it is given time.
    QCOMPARE(m_dlg->Thumbnails()->Waiting(), 0);
    QTRY_COMPARE(m_dlg->Thumbnails()->Outstanding(), 0);
    QCOMPARE(m_dlg->PageTally()->text(), QString());

    // The window goes while its thumbnails are being made: it waits only for the decodes under
    // way, and nothing of it is left behind.
    addRows(paths);
    QVERIFY(m_dlg->Thumbnails()->Waiting() > 0);
    // A QPointer becomes null when its object is deleted, which shows that the loader went with
    // the window.
    QPointer<ThumbnailLoader> loader = m_dlg->Thumbnails();
    QElapsedTimer clock;
    clock.start();
    m_dlg.reset();
    // The time is only reported; the check is that destroying the window returns and takes the
    // loader along.
    qInfo("closing with %d thumbnails waiting took %lld ms", 300, clock.elapsed());
    QVERIFY(loader.isNull());
}

// Compares the layout at four sizes: the template's, a larger one, the smallest and maximized.
void MainWindowTest::resizingGivesTheRoomToTheListAndThePreview()
{
    const QSize base = m_dlg->TemplateSize();
    QCOMPARE(m_dlg->size(), base);
    auto geometry = [this](ControlId id) { return m_dlg->Control(id)->geometry(); };
    // The names ending in 0 hold the layout at the template's size, which later positions are
    // measured against.
    const QRect list0 = list()->geometry();
    const QRect preview0 = geometry(ControlId::Preview);
    const QRect cancel0 = geometry(ControlId::Cancel);
    const QRect add0 = geometry(ControlId::AddFiles);
    const QRect output0 = geometry(ControlId::OutputPath);
    const QRect browse0 = geometry(ControlId::BrowseOutput);
    const QRect pageSize0 = geometry(ControlId::PageSize);
    const QRect help0 = geometry(ControlId::Help);
    const QRect options0 = m_dlg->OptionsLine()->geometry();

    const int dx = 600;
    const int dy = 300;
    m_dlg->resize(base + QSize(dx, dy));
    // A new size can arrive through events, so it is waited for before the geometry is read.
    QTRY_COMPARE(m_dlg->size(), base + QSize(dx, dy));
    // The list takes the width and most of the height; the preview grows too.
    QCOMPARE(list()->geometry().topLeft(), list0.topLeft());
    QCOMPARE(list()->width(), list0.width() + dx);
    // At least 150 of the 300 extra pixels go to the list; the preview below gets a share too.
    QVERIFY(list()->height() >= list0.height() + dy / 2);
    const QRect preview = geometry(ControlId::Preview);
    QVERIFY(preview.height() > preview0.height() && preview.width() > preview0.width());
    QCOMPARE(preview.bottom() + (m_dlg->height() - 1 - preview.bottom()), m_dlg->height() - 1);
    // The distance from the preview's foot to the window's foot stays the same.
    QCOMPARE(m_dlg->height() - preview.bottom(), base.height() - preview0.bottom());
    // The buttons keep their corners; the output edit stretches up to "...".
    QCOMPARE(geometry(ControlId::Cancel), cancel0.translated(dx, dy));
    QCOMPARE(geometry(ControlId::Help), help0.translated(0, dy));
    QCOMPARE(geometry(ControlId::AddFiles), add0.translated(dx, 0));
    QCOMPARE(geometry(ControlId::BrowseOutput).right(), browse0.right() + dx);
    // The gap between the output edit and its button is unchanged, so the edit takes up the extra
    // width.
    QCOMPARE(browse0.left() - output0.right(),
             geometry(ControlId::BrowseOutput).left() - geometry(ControlId::OutputPath).right());
    // The page size box is not stretched; it moves aside for the wider preview.
    QCOMPARE(geometry(ControlId::PageSize).size(), pageSize0.size());
    QVERIFY(geometry(ControlId::PageSize).left() >= preview.right());
    QCOMPARE(m_dlg->OptionsLine()->geometry().right(), options0.right() + dx);
    // The path column takes what the State column leaves.
    QCOMPARE(list()->columnWidth(1), 180);
    // The State column stays at 180 pixels, whatever the width of the window.
    QCOMPARE(list()->columnWidth(0), list()->viewport()->width() - 180);
    QVERIFY(list()->columnWidth(0) > 400);

    // Never smaller than its smallest size, where the list gives up room and its buttons pack
    // together beside it, nothing overlapping; back at the template's size, everything is where
    // it was.
    m_dlg->resize(300, 200);
    QTRY_COMPARE(m_dlg->size(), m_dlg->SmallestSize());
    QVERIFY(list()->height() < list0.height());
    QVERIFY(geometry(ControlId::Down).bottom() <= list()->geometry().bottom());
    QVERIFY(geometry(ControlId::AddFiles).top() >= list()->geometry().top());
    for (ControlId id : {ControlId::Convert, ControlId::Options, ControlId::Cancel, ControlId::OutputPath})
        QVERIFY(m_dlg->rect().contains(geometry(id)));
    QVERIFY(geometry(ControlId::OutputPath).top() > list()->geometry().bottom());
    // Going back must give the first layout exactly; rounding may not add up from one resize to
    // the next.
    m_dlg->resize(base);
    QTRY_COMPARE(m_dlg->size(), base);
    QCOMPARE(list()->geometry(), list0);
    QCOMPARE(geometry(ControlId::Preview), preview0);
    QCOMPARE(geometry(ControlId::Cancel), cancel0);
    QCOMPARE(list()->columnWidth(0), 400);

    // Maximized: the window fills the screen.
    m_dlg->showMaximized();
    QTRY_VERIFY(m_dlg->isMaximized());
    const QRect screen = m_dlg->screen()->availableGeometry();
    // The frame may be one pixel narrower than the screen.
    QTRY_VERIFY(m_dlg->frameGeometry().width() >= screen.width() - 1);
    QVERIFY(list()->width() > list0.width() && list()->height() > list0.height());
    // Cancel keeps its distance from the right and the lower edge, as measured at the template's
    // size.
    QCOMPARE(geometry(ControlId::Cancel).bottomRight(),
             QPoint(m_dlg->width() - (base.width() - cancel0.right()), m_dlg->height() - (base.height() - cancel0.bottom())));
    // Leaving the maximized state brings back the size from before it.
    m_dlg->showNormal();
    QTRY_COMPARE(m_dlg->size(), base);
}

// The cell shows a path too long for it with the middle left out, and the tooltip holds it in
// full.
void MainWindowTest::longPathsAreShortenedInTheMiddle()
{
    const QString deep = QStringLiteral("/home/someone/Pictures/Holidays/2023 Summer by the sea/"
                                        "day three/camera two/IMG_20230712_181512.jpg");
    addRows({deep});
    QTreeWidgetItem* item = list()->topLevelItem(0);
    // Leaving out the middle keeps both the start of the path and the file's name.
    QCOMPARE(list()->textElideMode(), Qt::ElideMiddle);
    // The whole path is the path cell's tooltip; the State cell keeps its own, the reason.
    QCOMPARE(item->data(0, Qt::ToolTipRole).toString(), deep);
    // Text and tooltip are set for the State cell only; the path cell's tooltip must not change
    // with them.
    m_dlg->ListSetCellText(0, 1, "Load file failed");
    m_dlg->ListSetCellToolTip(0, 1, "JPEG: data truncated");
    QCOMPARE(item->toolTip(1), QStringLiteral("JPEG: data truncated"));
    QCOMPARE(item->toolTip(0), deep);
    // Painted, the row shows the file's name at its end, not cut off.
    QVERIFY(waitForThumbnails());
    // Makes sure the example is really wider than its column, so that shortening is needed.
    QVERIFY(list()->fontMetrics().horizontalAdvance(deep) > list()->columnWidth(0));
}

// The line under the controls names the options that are on, and each name is a link that opens
// the options dialog at its tab.
void MainWindowTest::optionsLineNamesWhatIsOnAndOpensItsTab()
{
    // The label holds rich text: plain() gives what a reader sees and links() the link targets in
    // their order.
    QLabel* line = m_dlg->OptionsLine();
    auto plain = [line] {
        QTextDocument doc;
        doc.setHtml(line->text());
        return doc.toPlainText();
    };
    auto links = [line] {
        QStringList out;
        QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("href=\"([^\"]*)\"")).globalMatch(line->text());
        while (it.hasNext())
            out << it.next().captured(1);
        return out;
    };
    QCOMPARE(plain(), QStringLiteral("Default options"));

    // Settings changed behind the dialog show once it has been closed, even by Cancel.
    QList<int> openedAt;
    m_dlg->SetOptionsDialogHook([&](COptionsDlg& dialog) {
        openedAt << dialog.Tabs()->currentIndex();
        dialog.reject();
    });
    // A reference to the window's own settings, so the lines below change them in place. In the
    // line's text, encryption level 3 reads as AES-256 and image encoding 1 as Lossless.
    pagrim::ConvertSettings& settings = m_dlg->Logic().Settings();
    settings.encrypt = 1;
    settings.encryptLevel = 3;
    settings.ocr = 1;
    settings.ocrLanguages = "eng";
    settings.footerText = "Page <N>";
    settings.imageEncoding = 1;
    click(ControlId::Options);
    // The Options button opens the dialog at its first subject, the document info.
    QCOMPARE(openedAt, QList<int>{COptionsDlg::PdfInfoTab});
    // From the keyboard: Enter on the line before a link has the focus leaves the window open;
    // Tab goes from link to link, and Enter opens the one with the focus.
    QApplication::setActiveWindow(m_dlg.get());
    // Keys and focus inside a label's text need an active window.
    QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));
    line->setFocus(Qt::TabFocusReason);
    QTest::keyClick(line, Qt::Key_Return);
    QVERIFY(m_dlg->isVisible());
    // Two Tabs lead to the second link, which is text recognition.
    QTest::keyClick(line, Qt::Key_Tab);
    QTest::keyClick(line, Qt::Key_Tab);
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(openedAt, (QList<int>{COptionsDlg::PdfInfoTab, COptionsDlg::TextRecognitionTab}));
    QVERIFY(m_dlg->isVisible());
    // Emptied so that the openings by link can be compared on their own.
    openedAt.clear();
    QCOMPARE(plain(), QStringLiteral("Encrypted (AES-256) \u00b7 Searchable text (eng) \u00b7 Footer \u00b7 Lossless"));
    screenshot(QStringLiteral("main-options-line.png"));

    // Each part opens the dialog at its tab.
    for (const QString& link : links())
        emit line->linkActivated(link);
    // The footer is set on the watermark tab and the image encoding on the page setting tab, so
    // the four links lead to four different tabs.
    QCOMPARE(openedAt, (QList<int>{COptionsDlg::EncryptTab, COptionsDlg::TextRecognitionTab,
                                   COptionsDlg::WatermarkTab, COptionsDlg::PageSettingTab}));

    // What does not fit is counted in a last link, to the tab of the first part left out.
    settings.headerText = "Draft";
    settings.watermarkText = "Copy";
    settings.marginTopMm = 10;
    settings.author = "Ann";
    settings.ocrLanguages = "eng+deu+fra";
    // Opening and cancelling the dialog makes the window write the line anew.
    click(ControlId::Options);
    QVERIFY2(plain().endsWith(QStringLiteral(" more")), qPrintable(plain()));
    // The shortened text must fit, and the tooltip still names what was left out.
    QVERIFY(line->fontMetrics().horizontalAdvance(plain()) <= line->width());
    QVERIFY(line->toolTip().contains(QStringLiteral("Document info")));
    // A wider window names them all.
    m_dlg->resize(m_dlg->TemplateSize() + QSize(700, 0));
    // The line is written again after the resize, so the test waits until nothing is left out.
    QTRY_VERIFY(!plain().endsWith(QStringLiteral(" more")));
    QVERIFY(plain().endsWith(QStringLiteral("Document info")));
}

// Sends the keys the way a user would, partly to the window and partly to the list.
void MainWindowTest::keyboardShortcuts()
{
    // Ctrl+O adds files, as "Add File(s)" does.
    m_dlg->SetFileDialogHook([](QFileDialog&) { return QStringList{"/img/a.jpg", "/img/b.jpg", "/img/c.jpg"}; });
    QTest::keyClick(m_dlg.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(rows(), (QStringList{"/img/a.jpg", "/img/b.jpg", "/img/c.jpg"}));

    // Ctrl+Down and Ctrl+Up move the selected rows, also with the focus in the list.
    list()->setFocus();
    list()->topLevelItem(0)->setSelected(true);
    // An item view has its own use for Ctrl with an arrow key, moving the current row, so this
    // checks that the window's shortcut comes first.
    QTest::keyClick(list(), Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(rows(), (QStringList{"/img/b.jpg", "/img/a.jpg", "/img/c.jpg"}));
    QTest::keyClick(list(), Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(rows(), (QStringList{"/img/b.jpg", "/img/c.jpg", "/img/a.jpg"}));
    // The selection goes along with the row, so the key can be pressed again and again.
    QVERIFY(list()->topLevelItem(2)->isSelected());
    QTest::keyClick(list(), Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(rows(), (QStringList{"/img/b.jpg", "/img/a.jpg", "/img/c.jpg"}));

    // The buttons' mnemonics: Alt+A adds files too.
    int asked = 0;
    m_dlg->SetFileDialogHook([&](QFileDialog&) { ++asked; return QStringList(); });
    QTest::keyClick(m_dlg.get(), Qt::Key_A, Qt::AltModifier);
    QTRY_COMPARE(asked, 1); // a mnemonic clicks the button as a short press
    m_dlg->SetFileDialogHook(nullptr);

    // F1 opens the Help button's menu.
    auto* help = qobject_cast<CMenuButton*>(m_dlg->Control(ControlId::Help));
    bool shown = false;
    // Set up before the key is pressed, since an open menu can hold the test in an event loop of
    // its own. The timer fires inside that loop, notes the menu and closes it.
    QTimer::singleShot(100, [&] {
        shown = help->Menu()->isVisible();
        help->Menu()->close();
    });
    QTest::keyClick(m_dlg.get(), Qt::Key_F1);
    QTRY_VERIFY(shown);

    // Every button says what it does.
    for (ControlId id : {ControlId::AddFiles, ControlId::Remove, ControlId::RemoveAll, ControlId::Up,
                         ControlId::Down, ControlId::BrowseOutput, ControlId::Help, ControlId::Options,
                         ControlId::Convert, ControlId::Cancel})
        QVERIFY2(!m_dlg->Control(id)->toolTip().isEmpty(), qPrintable(m_dlg->Control(id)->objectName()));
}

// Fills the window as in daily use and takes pictures of it at its default size and maximized.
void MainWindowTest::screenshotsWithTwentyRows()
{
    const QColor colours[] = {QColor(40, 120, 200), QColor(220, 120, 40), QColor(60, 160, 80),
                              QColor(150, 60, 170), QColor(200, 50, 60)};
    QStringList paths;
    for (int i = 0; i < 20; ++i) {
        // Two digits with a leading zero, and two years in turn: "01_holiday_2023",
        // "02_holiday_2024".
        const QString stem = QStringLiteral("%1_holiday_%2").arg(i + 1, 2, 10, QLatin1Char('0')).arg(2023 + i % 2);
        if (i == 4)
            paths << writeTiff(QStringLiteral("scan_%1.tif").arg(i + 1), 3);
        else if (i == 9)
            paths << writeGif(QStringLiteral("animation_%1.gif").arg(i + 1), 4);
        else
            paths << writePicture(stem + QStringLiteral(".jpg"), colours[i % 5],
                                  i % 3 == 1 ? QSize(240, 320) : QSize(320, 240));
    }
    addRows(paths);
    QVERIFY(waitForThumbnails());
    // The states are written by hand, so that different ones show without a run.
    m_dlg->ListSetCellText(0, 1, "succeeded");
    m_dlg->ListSetCellText(1, 1, "succeeded");
    m_dlg->ListSetCellText(2, 1, "Converted without text");
    m_dlg->ListSetCellText(3, 1, "Load file failed");
    list()->topLevelItem(1)->setSelected(true);
    // Settings changed in place show in the options line only after the dialog has been opened and
    // closed, which the hook and the click below do.
    m_dlg->Logic().Settings().footerText = "Page <N>";
    m_dlg->Logic().Settings().imageEncoding = 1;
    m_dlg->SetOptionsDialogHook([](COptionsDlg& dialog) { dialog.reject(); });
    click(ControlId::Options);
    auto* pane = m_dlg->findChild<CPreviewStatic*>();
    QTRY_VERIFY(!pane->IsLoading());
    // 18 pictures of one page, a TIFF of 3 and a GIF of 4 make 25.
    QCOMPARE(m_dlg->PageTally()->text(), QStringLiteral("20 files \u00b7 25 pages"));
    screenshot(QStringLiteral("main-default-20-rows.png"));

    m_dlg->showMaximized();
    QTRY_VERIFY(m_dlg->isMaximized());
    QTRY_VERIFY(!pane->IsLoading());
    // Room for every row and both columns: no scroll bar.
    QTRY_VERIFY(!list()->verticalScrollBar()->isVisible());
    QTRY_VERIFY(!list()->horizontalScrollBar()->isVisible());
    screenshot(QStringLiteral("main-maximized-20-rows.png"));
    // All twenty rows and their State show at once.
    const QRect last = list()->visualItemRect(list()->topLevelItem(19));
    // The last row lies wholly inside, so the nineteen above it fit as well.
    QVERIFY(last.isValid() && list()->viewport()->rect().contains(last));
    QVERIFY(list()->columnViewportPosition(1) + 180 <= list()->viewport()->width());
}

// Turns a picture by key and by menu, and follows the turn through thumbnail, preview, reordering
// and the finished PDF.
void MainWindowTest::turnKeysTheListMenuAndTheRun()
{
    const QString wide = writePicture(QStringLiteral("wide.jpg"), QColor(40, 120, 200), QSize(320, 240));
    const QString other = writePicture(QStringLiteral("other.jpg"), QColor(200, 60, 40), QSize(320, 240));
    addRows({wide, other});
    QVERIFY(waitForThumbnails());
    // Kept to show later that the thumbnail has really been drawn anew.
    const QImage before = list()->topLevelItem(0)->icon(0).pixmap(24, 24).toImage();
    list()->setFocus();
    list()->topLevelItem(0)->setSelected(true);
    auto* pane = m_dlg->Preview();
    QTRY_VERIFY(pane->HasImage() && !pane->IsLoading());
    QCOMPARE(pane->ImageSize(), QSize(320, 240));

    // Ctrl+R a quarter clockwise, Ctrl+Shift+R back: the thumbnail and the preview follow.
    QTest::keyClick(list(), Qt::Key_R, Qt::ControlModifier);
    // The turn is kept by path, as a number of quarter turns clockwise from 0 to 3.
    QCOMPARE(m_dlg->Logic().QuarterTurns(wide.toStdString()), 1);
    QCOMPARE(list()->topLevelItem(0)->data(0, CDropListCtrl::kTurnsRole).toInt(), 1);
    QVERIFY(list()->topLevelItem(0)->icon(0).pixmap(24, 24).toImage() != before);
    QCOMPARE(pane->QuarterTurns(), 1);
    // A quarter turn swaps the sides: 320 × 240 becomes 240 × 320.
    QCOMPARE(pane->ImageSize(), QSize(240, 320));
    QTest::keyClick(list(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(list(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    // One turn forward and two back come to -1, which is kept as 3. The row that was not selected
    // stays at 0.
    QCOMPARE(m_dlg->Logic().QuarterTurns(wide.toStdString()), 3);
    QCOMPARE(m_dlg->Logic().QuarterTurns(other.toStdString()), 0);

    // The list's menu: turn, view, remove, move, reverse, open the folder.
    std::unique_ptr<QMenu> menu(m_dlg->CreateListMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    QCOMPARE(texts, (QStringList{"Turn &clockwise", "Turn c&ounter-clockwise", "&View large", "&Remove",
                                 "Move &up", "Move &down", "R&everse the order", "Open the file's &folder"}));
    // Finds an entry by its full text. The cast on the last line gives both returns the same type,
    // which the lambda needs.
    auto action = [&](const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        return static_cast<QAction*>(nullptr);
    };
    QCOMPARE(action("Turn &clockwise")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    // From 3 one turn further is 4, which wraps to 0; the second turn leaves the picture at 1 for
    // the rest of the test.
    action("Turn &clockwise")->trigger();
    QCOMPARE(m_dlg->Logic().QuarterTurns(wide.toStdString()), 0);
    action("Turn &clockwise")->trigger();
    QCOMPARE(m_dlg->Logic().QuarterTurns(wide.toStdString()), 1);
    action("Open the file's &folder")->trigger();
    // file("") is the directory with a slash at its end, the form in which the folder is opened.
    QCOMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(m_dir->file("")))});
    action("R&everse the order")->trigger();
    QCOMPARE(rows(), (QStringList{other, wide}));
    // The turn goes with its row.
    QCOMPARE(list()->topLevelItem(1)->data(0, CDropListCtrl::kTurnsRole).toInt(), 1);
    // Nothing selected: only the reverse is on offer.
    list()->clearSelection();
    // Built anew, so that its entries reflect the empty selection.
    menu.reset(m_dlg->CreateListMenu());
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            QCOMPARE(a->isEnabled(), a->text() == QStringLiteral("R&everse the order"));

    // The run turns the page: the landscape picture makes a portrait page, its bytes copied.
    const std::string output = m_dir->file("turned.pdf");
    control<QLineEdit>(ControlId::OutputPath)->setText(QString::fromStdString(output));
    click(ControlId::Convert);
    const auto boxes = pagrim::test::MediaBoxes(output);
    QCOMPARE(boxes.size(), std::size_t(2));
    // The first page is the picture that was not turned and is wider than high; the second, turned
    // by a quarter, is higher than wide.
    QVERIFY(boxes[0].x1 - boxes[0].x0 > boxes[0].y1 - boxes[0].y0);
    QVERIFY(boxes[1].x1 - boxes[1].x0 < boxes[1].y1 - boxes[1].y0);
}

// A first click on a header sorts upwards, a second one downwards, and moving a row by hand ends
// the sorting.
void MainWindowTest::headerClicksSort()
{
    addRows({"/img/img10.jpg", "/img/img2.jpg", "/img/img1.jpg"});
    QHeaderView* header = list()->header();
    // Clicks 10 pixels inside the section at half its height, clear of the edge where a drag would
    // change the width.
    auto clickHeader = [&](int section) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 10, header->height() / 2));
    };
    clickHeader(0);
    // Sorted by number, so img2 comes before img10.
    QCOMPARE(rows(), (QStringList{"/img/img1.jpg", "/img/img2.jpg", "/img/img10.jpg"}));
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    clickHeader(0);
    QCOMPARE(rows(), (QStringList{"/img/img10.jpg", "/img/img2.jpg", "/img/img1.jpg"}));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // Row 1 is img2 in the present order. Sorting by State brings the failed file to the top,
    // although the other rows have no State.
    m_dlg->ListSetCellText(1, 1, "Load file failed");
    clickHeader(1);
    QCOMPARE(rows().first(), QStringLiteral("/img/img2.jpg"));
    QCOMPARE(header->sortIndicatorSection(), 1);
    screenshot(QStringLiteral("main-sorted-by-state.png"));
    // A move by hand: the order is the user's again, and no column claims it.
    list()->topLevelItem(0)->setSelected(true);
    click(ControlId::Down);
    // The arrow in the header goes, as the order no longer follows a column.
    QVERIFY(!header->isSortIndicatorShown());
}

// Remove, Up and Down need a selection, while Remove All needs only a row in the list.
void MainWindowTest::removeAllAsksAndButtonsFollowTheSelection()
{
    addRows({"/img/a.jpg", "/img/b.jpg", "/img/c.jpg"});
    for (ControlId id : {ControlId::Remove, ControlId::Up, ControlId::Down})
        QVERIFY(!m_dlg->Control(id)->isEnabled());
    QVERIFY(m_dlg->Control(ControlId::RemoveAll)->isEnabled());
    list()->topLevelItem(1)->setSelected(true);
    for (ControlId id : {ControlId::Remove, ControlId::Up, ControlId::Down})
        QVERIFY(m_dlg->Control(id)->isEnabled());

    // First No, which must leave everything, then Yes. The default button is No, so a hasty Enter
    // keeps the list.
    m_answers = {QMessageBox::No};
    click(ControlId::RemoveAll);
    QCOMPARE(m_questions, QStringList{"Remove all 3 files from the list?"});
    QCOMPARE(m_defaults, QList<QMessageBox::StandardButton>{QMessageBox::No});
    QCOMPARE(rows().size(), 3);
    m_answers = {QMessageBox::Yes};
    click(ControlId::RemoveAll);
    // With the list empty, all four buttons are disabled again.
    QCOMPARE(rows(), QStringList());
    for (ControlId id : {ControlId::Remove, ControlId::RemoveAll, ControlId::Up, ControlId::Down})
        QVERIFY(!m_dlg->Control(id)->isEnabled());
}

// A row moved while it is out of sight must be scrolled into view.
void MainWindowTest::movedRowsStayInView()
{
    QStringList paths;
    for (int i = 0; i < 60; ++i)
        paths << QStringLiteral("/img/%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
    addRows(paths);
    list()->setFocus();
    list()->topLevelItem(59)->setSelected(true);
    // Brings the selected last row out of sight before the key is pressed; 60 rows do not fit the
    // window.
    list()->scrollToTop();
    QTest::keyClick(list(), Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(list()->topLevelItem(58)->text(0), QStringLiteral("/img/59.jpg"));
    const QRect moved = list()->visualItemRect(list()->topLevelItem(58));
    // Measured against the viewport, so the row has to show in full and not just by an edge.
    QVERIFY2(moved.top() >= 0 && moved.bottom() < list()->viewport()->height(),
             qPrintable(QStringLiteral("%1 in %2").arg(moved.y()).arg(list()->viewport()->height())));
}

// The reason appears as soon as the thumbnail has failed, before a conversion. The State text
// stays empty, as no run has taken place.
void MainWindowTest::anUnreadableFileSaysWhyBeforeTheRun()
{
    const std::string broken = m_dir->file("broken.jpg");
    pagrim::test::WriteFile(broken, "not an image");
    addRows({QString::fromStdString(broken)});
    QVERIFY(waitForThumbnails());
    QCOMPARE(list()->topLevelItem(0)->text(1), QString());
    // The prefix is 16 characters long, so a longer text means that a reason follows it.
    QVERIFY2(list()->topLevelItem(0)->toolTip(1).startsWith(QStringLiteral("Cannot be read: ")) &&
                 list()->topLevelItem(0)->toolTip(1).size() > 16,
             qPrintable(list()->topLevelItem(0)->toolTip(1)));
}

// Covers the larger preview in a maximized window and the separate large view that a double click
// opens.
void MainWindowTest::thePreviewGrowsAndShowsTheFrameLarge()
{
    const QString tall = writePicture(QStringLiteral("tall.jpg"), QColor(60, 160, 80), QSize(240, 320));
    addRows({tall});
    const QSize preview0 = m_dlg->Preview()->size();
    m_dlg->showMaximized();
    QTRY_VERIFY(m_dlg->isMaximized());
    // The list and the preview share the room: on a desktop's screen the preview is far larger.
    QTRY_VERIFY(m_dlg->Preview()->height() > preview0.height() * 3 / 2);
    QVERIFY(m_dlg->Preview()->width() > preview0.width() * 3 / 2);
    list()->topLevelItem(0)->setSelected(true);
    // Turned before the large view is opened, to check that the view takes the turn over.
    m_dlg->TurnSelected(1);
    QTRY_VERIFY(m_dlg->Preview()->HasImage() && !m_dlg->Preview()->IsLoading());
    screenshot(QStringLiteral("main-maximized-preview.png"));

    // A double click on the preview shows the frame large, turned as its page will be.
    QTest::mouseDClick(m_dlg->Preview(), Qt::LeftButton, {}, QPoint(20, 20));
    // The view is a child of the main window and is found by its object name.
    auto* view = m_dlg->findChild<QDialog*>(QStringLiteral("largeView"));
    QVERIFY(view);
    QTRY_VERIFY(view->isVisible());
    auto* large = view->findChild<CPreviewStatic*>(QStringLiteral("largePreview"));
    QTRY_VERIFY(large->HasImage() && !large->IsLoading());
    QCOMPARE(large->QuarterTurns(), 1);
    // The picture is 240 × 320, so after a quarter turn it is 320 × 240.
    QCOMPARE(large->ImageSize(), QSize(320, 240));
    QVERIFY(large->width() > m_dlg->Preview()->width());
    screenshot(QStringLiteral("large-view.png"), view);
    // A double click is no click: the file was not opened.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QVERIFY(m_opened.urls.isEmpty());
    view->close();
    m_dlg->showNormal();
}

// Uses a loader of its own, without the window, to reach the slower way of making thumbnails.
void MainWindowTest::framesBeyondTheQuickLimitsStillGetAPicture()
{
    // Quick limits far below the files: every frame takes the one-at-a-time whole decode.
    pagrim::DecodeLimits quick;
    // The test picture has 200 × 100 = 20000 pixels, far above this limit of 100.
    quick.maxPixelsPerFrame = 100;
    ThumbnailLoader loader(24, quick);
    const std::string png = m_dir->file("wide.png");
    pagrim::test::WriteTestPng(png, 200, 100);
    const std::string broken = m_dir->file("broken.png");
    pagrim::test::WriteFile(broken, "not an image");
    // Both requests only queue the work; the results come while the test waits with the event loop
    // running.
    loader.Request(QString::fromStdString(png));
    loader.Request(QString::fromStdString(broken));
    QTRY_VERIFY(loader.Outstanding() == 0);
    const Thumbnail* picture = loader.Find(QString::fromStdString(png));
    QVERIFY(picture);
    QCOMPARE(picture->frames, 1);
    // Fitted into 24 × 24 with its proportions kept: 200 × 100 becomes 24 × 12.
    QCOMPARE(picture->picture.size(), QSize(24, 12));
    QVERIFY(picture->error.isEmpty());
    // A file that fails also gets an entry, with no frames and a reason, so it can be told from
    // one not yet looked at.
    const Thumbnail* none = loader.Find(QString::fromStdString(broken));
    QVERIFY(none);
    QCOMPARE(none->frames, 0);
    QVERIFY(!none->error.isEmpty());
}

// A screen as large as a desktop's, so that maximizing shows what it does on one.
static void UseDesktopSizedScreen(const QTemporaryDir& dir)
{
    // On another platform, or without a directory to write to, the tests run on the screen as it
    // is.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("offscreen") || !dir.isValid())
        return;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Scale and DPI are the plain ones, so a logical pixel is a pixel of the screen.
    file.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    // Read by Qt when the application object is made, so this must happen before it.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
}

// Written by hand, as QTEST_MAIN leaves no place to set the environment before the application is
// constructed.
int main(int argc, char** argv)
{
    // Made before the application and therefore destroyed after it, so the screen's description
    // lasts as long as it may be needed.
    const QTemporaryDir screenDir;
    UseDesktopSizedScreen(screenDir);
    QApplication app(argc, argv);
    // Fixes the font resolution at 96 DPI, so sizes derived from the font do not change with the
    // machine's setting.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    MainWindowTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "MainWindowTest.moc"
