// The main window on a laptop's screen: 1600 x 1000 pixels at a scale factor of 2, which leaves
// 800 x 500 logical pixels, less than the template's height.

#include "CConverterDlg.h"
#include "CDropListCtrl.h"
#include "ThumbnailLoader.h"
#include "support/SyntheticImages.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using pagrim::ControlId;

class HiDpiWindowTest : public QObject {
    Q_OBJECT

private slots:
    void fitsTheScreenWithEveryButtonReachable();
};

// Checks the same set of controls in three states: as opened, at the smallest size and maximized.
void HiDpiWindowTest::fitsTheScreenWithEveryButtonReachable()
{
    pagrim::test::TempDir dir;
    // Written before the window is made, since the catalogue is given this path when it is
    // constructed.
    pagrim::test::WriteFile(dir.file("PageSize.txt"), "A4,209.903 X 297.039(mm),a4,209.903,297.039\n");
    CConverterDlg dlg(nullptr, std::make_unique<pagrim::PageSizeCatalog>(dir.file("PageSize.txt")));
    // Answers No to whatever the window asks, so that no box waits for a user.
    dlg.SetMessageBoxHook([](QMessageBox&) { return int(QMessageBox::No); });
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        const std::string path = dir.file("photo_" + std::to_string(i + 1) + ".jpg");
        // Landscape and portrait pictures in turn, 160 × 120 and 120 × 160.
        pagrim::test::WriteTestJpeg(path, i % 2 ? 120 : 160, i % 2 ? 160 : 120);
        paths << QString::fromStdString(path);
    }
    dlg.SetFileDialogHook([paths](QFileDialog&) { return paths; });
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QTest::mouseClick(dlg.Control(ControlId::AddFiles), Qt::LeftButton);

    // Half of 1600 and of 1000. These comparisons fail on a screen other than the one set up
    // before the application started.
    const QRect room = dlg.screen()->availableGeometry();
    QCOMPARE(room.size(), QSize(800, 500));
    QCOMPARE(dlg.devicePixelRatioF(), 2.0);
    // The template is taller than the screen: the window opens within it, and may be made
    // smaller still.
    QVERIFY(dlg.TemplateSize().height() > room.height());
    QVERIFY(dlg.height() <= room.height());
    QVERIFY(dlg.minimumSize().height() < room.height() - 40);
    // Reads the current geometry at each call, so it can be used again after a resize. A control
    // counts only if it is visible and lies wholly inside the window.
    auto reachable = [&dlg] {
        for (ControlId id : {ControlId::Convert, ControlId::Options, ControlId::Cancel, ControlId::Help,
                             ControlId::AddFiles, ControlId::Remove, ControlId::RemoveAll, ControlId::Up,
                             ControlId::Down, ControlId::OutputPath, ControlId::OutputType}) {
            const QRect box = dlg.Control(id)->geometry();
            if (!dlg.rect().contains(box) || !dlg.Control(id)->isVisible())
                return false;
        }
        // The list shows rows, beside its buttons and above the output controls.
        return dlg.List()->height() >= 3 * CDropListCtrl::kThumbnailSide &&
               dlg.Control(ControlId::Down)->geometry().bottom() <= dlg.List()->geometry().bottom() &&
               dlg.Control(ControlId::OutputPath)->geometry().top() > dlg.List()->geometry().bottom();
    };
    QVERIFY(reachable());
    // The rows should have their pictures before the window is grabbed.
    QTRY_VERIFY(dlg.Thumbnails()->Outstanding() == 0);
    const QString shots = qEnvironmentVariable("PAGRIM_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        QVERIFY(dlg.grab().save(shots + QStringLiteral("/main-scale2-1600x1000.png")));
    }

    // Far below the minimum on purpose: the window has to stop at its minimum size.
    dlg.resize(100, 100);
    QTRY_COMPARE(dlg.size(), dlg.minimumSize());
    QVERIFY(reachable());
    if (!shots.isEmpty())
        QVERIFY(dlg.grab().save(shots + QStringLiteral("/main-scale2-smallest.png")));

    dlg.showMaximized();
    QTRY_VERIFY(dlg.isMaximized());
    // Maximizing may reach the window through later events, so size and state are waited for.
    QTRY_VERIFY(dlg.height() <= room.height());
    QVERIFY(reachable());
}

// 1600 x 1000 device pixels at a scale factor of 2, as the offscreen platform is told before
// the application starts.
static void UseLaptopScreen(const QTemporaryDir& dir)
{
    // On other platforms the real screen stays as it is.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("offscreen") || !dir.isValid())
        return;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The screen itself has a ratio of 1; the factor 2 comes from QT_SCALE_FACTOR alone, otherwise
    // the two would multiply.
    file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1600, "height": 1000,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    // Qt reads both variables while QApplication is constructed, so setting them later would have
    // no effect.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", "2");
}

// Written out instead of QTEST_MAIN because the environment must be ready before the application
// object exists.
int main(int argc, char** argv)
{
    // Declared before the application, so the directory with the screen's description is removed
    // only after the application is gone.
    const QTemporaryDir screenDir;
    UseLaptopScreen(screenDir);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    HiDpiWindowTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "HiDpiWindowTest.moc"
