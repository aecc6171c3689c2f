// The toolbar's picture button: which mouse actions and keys raise its press and click events,
// what a disabled button still does (hover frame, hint) and does not do (and that its picture
// greys), its focus frame, and what assistive technology sees of it.
#include <QAccessible>
#include <QtTest>

#include "app/application.h"
#include "app/picture_button.h"
#include "support/window_fixture.h"

using namespace kelvane;
using namespace kelvane::test;

// Drives a real TMTranBtn inside a small shown window and checks it from outside: signal spies
// count what it emits, isDown() and isHovered() give its state, and grabbed images give its
// pixels. QtTest runs init() before a test function and cleanup() after it, and does so again for
// each data row, so a test starts with a fresh window and button, shared through top_ and button_.
// Functions ending in _data() supply the rows that their namesakes read with QFETCH. Keyboard and
// focus tests must first activate the window, since a widget in an inactive window does not get
// the focus.
class PictureButtonTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void events_data();
    void events();
    void dragOffAndBack();
    void disabledButtonStillHovers();
    void keys_data();
    void keys();
    void focusFrameAndGreyedPicture();
    void accessible();
    void pictureDrawnForTheScreen();

private:
    // Created in init() and deleted in cleanup(); it owns the button.
    QWidget* top_ = nullptr;
    // A child of top_, deleted along with it, so it must not be deleted separately or used between
    // cleanup() and the next init().
    TMTranBtn* button_ = nullptr;
};

void PictureButtonTest::init() {
    top_ = new QWidget;
    top_->resize(200, 100);
    button_ = new TMTranBtn(top_);
    button_->move(10, 10);
    button_->setCaption(QString::fromUtf8("Удаление"));
    button_->setToolTip(QString::fromUtf8("Удалить выбранные файлы"));
    // accessible() reads this text back as the description, so it has to match the hint set above.
    button_->setAccessibleDescription(button_->toolTip());
    top_->show();
    // Mouse events sent through windowHandle() need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(top_));
}

void PictureButtonTest::cleanup() {
    delete top_;
    top_ = nullptr;
}

// The gesture text selects the branch in events(). A text that matches no branch sends no input,
// and a row expecting 0 and 0 would then pass without testing anything.
void PictureButtonTest::events_data() {
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("presses");
    QTest::addColumn<int>("clicks");
    QTest::newRow("a left click presses and clicks") << "left click" << true << 1 << 1;
    QTest::newRow("a right click only presses") << "right click" << true << 1 << 0;
    QTest::newRow("a middle click only presses") << "middle click" << true << 1 << 0;
    // Qt delivers the second press as a double-click event, so the button has to count that as a
    // press too.
    QTest::newRow("a double click is two presses and two clicks") << "double click" << true << 2 << 2;
    QTest::newRow("a left release away from the button does not click") << "release away" << true << 1 << 0;
    QTest::newRow("disabled: a left click raises nothing") << "left click" << false << 0 << 0;
    QTest::newRow("disabled: a right click raises nothing") << "right click" << false << 0 << 0;
    QTest::newRow("disabled: a double click raises nothing") << "double click" << false << 0 << 0;
}

void PictureButtonTest::events() {
    QFETCH(QString, gesture);
    QFETCH(bool, active);
    QFETCH(int, presses);
    QFETCH(int, clicks);
    button_->setActive(active);
    // The spies are created after setActive(), so they count signals from the gesture alone.
    QSignalSpy pressSpy(button_, &TMTranBtn::mouseDown);
    QSignalSpy clickSpy(button_, &TMTranBtn::clicked);
    // In the window's coordinates, because the double click is sent to the window rather than to
    // the button.
    const QPoint centre = button_->mapTo(top_, button_->rect().center());
    if (gesture == "left click") {
        mouse(QTest::MouseClick, button_, Qt::LeftButton);
    } else if (gesture == "right click") {
        mouse(QTest::MouseClick, button_, Qt::RightButton);
    } else if (gesture == "middle click") {
        mouse(QTest::MouseClick, button_, Qt::MiddleButton);
    } else if (gesture == "double click") {
        QTest::mouseDClick(top_->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
    } else if (gesture == "release away") {
        mouse(QTest::MousePress, button_, Qt::LeftButton);
        // The point is relative to the button: with the button at (10, 10) it is (130, 80) in the
        // window, still inside its 200 by 100 but well off the button.
        mouse(QTest::MouseMove, button_, Qt::LeftButton, QPoint(120, 70));
        mouse(QTest::MouseRelease, button_, Qt::LeftButton, QPoint(120, 70));
    }
    QCOMPARE(pressSpy.count(), presses);
    QCOMPARE(clickSpy.count(), clicks);
    // The guard matters: with no presses, pressSpy[0] would index an empty list.
    if (presses > 0) QCOMPARE(pressSpy[0][0].value<Qt::MouseButton>(), gesture.startsWith("right") ? Qt::RightButton
                                                                      : gesture.startsWith("middle") ? Qt::MiddleButton
                                                                                                     : Qt::LeftButton);
    QVERIFY(!button_->isDown());
}

void PictureButtonTest::dragOffAndBack() {
    // Sunken only while the left button holds it and the pointer is over it.
    QSignalSpy clickSpy(button_, &TMTranBtn::clicked);
    mouse(QTest::MousePress, button_, Qt::LeftButton);
    QVERIFY(button_->isDown());
    mouse(QTest::MouseMove, button_, Qt::LeftButton, QPoint(120, 70));
    QVERIFY(!button_->isDown());
    mouse(QTest::MouseMove, button_, Qt::LeftButton, QPoint(5, 5));
    QVERIFY(button_->isDown());
    mouse(QTest::MouseRelease, button_, Qt::LeftButton, QPoint(5, 5));
    QVERIFY(!button_->isDown());
    QCOMPARE(clickSpy.count(), 1);
    // A right press draws no sunken frame.
    mouse(QTest::MousePress, button_, Qt::RightButton);
    QVERIFY(!button_->isDown());
    // Lets the right button go, so that no held button carries over into the next test.
    mouse(QTest::MouseRelease, button_, Qt::RightButton);
}

void PictureButtonTest::disabledButtonStillHovers() {
    button_->setActive(false);
    // Parks the pointer on an empty part of the window first, so that the hover seen later comes
    // from the move onto the button.
    QTest::mouseMove(top_->windowHandle(), QPoint(190, 90));
    QVERIFY(!button_->isHovered());
    QTest::mouseMove(top_->windowHandle(), button_->mapTo(top_, QPoint(20, 20)));
    // Enter and leave events may arrive through the event loop, hence the retrying check.
    QTRY_VERIFY(button_->isHovered());
    mouse(QTest::MousePress, button_, Qt::LeftButton);
    QVERIFY(!button_->isDown());   // no pressed frame
    mouse(QTest::MouseRelease, button_, Qt::LeftButton);
    // setActive(false) leaves the widget enabled for Qt; a widget disabled through Qt would get no
    // mouse or key input.
    QVERIFY(button_->isEnabled());
    // Tab reaches it; a click does not take the focus to it.
    QVERIFY(button_->focusPolicy() == Qt::TabFocus);
    QTest::mouseMove(top_->windowHandle(), QPoint(190, 90));
    QTRY_VERIFY(!button_->isHovered());
}

void PictureButtonTest::keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("clicks");
    QTest::newRow("Space presses it on its release") << int(Qt::Key_Space) << true << 1;
    QTest::newRow("Return presses it") << int(Qt::Key_Return) << true << 1;
    QTest::newRow("Enter presses it") << int(Qt::Key_Enter) << true << 1;
    QTest::newRow("another key does nothing") << int(Qt::Key_A) << true << 0;
    QTest::newRow("disabled: Space does nothing") << int(Qt::Key_Space) << false << 0;
    QTest::newRow("disabled: Return does nothing") << int(Qt::Key_Return) << false << 0;
}

void PictureButtonTest::keys() {
    QFETCH(int, key);
    QFETCH(bool, active);
    QFETCH(int, clicks);
    button_->setActive(active);
    top_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(top_));
    button_->setFocus(Qt::TabFocusReason);
    QVERIFY(button_->hasFocus());
    QSignalSpy pressSpy(button_, &TMTranBtn::mouseDown);
    QSignalSpy clickSpy(button_, &TMTranBtn::clicked);
    QTest::keyPress(button_, Qt::Key(key));
    if (key == Qt::Key_Space) {
        // Held down, it shows pressed and has not clicked yet.
        QCOMPARE(button_->isDown(), active);
        QCOMPARE(clickSpy.count(), 0);
    }
    QTest::keyRelease(button_, Qt::Key(key));
    QCOMPARE(clickSpy.count(), clicks);
    QCOMPARE(pressSpy.count(), clicks);   // a press event before each click, as from the mouse
    QVERIFY(!button_->isDown());
    // Space let go after the focus has left presses nothing.
    if (key == Qt::Key_Space && active) {
        QTest::keyPress(button_, Qt::Key_Space);
        button_->clearFocus();
        // Sent straight to the button although it no longer has the focus, so the button itself
        // must have dropped the held Space when the focus left.
        QTest::keyRelease(button_, Qt::Key_Space);
        QCOMPARE(clickSpy.count(), clicks);
        QVERIFY(!button_->isDown());
    }
}

void PictureButtonTest::focusFrameAndGreyedPicture() {
    QPixmap red(25, 26);
    red.fill(Qt::red);
    button_->setPicture(red);
    top_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(top_));
    // The reference image must have no focus frame, whatever had the focus once the window became
    // active.
    button_->clearFocus();
    const QImage plain = button_->grab().toImage();
    button_->setFocus(Qt::TabFocusReason);
    QVERIFY(button_->hasFocus());
    const QImage focused = button_->grab().toImage();
    QVERIFY(focused != plain);   // the focus shows
    button_->clearFocus();
    QCOMPARE(button_->grab().toImage(), plain);
    // Inactive, the picture has no red left: it is greyed; the caption is drawn as before.
    button_->setActive(false);
    const QImage inactive = button_->grab().toImage();
    // A grab is measured in device pixels, so logical points are multiplied by the ratio: at 1.5,
    // (30, 15) becomes (45, 23).
    const qreal dpr = inactive.devicePixelRatio();
    const QColor middle = inactive.pixelColor(qRound(30 * dpr), qRound(15 * dpr));
    // Proves that the sampled point lies on the picture; otherwise the grey check could pass on
    // mere background.
    QCOMPARE(plain.pixelColor(qRound(30 * dpr), qRound(15 * dpr)), QColor(Qt::red));
    // Pure red differs by 255 between red and green, a neutral grey by 0; under 40 allows a slight
    // tint.
    QVERIFY2(qAbs(middle.red() - middle.green()) < 40, qPrintable(middle.name()));
    button_->setActive(true);
    QCOMPARE(button_->grab().toImage(), plain);
}

void PictureButtonTest::accessible() {
    // Qt keeps ownership of the interface, so it is not deleted here.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button_);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::Button);
    QCOMPARE(a->text(QAccessible::Name), QString::fromUtf8("Удаление"));
    QCOMPARE(a->text(QAccessible::Description), QString::fromUtf8("Удалить выбранные файлы"));
    QVERIFY(a->state().focusable);
    QVERIFY(a->actionInterface());
    QVERIFY(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    QSignalSpy pressSpy(button_, &TMTranBtn::mouseDown);
    QSignalSpy clickSpy(button_, &TMTranBtn::clicked);
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(pressSpy.count(), 1);
    QCOMPARE(clickSpy.count(), 1);
    button_->setActive(false);
    // The same interface is asked again, so its state must follow the button rather than be fixed
    // at creation.
    QVERIFY(a->state().disabled);
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clickSpy.count(), 1);
}

void PictureButtonTest::pictureDrawnForTheScreen() {
    // The picture is drawn for the button's pixel ratio when it is given, and only again when the
    // button is painted at another ratio (mainform_test runs a whole window at scale factor 2).
    QList<qreal> drawnAt;
    // The function captures a local list by reference, so it must not be called after this test
    // returns; the fixed picture set further down replaces it before then.
    button_->setPicture([&drawnAt](qreal dpr) {
        drawnAt << dpr;
        // Sized in device pixels, then tagged with the ratio: at 2 it is 50 by 52 pixels but still
        // covers 25 by 26 logical ones.
        QPixmap pm(qRound(25 * dpr), qRound(26 * dpr));
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::red);
        return pm;
    });
    QCOMPARE(drawnAt, QList<qreal>{button_->devicePixelRatioF()});
    const QImage shot = button_->grab().toImage();
    // Painting at the same ratio reuses the picture, so the count stays at one.
    QCOMPARE(drawnAt.size(), 1);
    // Centred across the width, in logical pixels: 62 - 25 = 37, 18 on the left.
    const qreal dpr = shot.devicePixelRatio();
    // The picture covers columns 18 to 42 (18 + 25 = 43 is the first one past it), so these checks
    // hit its two edge columns, and 16 falls outside.
    QCOMPARE(shot.pixelColor(qRound(18 * dpr), qRound(20 * dpr)), QColor(Qt::red));
    QCOMPARE(shot.pixelColor(qRound(42 * dpr), qRound(20 * dpr)), QColor(Qt::red));
    QVERIFY(shot.pixelColor(qRound(16 * dpr), qRound(20 * dpr)) != QColor(Qt::red));
    // A fixed picture replaces the drawn one for good.
    QPixmap fixed(25, 26);
    fixed.fill(Qt::blue);
    button_->setPicture(fixed);
    // Painting again would call the old function if the button still held on to it.
    button_->grab();
    QCOMPARE(drawnAt.size(), 1);
    QCOMPARE(button_->picture().toImage().pixelColor(0, 0), QColor(Qt::blue));
}

int main(int argc, char** argv) {
    // Widgets need an application object, so it is built before the test and, being declared
    // first, destroyed after it.
    TApplication app(argc, argv);
    PictureButtonTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "picture_button_test.moc"
