// The preview pane as painted: the placeholder, an image in its box with frame and shadow, files
// that do not load, and clicks.

#include "CPreviewStatic.h"
#include "PreviewLoader.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <cstring>

namespace {

const QRgb kGrey = qRgb(128, 128, 128);
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);
constexpr int kEdge = 2; // the sunken edge around the client area

// A pane whose client area is 200 x 300 pixels.
void SizeForClient(CPreviewStatic& pane) { pane.resize(200 + 2 * kEdge, 300 + 2 * kEdge); }

// The pane as painted, cut to its client area.
QImage Client(CPreviewStatic& pane)
{
    return pane.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(pane.contentsRect());
}

QString WriteSolid(const pagrim::test::TempDir& dir, const char* name, int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    const QString path = QString::fromStdString(dir.file(name));
    if (!image.save(path, "PNG"))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A picture too large to decode in a moment: stored without compression, so that it is written
// fast, yet decoding and reducing it takes a good while.
QString WriteLarge(const pagrim::test::TempDir& dir, const char* name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull())
        qFatal("cannot make a %d x %d picture", width, height);
    for (int y = 0; y < image.height(); ++y)
        std::memset(image.scanLine(y), y * 255 / image.height(), std::size_t(image.bytesPerLine()));
    const QString path = QString::fromStdString(dir.file(name));
    if (!image.save(path, "PNG", 100))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Whether the picture of a solid `colour` is shown dimmed, with dark text across its middle.
bool ShowsLoadingSign(const QImage& client, QRgb colour)
{
    const QRect middle(20, 120, 160, 60);
    int dark = 0;
    int plain = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y)
        for (int x = middle.left(); x <= middle.right(); ++x) {
            dark += qGray(client.pixel(x, y)) < 100 && client.pixel(x, y) != colour;
            plain += client.pixel(x, y) == colour;
        }
    return dark > 20 && plain == 0;
}

// Asks the pane for a file and waits until its picture (or the placeholder) is painted.
bool Show(CPreviewStatic& pane, const QString& path)
{
    pane.SetPreviewFile(path);
    return QTest::qWaitFor([&] { return !pane.IsLoading(); }, 20000);
}

} // namespace

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class PreviewStaticTest : public QObject {
    Q_OBJECT

private slots:
    void placeholderBeforeAnyImage();
    void imageBoxFrameAndShadow_data();
    void imageBoxFrameAndShadow();
    void fileThatDoesNotLoadShowsThePlaceholder_data();
    void fileThatDoesNotLoadShowsThePlaceholder();
    void changedFileIsDecodedAgain();
    void newestRequestIsDecodedAtOnceWhileTheLoadingSignShows();
    void clickIsReported();
    void openingTheShownFile();
    void screenshot();

private:
    pagrim::test::TempDir m_dir;
};

void PreviewStaticTest::placeholderBeforeAnyImage()
{
    CPreviewStatic pane;
    SizeForClient(pane);
    QVERIFY(!pane.HasImage());
    QCOMPARE(pane.ImageSize(), QSize(200, 400));
    const QImage client = Client(pane);
    QCOMPARE(client.size(), QSize(200, 300));
    QCOMPARE(client.pixel(100, 250), kWhite);
    // Frame: grey at the edges, thinner at the top and left.
    QCOMPARE(client.pixel(100, 0), kGrey);
    QCOMPARE(client.pixel(100, 1), kGrey);
    QCOMPARE(client.pixel(100, 3), kWhite);
    QCOMPARE(client.pixel(0, 150), kGrey);
    QCOMPARE(client.pixel(1, 150), kGrey);
    QCOMPARE(client.pixel(3, 150), kWhite);
    QCOMPARE(client.pixel(100, 299), kGrey);
    QCOMPARE(client.pixel(199, 150), kGrey);
    // Shadow from (198, 5) down to (198, 298) and on to (5, 298).
    QCOMPARE(client.pixel(197, 150), kBlack);
    QCOMPARE(client.pixel(100, 297), kBlack);
    QCOMPARE(client.pixel(194, 150), kWhite);
    // "Preview" in light pink-orange, within its text box (40, 76) - (155, 147).
    int textPixels = 0;
    for (int y = 0; y < client.height(); ++y)
        for (int x = 0; x < client.width(); ++x)
            if (client.pixel(x, y) != kWhite && client.pixel(x, y) != kGrey && client.pixel(x, y) != kBlack) {
                QVERIFY2(x >= 40 && x < 155 && y >= 76 && y < 147, qPrintable(QString("%1,%2").arg(x).arg(y)));
                ++textPixels;
            }
    QVERIFY(textPixels > 20);
}

void PreviewStaticTest::imageBoxFrameAndShadow_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QRect>("box"); // from the worked examples: (left, top) - (right, bottom) exclusive
    QTest::newRow("wide 400 x 200") << 400 << 200 << QRect(QPoint(5, 101), QPoint(189, 193));
    QTest::newRow("tall 100 x 400") << 100 << 400 << QRect(QPoint(62, 5), QPoint(132, 289));
}

void PreviewStaticTest::imageBoxFrameAndShadow()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QRect, box);
    CPreviewStatic pane;
    SizeForClient(pane);
    const QString path = WriteSolid(m_dir, "solid.png", width, height, Qt::red);
    QVERIFY(Show(pane, path));
    QVERIFY(pane.HasImage());
    QCOMPARE(pane.ImageSize(), QSize(width, height));
    QCOMPARE(pane.PreviewFile(), path);

    const QImage client = Client(pane);
    for (const QPoint& corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight(), box.center()})
        QCOMPARE(client.pixel(corner), kRed);
    QCOMPARE(client.pixel(box.left() - 1, box.center().y()), kGrey);
    QCOMPARE(client.pixel(box.center().x(), box.top() - 1), kGrey);
    // Shadow: 2 pixels wide, a line at right + 1 from top + 4 and on at bottom + 2 to left + 4.
    const int right = box.right() + 1;
    const int bottom = box.bottom() + 1;
    QCOMPARE(client.pixel(right + 1, box.center().y()), kBlack);
    QCOMPARE(client.pixel(right + 1, box.top() + 5), kBlack);
    QCOMPARE(client.pixel(right + 1, box.top() + 2), kGrey);
    QCOMPARE(client.pixel(right + 2, box.center().y()), kGrey);
    QCOMPARE(client.pixel(box.center().x(), bottom + 2), kBlack);
    QCOMPARE(client.pixel(box.left() + 5, bottom + 1), kBlack);
    QCOMPARE(client.pixel(box.left() + 2, bottom + 1), kGrey);
    QCOMPARE(client.pixel(box.center().x(), bottom + 3), kGrey);
}

void PreviewStaticTest::fileThatDoesNotLoadShowsThePlaceholder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("missing file") << QByteArray();
    QTest::newRow("text") << QByteArray("not an image at all");
    QTest::newRow("cut PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x10\0", 20);
}

void PreviewStaticTest::fileThatDoesNotLoadShowsThePlaceholder()
{
    QFETCH(QByteArray, bytes);
    CPreviewStatic pane;
    SizeForClient(pane);
    QVERIFY(Show(pane, WriteSolid(m_dir, "good.png", 40, 20, Qt::red)));
    QVERIFY(pane.HasImage());

    const QString path = QString::fromStdString(m_dir.file("bad.png"));
    QFile::remove(path);
    if (!bytes.isEmpty())
        pagrim::test::WriteFile(path.toStdString(), bytes.toStdString());
    QVERIFY(Show(pane, path));
    QVERIFY(!pane.HasImage());
    const QImage client = Client(pane);
    QCOMPARE(client.pixel(100, 250), kWhite);
}

void PreviewStaticTest::changedFileIsDecodedAgain()
{
    CPreviewStatic pane;
    SizeForClient(pane);
    const QString path = WriteSolid(m_dir, "changing.png", 400, 200, Qt::red);
    QVERIFY(Show(pane, path));
    QVERIFY(Show(pane, path));
    QCOMPARE(pane.ImageSize(), QSize(400, 200));
    WriteSolid(m_dir, "changing.png", 100, 400, Qt::red);
    QVERIFY(Show(pane, path));
    QCOMPARE(pane.ImageSize(), QSize(100, 400));
    QCOMPARE(Client(pane).pixel(62, 5), kRed);
}

void PreviewStaticTest::newestRequestIsDecodedAtOnceWhileTheLoadingSignShows()
{
    CPreviewStatic pane;
    SizeForClient(pane);
    QVERIFY(Show(pane, WriteSolid(m_dir, "first.png", 400, 200, Qt::red)));
    const QString big = WriteLarge(m_dir, "big.png", 9700, 6500);
    const QString small = WriteSolid(m_dir, "small.png", 100, 400, Qt::blue);
    QStringList ended; // decodes in the order they end, whether shown or dropped
    connect(pane.findChild<PreviewLoader*>(), &PreviewLoader::decodeEnded, this,
            [&](const QString& path) { ended << QFileInfo(path).fileName(); });
    QSignalSpy shown(&pane, &CPreviewStatic::pictureShown);

    pane.SetPreviewFile(big);
    QVERIFY(pane.IsLoading());
    // The pane keeps the picture it had, dimmed under the loading sign.
    QVERIFY(pane.HasImage());
    QCOMPARE(pane.ImageSize(), QSize(400, 200));
    QVERIFY(ShowsLoadingSign(Client(pane), kRed));

    QTest::qWait(300); // the user looks a moment, and the big decode gets under way
    pane.SetPreviewFile(small);
    QVERIFY(QTest::qWaitFor([&] { return !pane.IsLoading(); }, 20000));
    QCOMPARE(pane.PreviewFile(), small);
    QCOMPARE(pane.ImageSize(), QSize(100, 400));
    QVERIFY2(!ended.contains("big.png"), qPrintable(ended.join(", "))); // it is still decoding
    QVERIFY(!ShowsLoadingSign(Client(pane), kBlue));

    // The big picture, when it comes, is dropped.
    QVERIFY(QTest::qWaitFor([&] { return ended.contains("big.png"); }, 60000));
    QTest::qWait(50); // a stale result still on its way would arrive now
    QCOMPARE(shown.count(), 1);
    QCOMPARE(pane.PreviewFile(), small);
    QCOMPARE(Client(pane).pixel(62 + 5, 150), kBlue);
}

void PreviewStaticTest::clickIsReported()
{
    CPreviewStatic pane;
    SizeForClient(pane);
    QSignalSpy clicks(&pane, &CPreviewStatic::clicked);
    QSignalSpy doubleClicks(&pane, &CPreviewStatic::doubleClicked);
    // A click is told once no second one follows within the double click interval.
    QTest::mouseClick(&pane, Qt::LeftButton, {}, QPoint(50, 50));
    QTRY_COMPARE(clicks.count(), 1);
    QTest::mouseClick(&pane, Qt::RightButton, {}, QPoint(50, 50));
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QCOMPARE(clicks.count(), 1);
    // A double click is only that.
    QTest::mouseDClick(&pane, Qt::LeftButton, {}, QPoint(50, 50));
    QCOMPARE(doubleClicks.count(), 1);
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QCOMPARE(clicks.count(), 1);
}

void PreviewStaticTest::openingTheShownFile()
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    CPreviewStatic pane;
    pane.OpenPreviewFile(); // nothing shown yet: nothing opened
    QVERIFY(recorder.urls.isEmpty());
    const QString path = WriteSolid(m_dir, "name with blank #1.png", 10, 10, Qt::blue);
    QVERIFY(Show(pane, path));
    pane.OpenPreviewFile();
    QCOMPARE(recorder.urls.size(), 1);
    QCOMPARE(recorder.urls[0], QUrl::fromLocalFile(path));
    QCOMPARE(recorder.urls[0].toLocalFile(), path);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void PreviewStaticTest::screenshot()
{
    const QString dir = qEnvironmentVariable("PAGRIM_SCREENSHOT_DIR");
    if (dir.isEmpty())
        QSKIP("PAGRIM_SCREENSHOT_DIR not set");
    QDir().mkpath(dir);
    const std::string picture = m_dir.file("gradient.png");
    pagrim::test::WriteTestPng(picture, 320, 200);
    // The main window's pane: 96 x 107 dialog units at 6 x 13 pixels per 4 x 8 units.
    CPreviewStatic placeholder;
    placeholder.resize(144, 174);
    QVERIFY(placeholder.grab().save(dir + "/preview-placeholder.png"));
    CPreviewStatic pane;
    pane.resize(144, 174);
    QVERIFY(Show(pane, QString::fromStdString(picture)));
    QVERIFY(pane.HasImage());
    QVERIFY(pane.grab().save(dir + "/preview-image.png"));
    pane.SetPreviewFile(QString::fromStdString(m_dir.file("next.png"))); // grabbed before it answers
    QVERIFY(pane.grab().save(dir + "/preview-loading.png"));
}

QTEST_MAIN(PreviewStaticTest)
#include "PreviewStaticTest.moc"
