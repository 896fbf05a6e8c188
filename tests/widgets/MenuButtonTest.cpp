// The Help menu button: its geometry as painted (picture, separator pair, 7 x 4 arrow, the pressed,
// menu-open and disabled looks) and its menu under the button.

#include "CMenuButton.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// All these colours differ from one another and from plain red, so one pixel's value tells which
// part of the painting produced it. The checks compare for exact equality.
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kText = qRgb(0, 0, 200);      // window text
const QRgb kShadow = qRgb(0, 128, 0);    // button shadow
const QRgb kLight = qRgb(200, 0, 200);   // button highlight
const QRgb kGreyText = qRgb(160, 160, 0);
const QSize kSize(75, 23); // 50 x 14 dialog units at 6 x 13 pixels per 4 x 8 units

// Picture 14 x 16 in plain red, so its corners can be found.
QPixmap RedPicture()
{
    // A new QPixmap of a given size has undefined contents until it is filled. The 14 x 16 size is
    // repeated in the Layout calls and in the corner box of paintedGeometry, so all of them must
    // change together.
    QPixmap picture(14, 16);
    picture.fill(Qt::red);
    return picture;
}

// Gives a button the known palette, picture, size and position the pixel checks rely on. It adds
// no menu item, because whether there is one decides how the button reacts to the mouse; tests add
// their own before show().
void Prepare(CMenuButton& button)
{
    QPalette palette = button.palette();
    palette.setColor(QPalette::WindowText, QColor(kText));
    palette.setColor(QPalette::Dark, QColor(kShadow));
    palette.setColor(QPalette::Light, QColor(kLight));
    // Set after the general roles and for the disabled group only; the "disabled" row expects its
    // arrow in this colour.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(kGreyText));
    button.setPalette(palette);
    button.SetPicture(RedPicture());
    button.setFixedSize(kSize);
    // Leaves room below the button for the menu to drop down on screen.
    button.move(100, 100);
}

// Renders the widget itself rather than copying the screen, so windows lying over it do not
// matter. RGB32 makes pixel() return opaque values that compare directly with the qRgb constants.
QImage Shot(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

} // namespace

// QTest runs each private slot as its own test, except paintedGeometry_data, which it pairs by
// name with paintedGeometry to supply the rows. Every test builds its own button, so no state
// passes between them.
class MenuButtonTest : public QObject {
    Q_OBJECT

private slots:
    void layoutFollowsTheButtonSize();
    void paintedGeometry_data();
    void paintedGeometry();
    void menuOpensUnderTheButton();
    void escapeSendsNothing();
    void keysRunNoCommand();
    void helpPictureLoads();
};

// Checks the computed rectangles without painting anything. QRect counts width from its left
// pixel, so the arrow area at x 3 with width 69 ends at pixel 71, and 3 + 69 - 16 gives the
// separator at 56.
void MenuButtonTest::layoutFollowsTheButtonSize()
{
    const auto g = CMenuButton::Layout(kSize, QSize(14, 16), false, false, true);
    QCOMPARE(g.face, QRect(1, 1, 73, 21));
    QCOMPARE(g.arrowArea, QRect(3, 3, 69, 17));
    QCOMPARE(g.separatorX, 56);        // 16 pixels of arrow zone left of A's right edge
    QCOMPARE(g.arrowTip, QPoint(64, 11));
    QCOMPARE(g.picture, QPoint(6, 3)); // 6 pixels from the left
    QCOMPARE(g.content, QRect(5, 5, 49, 13));
    QCOMPARE(g.textBox, QRect(21, 5, 33, 13));
    // Holding the button down shifts arrow, picture and content by one pixel right and down, while
    // the content keeps its size.
    const auto pressed = CMenuButton::Layout(kSize, QSize(14, 16), true, false, true);
    QCOMPARE(pressed.arrowTip, QPoint(65, 12));
    QCOMPARE(pressed.picture, QPoint(7, 4));
    QCOMPARE(pressed.content, QRect(6, 6, 49, 13));
    const auto disabled = CMenuButton::Layout(kSize, QSize(14, 16), false, false, false);
    QCOMPARE(disabled.picture, QPoint(6, 6));
}

void MenuButtonTest::paintedGeometry_data()
{
    // The state string picks the branch in paintedGeometry that brings the button into that look;
    // the row name is only a label in the test output.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QPoint>("picture");   // top-left of the picture, or (-1, -1) when not red
    QTest::addColumn<QPoint>("tip");
    QTest::addColumn<QRgb>("arrow");
    QTest::addColumn<bool>("outerFrame");
    QTest::addColumn<bool>("sunkenEdge");
    QTest::newRow("idle") << "idle" << QPoint(6, 3) << QPoint(64, 11) << kText << true << false;
    QTest::newRow("pressed") << "pressed" << QPoint(7, 4) << QPoint(65, 12) << kText << true << false;
    // Opening the menu moves nothing: picture and tip stay where they are when idle, and only the
    // sunken edge is added.
    QTest::newRow("menu open") << "menu" << QPoint(6, 3) << QPoint(64, 11) << kText << true << true;
    QTest::newRow("disabled") << "disabled" << QPoint(-1, -1) << QPoint(64, 11) << kGreyText << false << false;
}

void MenuButtonTest::paintedGeometry()
{
    QFETCH(QString, state);
    QFETCH(QPoint, picture);
    QFETCH(QPoint, tip);
    QFETCH(QRgb, arrow);
    QFETCH(bool, outerFrame);
    QFETCH(bool, sunkenEdge);

    CMenuButton button(QStringLiteral("Help"));
    Prepare(button);
    // With an item present a click opens the menu, which this state needs and the pressed state
    // must avoid.
    if (state == "menu")
        button.AppendMenuItem(108, QStringLiteral("About"));
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));

    QImage image;
    if (state == "idle") {
        image = Shot(button);
    } else if (state == "disabled") {
        button.setEnabled(false);
        image = Shot(button);
    } else if (state == "pressed") {
        // Only a button without menu items can be held down.
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(30, 10));
        QVERIFY(button.IsPressed());
        image = Shot(button);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(30, 10));
        QVERIFY(!button.IsPressed());
    } else {
        bool seen = false;
        // The timer has to be started before the click: the flag is checked right after mouseClick
        // returns, so the shot must be taken while the click is still being handled. Closing the
        // menu at the end lets the click finish.
        QTimer::singleShot(50, &button, [&] {
            seen = button.IsMenuOpen();
            image = Shot(button);
            button.Menu()->close();
        });
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(30, 10));
        QVERIFY(seen);
        QVERIFY(!button.IsMenuOpen());
    }
    // Also catches an image that was never taken, which would be empty. It needs a device pixel
    // ratio of 1, since grab() returns a larger pixmap on scaled screens.
    QCOMPARE(image.size(), kSize);

    if (picture.x() >= 0) {
        // For the idle row the box covers x 6 to 19 and y 3 to 18. Red corners with non-red
        // neighbours at 5, 20, 2 and 19 fix both position and size.
        const QRect box(picture, QSize(14, 16));
        for (const QPoint& p : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()})
            QCOMPARE(image.pixel(p), kRed);
        QVERIFY(image.pixel(box.left() - 1, box.top()) != kRed);
        QVERIFY(image.pixel(box.right() + 1, box.top()) != kRed);
        QVERIFY(image.pixel(box.left(), box.top() - 1) != kRed);
        QVERIFY(image.pixel(box.left(), box.bottom() + 1) != kRed);
    } else {
        // The disabled look must not contain the original red anywhere, so the whole image is
        // scanned instead of one spot.
        for (int y = 0; y < kSize.height(); ++y)
            for (int x = 0; x < kSize.width(); ++x)
                QVERIFY(image.pixel(x, y) != kRed);
    }

    // The arrow: a black tip and three rows above it, 3, 5 and 7 pixels wide.
    QCOMPARE(image.pixel(tip), kBlack);
    QVERIFY(image.pixel(tip.x(), tip.y() + 1) != kBlack && image.pixel(tip.x(), tip.y() + 1) != arrow);
    // With the tip at (64, 11), i = 0 checks x 63 to 65 on row 10 and i = 2 checks x 61 to 67 on
    // row 8, each with one pixel of another colour on either side.
    for (int i = 0; i < 3; ++i) {
        const int y = tip.y() - 1 - i;
        for (int x = tip.x() - 1 - i; x <= tip.x() + 1 + i; ++x)
            QCOMPARE(image.pixel(x, y), arrow);
        QVERIFY(image.pixel(tip.x() - 2 - i, y) != arrow);
        QVERIFY(image.pixel(tip.x() + 2 + i, y) != arrow);
    }
    QVERIFY(image.pixel(tip.x(), tip.y() - 4) != arrow);

    // The separator pair, 16 pixels left of A's right edge, from A's top to its bottom; it does not
    // move when the button is pressed.
    for (int y = 3; y <= 19; ++y) {
        QCOMPARE(image.pixel(56, y), kShadow);
        QCOMPARE(image.pixel(57, y), kLight);
    }

    QCOMPARE(image.pixel(0, 0) == kBlack && image.pixel(74, 22) == kBlack && image.pixel(0, 11) == kBlack,
             outerFrame);
    // The pressed look has black one pixel further in as well, on the left column of the face.
    if (state == "pressed")
        QCOMPARE(image.pixel(1, 11), kBlack);

    // The arrow zone grown by 1, (55, 2) - (73, 21): shadow at the top and left, highlight at the
    // bottom and right.
    const bool edge = image.pixel(60, 2) == kShadow && image.pixel(55, 10) == kShadow
        && image.pixel(60, 20) == kLight && image.pixel(72, 10) == kLight;
    // The edge runs just outside the rows and columns of the separator check, so both hold
    // together when the menu is open.
    QCOMPARE(edge, sunkenEdge);
}

void MenuButtonTest::menuOpensUnderTheButton()
{
    CMenuButton button(QStringLiteral("Help"));
    Prepare(button);
    QAction* about = button.AppendMenuItem(108, QStringLiteral("About"));
    QCOMPARE(about->text(), QStringLiteral("About"));
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QSignalSpy commands(&button, &CMenuButton::menuCommand);

    QPoint menuAt;
    QTimer::singleShot(50, &button, [&] {
        QMenu* menu = button.Menu();
        // A popup's geometry is in screen coordinates, hence the mapToGlobal below. It must be
        // read before the click on the item closes the menu.
        menuAt = menu->geometry().topLeft();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(about).center());
    });
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(70, 20)); // anywhere on the button
    QCOMPARE(menuAt, button.mapToGlobal(QPoint(0, button.height())));
    // Keeps processing events until the signal arrives, so it may come after the click has
    // returned.
    QTRY_COMPARE(commands.count(), 1);
    QCOMPARE(commands[0][0].toInt(), 108);
    QVERIFY(!button.IsMenuOpen());
}

void MenuButtonTest::escapeSendsNothing()
{
    CMenuButton button(QStringLiteral("Help"));
    Prepare(button);
    button.AppendMenuItem(108, QStringLiteral("About"));
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QSignalSpy commands(&button, &CMenuButton::menuCommand);
    // The key goes to the menu, not the button, and closing the menu this way is what ends the
    // click below.
    QTimer::singleShot(50, &button, [&] { QTest::keyClick(button.Menu(), Qt::Key_Escape); });
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 10));
    // Gives a late signal time to arrive before the count is expected to be zero.
    QTest::qWait(20);
    QCOMPARE(commands.count(), 0);
    QVERIFY(!button.IsMenuOpen());
}

void MenuButtonTest::keysRunNoCommand()
{
    CMenuButton button(QStringLiteral("Help"));
    Prepare(button);
    button.AppendMenuItem(108, QStringLiteral("About"));
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    button.setFocus();
    QSignalSpy commands(&button, &CMenuButton::menuCommand);
    // No timer is set to close a menu here, because neither these keys nor the right button may
    // open one.
    QTest::keyClick(&button, Qt::Key_Space);
    QTest::keyClick(&button, Qt::Key_Return);
    QTest::mouseClick(&button, Qt::RightButton, {}, QPoint(10, 10));
    QTest::qWait(20);
    QCOMPARE(commands.count(), 0);
    QVERIFY(!button.IsMenuOpen());
}

void MenuButtonTest::helpPictureLoads()
{
    CMenuButton button;
    QVERIFY(!button.SetPicture(QStringLiteral(":/no/such/picture.svg")));
    // The path names a Qt resource, so the picture has to be built into the test program.
    QVERIFY(button.SetPicture(QStringLiteral(":/res/pictures/help.svg")));

    // Without this variable the test ends after the two loading checks; with it, it also saves
    // pictures of the button for viewing.
    const QString dir = qEnvironmentVariable("PAGRIM_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    button.setText(QStringLiteral("Help"));
    button.AppendMenuItem(108, QStringLiteral("About"));
    button.setFixedSize(kSize);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QVERIFY(button.grab().save(dir + "/help-button.png"));
    QTimer::singleShot(50, &button, [&] {
        button.grab().save(dir + "/help-button-menu-open.png");
        button.Menu()->close();
    });
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 10));
}

// QTEST_MAIN creates the QApplication that widgets need. The .moc include is required because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(MenuButtonTest)
#include "MenuButtonTest.moc"
