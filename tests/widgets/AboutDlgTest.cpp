// The about box and its two link labels: texts, the link look, the hand cursor, and what a click
// asks the desktop to open.

#include "CAboutDlg.h"
#include "CLinkLabel.h"

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

// QDesktopServices calls the slot by its name, so "open" must stay a slot that takes one QUrl.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class AboutDlgTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void contents();
    void linkLook_data();
    void linkLook();
    void clickingALinkOpensIt_data();
    void clickingALinkOpensIt();
    void plainLabelOpensNothing();
    void webLinkTargetOverridesText();
    void screenshot();

private:
    UrlRecorder m_recorder;
};

// QTest runs this before each test function and each data row. The recorder lives as long as the
// test object, so its list is emptied here, and taking over the three schemes keeps a click from
// starting a browser or mail program.
void AboutDlgTest::init()
{
    m_recorder.urls.clear();
    for (const char* scheme : {"https", "http", "mailto"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_recorder, "open");
}

// The handlers are global to the application and point at a member of this object, so they are
// taken off again.
void AboutDlgTest::cleanup()
{
    for (const char* scheme : {"https", "http", "mailto"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void AboutDlgTest::contents()
{
    CAboutDlg about;
    QCOMPARE(about.windowTitle(), QStringLiteral("About Karvo Pagrim"));
    QStringList texts;
    for (QLabel* label : about.findChildren<QLabel*>())
        texts << label->text();
    // The version macro is joined to the text by the compiler, so it must be a string literal.
    QVERIFY(texts.contains(QStringLiteral("Pagrim Version " PAGRIM_VERSION)));
    QVERIFY(texts.contains(CAboutDlg::MailAddress()));
    QVERIFY(texts.contains(CAboutDlg::WebAddress()));
    QLabel* icon = about.findChild<QLabel*>(QStringLiteral("icon"));
    QVERIFY(icon && !icon->pixmap().isNull());

    // The dialog's children are found by object name, which for these controls is a number written
    // as text.
    auto* ok = about.findChild<QPushButton*>(QStringLiteral("1"));
    QVERIFY(ok);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(ok->isDefault());
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    // Focus is compared only after the window is exposed, when it has settled on a widget.
    QCOMPARE(about.focusWidget(), ok);
    QCOMPARE(about.findChild<CLinkLabel*>(QStringLiteral("1038")), about.MailLabel());
    QCOMPARE(about.findChild<CLinkLabel*>(QStringLiteral("1039")), about.WebLabel());
    QTest::keyClick(ok, Qt::Key_Return);
    QCOMPARE(about.result(), int(QDialog::Accepted));
}

void AboutDlgTest::linkLook_data()
{
    // The mode travels as an int, which a QTest column can hold and print without the enum being
    // registered.
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("mode");
    QTest::newRow("e-mail") << 1038 << int(CLinkLabel::LinkMode::Mail);
    QTest::newRow("web") << 1039 << int(CLinkLabel::LinkMode::Web);
}

void AboutDlgTest::linkLook()
{
    QFETCH(int, id);
    QFETCH(int, mode);
    CAboutDlg about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto* link = about.findChild<CLinkLabel*>(QString::number(id));
    QVERIFY(link);
    QCOMPARE(int(link->Mode()), mode);
    QCOMPARE(link->TextColour(), QColor(0, 0, 255));
    QVERIFY(link->IsUnderlined());
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    // The whole text shows on one line, in blue.
    QCOMPARE(link->height(), link->fontMetrics().height());
    QVERIFY(link->width() >= link->fontMetrics().horizontalAdvance(link->text()));
    const QImage image = link->grab().toImage();
    // One pixel of exactly the link colour is enough. Smoothed edges of letters are blends with
    // the background and do not count.
    bool blue = false;
    for (int x = 0; x < image.width() && !blue; ++x)
        for (int y = 0; y < image.height() && !blue; ++y)
            blue = image.pixelColor(x, y) == QColor(0, 0, 255);
    QVERIFY(blue);
    // No hand over the other texts.
    for (QLabel* label : about.findChildren<QLabel*>())
        if (!qobject_cast<CLinkLabel*>(label))
            QVERIFY(label->cursor().shape() != Qt::PointingHandCursor);
}

void AboutDlgTest::clickingALinkOpensIt_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QUrl>("url");
    QTest::newRow("e-mail") << 1038 << QUrl(QStringLiteral("mailto:support@pagrim.example"));
    QTest::newRow("web") << 1039 << QUrl(QStringLiteral("https://pagrim.example/"));
}

void AboutDlgTest::clickingALinkOpensIt()
{
    QFETCH(int, id);
    QFETCH(QUrl, url);
    CAboutDlg about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto* link = about.findChild<CLinkLabel*>(QString::number(id));
    // The event is handled before mouseClick returns, so the recorder can be read at once. The
    // point (3, 3) lies just inside the label.
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(m_recorder.urls, QList<QUrl>{url});
    QVERIFY(about.isVisible()); // the about box stays open
    // The right button must not open anything, so the count stays at 1.
    QTest::mouseClick(link, Qt::RightButton, {}, QPoint(3, 3));
    QCOMPARE(m_recorder.urls.size(), 1);
}

void AboutDlgTest::plainLabelOpensNothing()
{
    // The hover cursor is set on a label that is no link yet: it must stay an arrow until link
    // mode is switched on, and become one again when it is switched off.
    CLinkLabel label(QStringLiteral("https://pagrim.example/"));
    label.SetHoverCursor(Qt::PointingHandCursor);
    // The label is never shown; it gets a size so that the clicked point lies inside it.
    label.resize(200, 20);
    QCOMPARE(label.cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(3, 3));
    QVERIFY(m_recorder.urls.isEmpty());
    label.MakeWebLink(true);
    QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);
    label.MakeWebLink(false);
    QCOMPARE(label.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(int(label.Mode()), int(CLinkLabel::LinkMode::Plain));
}

void AboutDlgTest::webLinkTargetOverridesText()
{
    CLinkLabel label(QStringLiteral("our web site"));
    // The text is no address here, so what opens can only come from the target set explicitly.
    label.MakeWebLink(true).SetLinkTarget(QStringLiteral("https://pagrim.example/start"));
    label.resize(200, 20);
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(m_recorder.urls, QList<QUrl>{QUrl(QStringLiteral("https://pagrim.example/start"))});
}

void AboutDlgTest::screenshot()
{
    const QString dir = qEnvironmentVariable("PAGRIM_SCREENSHOT_DIR");
    // A run without the variable is reported as skipped, not as passed.
    if (dir.isEmpty())
        QSKIP("PAGRIM_SCREENSHOT_DIR not set");
    QDir().mkpath(dir);
    CAboutDlg about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QVERIFY(about.grab().save(dir + "/about.png"));
}

// The classes with Q_OBJECT are declared in this .cpp, so the moc output has to be included at its
// end.
QTEST_MAIN(AboutDlgTest)
#include "AboutDlgTest.moc"
