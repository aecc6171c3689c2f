// The about box on real widgets: link highlighting, a fresh box for every showing, the ways it
// closes, the close button's face, the two links handed to the desktop's opener, and the same by
// keyboard: Tab walks the links and Выход, Return opens a link or closes the box.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/about_box.h"
#include "support/recording_opener.h"

using namespace kelvane;

namespace {

// The colour of a link at rest, and below it the colour of the link last pointed at.
const QColor kTeal(0, 128, 128);
const QColor kLime(0, 255, 0);

// The search goes through all descendants, so a control inside a panel is found from the box. The
// result is null when no child has both the name and the type.
template <typename T = QWidget>
T* part(const QWidget& box, const char* name)
{
    return box.findChild<T*>(QLatin1String(name));
}

// The pointer passing over a control, with no button held or dragging with the left one.
void moveOver(QWidget* target, QPoint local, Qt::MouseButtons held = Qt::NoButton)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(target->mapToGlobal(local)), Qt::NoButton, held,
                     Qt::NoModifier);
    // Sending through the application keeps Qt's own rules: a move without buttons is withheld
    // from a widget without mouse tracking, and an ignored move climbs to the parent. Delivery is
    // immediate, so colours can be compared right after.
    QApplication::sendEvent(target, &move);
}

void moveOver(const QWidget& box, const char* name, QPoint local, Qt::MouseButtons held = Qt::NoButton)
{
    // findChild looks only at descendants, so the box's own name has to be matched separately.
    QWidget* target = box.objectName() == QLatin1String(name) ? const_cast<QWidget*>(&box) : part(box, name);
    // A failure here leaves only this helper, before the null pointer is used; the test is marked
    // failed but its body goes on.
    QVERIFY2(target, name);
    moveOver(target, local, held);
}

QColor textColor(const QWidget& box, const char* label)
{
    // Taken from the palette, so nothing has to be painted first. The name must belong to a QLabel
    // in the box, as in the two cursor checks below.
    return part<QLabel>(box, label)->palette().color(QPalette::WindowText);
}

// The hand pointer, or the default one (nothing set: the label shows its parent's pointer).
bool handCursor(const QWidget& box, const char* label)
{
    const QLabel* l = part<QLabel>(box, label);
    // cursor() alone would also report a shape inherited from the parent, so the label must have
    // set its own.
    return l->testAttribute(Qt::WA_SetCursor) && l->cursor().shape() == Qt::PointingHandCursor;
}

bool defaultCursor(const QWidget& box, const char* label)
{
    // A label that was lit must unset its cursor to pass; setting an arrow explicitly would not
    // count.
    return !part<QLabel>(box, label)->testAttribute(Qt::WA_SetCursor);
}

void showActive(QDialog& box)
{
    // Activation is asynchronous, and focus is settled only in an active window, so the tests wait
    // for it here.
    box.show();
    box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&box));
}

}  // namespace

// Each test builds its own box, and a slot ending in _data supplies the rows for the slot it is
// named after. Most tests show the box and drive it directly. closing and byKeyboard need the
// result of exec(), which blocks, so they drive the box from a timer that fires inside its event
// loop.
class AboutBoxTest : public QObject {
    Q_OBJECT

private slots:
    void layout();
    void highlighting_data();
    void highlighting();
    void secondShowingStartsFresh();
    void closing_data();
    void closing();
    void linksOpenTheirAddresses_data();
    void linksOpenTheirAddresses();
    void closeButtonShowsAtRest();
    void byKeyboard_data();
    void byKeyboard();
};

void AboutBoxTest::layout()
{
    // The box is not shown in this test, so sizes, texts and fonts must be settled by the
    // constructor.
    Taboutbox box;
    QCOMPARE(box.objectName(), QStringLiteral("aboutbox"));
    QCOMPARE(box.windowTitle(), QStringLiteral("О программе Kelvane"));
    QCOMPARE(box.size(), QSize(451, 262));
    QCOMPARE(part<QLabel>(box, "Label1")->text(), QStringLiteral("quorvel.example/"));
    QCOMPARE(part<QLabel>(box, "Label2")->text(), QStringLiteral("info@quorvel.example"));
    QCOMPARE(part<QLabel>(box, "Label3")->text(), QStringLiteral("Kelvane 1.12"));
    QCOMPARE(part<QPushButton>(box, "Office97Button1")->text(), QStringLiteral("     Выход     "));
    QCOMPARE(part<QLabel>(box, "Image1")->pixmap().size(), QSize(210, 161));
    // The link texts fit their boxes in the font they are drawn with.
    for (const char* name : {"Label1", "Label2", "Label3"}) {
        const QLabel* l = part<QLabel>(box, name);
        QVERIFY2(QFontMetrics(l->font()).horizontalAdvance(l->text()) <= l->width(), name);
    }
    // The description keeps its seven lines: none is long enough to wrap.
    const auto* memo = part<QPlainTextEdit>(box, "Memo1");
    QVERIFY(memo->isReadOnly());
    // The viewport is the part under the pointer, and a text widget would normally show the I-beam
    // there.
    QCOMPARE(memo->viewport()->cursor().shape(), Qt::ArrowCursor);
    const QStringList lines = memo->toPlainText().split(QLatin1Char('\n'));
    // split keeps empty parts, so the blank line at index 4 is one of the seven.
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines.at(2), QStringLiteral("копий. Работает в средах Windows 9x/ME"));
    QVERIFY(lines.at(4).isEmpty());
    // The document margin is taken off on both sides: a width of 200 with a margin of 4 would
    // leave 192.
    const int room = memo->width() - 2 * int(memo->document()->documentMargin());
    for (const QString& line : lines)
        QVERIFY2(QFontMetrics(memo->font()).horizontalAdvance(line) < room, qPrintable(line));
}

void AboutBoxTest::highlighting_data()
{
    // Moves in order, by control name; "dragged:" moves with the left button held, the only way
    // controls without mouse tracking see moves (and pass them up to their parents).
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<QColor>("label1");
    QTest::addColumn<QColor>("label2");
    QTest::addColumn<QString>("hand");   // the label showing the hand pointer, or "" for none

    QTest::newRow("onto the home-page link: it turns lime with the hand")
        << QStringList{"Label1"} << kLime << kTeal << "Label1";
    // The path sends only moves and no leave events, so the move over the mail link must itself
    // bring the home-page link back to teal.
    QTest::newRow("home-page link straight onto the mail link: mail lime, home teal")
        << QStringList{"Label1", "Label2"} << kTeal << kLime << "Label2";
    QTest::newRow("mail link back onto the home-page link")
        << QStringList{"Label2", "Label1"} << kLime << kTeal << "Label1";
    QTest::newRow("leaving by the left panel's own surface: both teal")
        << QStringList{"Label1", "Panel1"} << kTeal << kTeal << "";
    QTest::newRow("leaving onto the logo: both teal") << QStringList{"Label2", "Image1"} << kTeal << kTeal << "";
    QTest::newRow("leaving onto the right panel: both teal")
        << QStringList{"Label1", "Label2", "Panel2"} << kTeal << kTeal << "";
    QTest::newRow("leaving onto the box's own surface: both teal")
        << QStringList{"Label2", "aboutbox"} << kTeal << kTeal << "";
    // Without tracking the label gets no buttonless move at all, so the last link stays lit
    // although the pointer has left it.
    QTest::newRow("the version label reports no moves: the link stays lime")
        << QStringList{"Label1", "Label3"} << kLime << kTeal << "Label1";
    // With the button held the move does reach the label and can climb to its parents, and the
    // link must still stay lit.
    QTest::newRow("dragging over the version label: the link stays lime")
        << QStringList{"Label1", "dragged:Label3"} << kLime << kTeal << "Label1";
    QTest::newRow("dragging over the description: the link stays lime")
        << QStringList{"Label2", "dragged:Memo1"} << kTeal << kLime << "Label2";
    QTest::newRow("dragging over the button: the link stays lime")
        << QStringList{"Label2", "dragged:Office97Button1"} << kTeal << kLime << "Label2";
    QTest::newRow("dragging over the rule: the link stays lime")
        << QStringList{"Label1", "dragged:Bevel1"} << kLime << kTeal << "Label1";
    // Unlike the drags above, this one lands on the panel itself, and the result is the same as
    // for a move without a button.
    QTest::newRow("dragging over the right panel's own surface: both teal")
        << QStringList{"Label1", "dragged:Panel2"} << kTeal << kTeal << "";
}

void AboutBoxTest::highlighting()
{
    QFETCH(QStringList, path);
    QFETCH(QColor, label1);
    QFETCH(QColor, label2);
    QFETCH(QString, hand);

    // Points on each control's own surface, clear of its children.
    const QHash<QString, QPoint> points{
        {"Label1", {5, 5}},  {"Label2", {5, 5}},  {"Image1", {100, 80}},        {"Panel1", {6, 180}},
        {"Panel2", {5, 100}}, {"aboutbox", {210, 100}}, {"Label3", {10, 5}}, {"Office97Button1", {50, 16}},
        {"Bevel1", {100, 1}}, {"Memo1", {50, 50}},
    };
    Taboutbox box;
    showActive(box);
    for (QString name : path) {
        const bool dragged = name.startsWith(QLatin1String("dragged:"));
        if (dragged)
            name = name.mid(8);
        // Kept in a variable of its own because the constData() pointers below are valid only
        // while it lives.
        const QByteArray n = name.toLatin1();
        // value() would quietly give (0, 0) for a name missing from the table.
        QVERIFY2(points.contains(name), n.constData());
        QWidget* target = name == QLatin1String("aboutbox") ? &box : part(box, n.constData());
        QVERIFY2(target, n.constData());
        // The description's text area is the part of it that sees the pointer.
        if (auto* memo = qobject_cast<QPlainTextEdit*>(target))
            target = memo->viewport();
        moveOver(target, points.value(name), dragged ? Qt::LeftButton : Qt::NoButton);
    }
    // Only the state after the whole path is compared; the steps on the way are not.
    QCOMPARE(textColor(box, "Label1"), label1);
    QCOMPARE(textColor(box, "Label2"), label2);
    if (hand.isEmpty()) {
        QVERIFY(defaultCursor(box, "Label1"));
        QVERIFY(defaultCursor(box, "Label2"));
    } else {
        QVERIFY(handCursor(box, hand.toLatin1().constData()));
    }
}

void AboutBoxTest::secondShowingStartsFresh()
{
    {
        // The inner scope destroys this box before the second is built. It closes while its mail
        // link is lit, so a highlight kept anywhere outside the object would show up in the second
        // one.
        Taboutbox first;
        showActive(first);
        moveOver(first, "Label2", {5, 5});
        QCOMPARE(textColor(first, "Label2"), kLime);
        // Moves the focus off the left panel, so that the last check below would notice a
        // remembered focus.
        part(first, "Office97Button1")->setFocus();
        QTest::mouseClick(part(first, "Office97Button1"), Qt::LeftButton);
        QVERIFY(!first.isVisible());
    }
    Taboutbox second;
    showActive(second);
    QCOMPARE(textColor(second, "Label1"), kTeal);
    QCOMPARE(textColor(second, "Label2"), kTeal);
    QVERIFY(defaultCursor(second, "Label1"));
    QVERIFY(defaultCursor(second, "Label2"));
    QCOMPARE(QApplication::focusWidget(), part(second, "Panel1"));
}

void AboutBoxTest::closing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("closedByIt");

    QTest::newRow("click on Выход: result 1") << "click" << 1 << true;
    QTest::newRow("Return with Выход focused: result 1") << "return" << 1 << true;
    QTest::newRow("keypad Enter with Выход focused: result 1") << "enter" << 1 << true;
    QTest::newRow("close box: closed, rejected") << "close" << int(QDialog::Rejected) << true;
    // The clean-up close() in the test also yields Rejected, so the result alone cannot tell this
    // row from the one before; closedByIt does.
    QTest::newRow("Return with the left panel focused: stays open") << "returnOnPanel" << int(QDialog::Rejected)
                                                                    << false;
}

void AboutBoxTest::closing()
{
    QFETCH(QString, how);
    QFETCH(int, result);
    QFETCH(bool, closedByIt);

    Taboutbox box;
    auto* button = part<QPushButton>(box, "Office97Button1");
    bool stillOpen = false;
    bool panelHadFocus = false;
    // The zero timer fires once exec() runs its event loop. What happens is stored in variables
    // and verified after exec() returns, because a failing QVERIFY in here would leave only the
    // lambda and the box would stay open.
    QTimer::singleShot(0, &box, [&] {
        box.activateWindow();
        // Without activation the box is closed so that exec() returns; panelHadFocus is then still
        // false and fails the test.
        if (!QTest::qWaitForWindowActive(&box))
            return box.close(), void();
        // Read before any input, as this is where the focus starts.
        panelHadFocus = QApplication::focusWidget() == part(box, "Panel1");
        if (how == QLatin1String("click")) {
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (how == QLatin1String("return")) {
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Return);
        } else if (how == QLatin1String("enter")) {
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
        } else if (how == QLatin1String("close")) {
            box.close();
        } else {
            // Sent to the panel itself: a dialog can let Return press its default button from
            // elsewhere, and here none may answer.
            QTest::keyClick(part(box, "Panel1"), Qt::Key_Return);
        }
        // Has to be read before the clean-up close(), which would hide the difference between the
        // rows.
        stillOpen = box.isVisible();
        if (stillOpen)
            box.close();
    });
    QCOMPARE(box.exec(), result);
    QVERIFY(panelHadFocus);
    QCOMPARE(!stillOpen, closedByIt);
    QVERIFY(!box.isVisible());
}

void AboutBoxTest::linksOpenTheirAddresses_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("home-page link") << "Label1" << QByteArray("https://quorvel.example/");
    QTest::newRow("mail link") << "Label2" << QByteArray("mailto:info@quorvel.example");
}

void AboutBoxTest::linksOpenTheirAddresses()
{
    QFETCH(QString, label);
    QFETCH(QByteArray, address);

    // Set up before the click, so that it is in place when the address is handed over.
    test::RecordingOpener opener;
    Taboutbox box;
    showActive(box);
    QTest::mouseClick(part(box, label.toLatin1().constData()), Qt::LeftButton);
    // Opening a link must leave the box open.
    QVERIFY(box.isVisible());
    // The start is waited for with events running, not expected by the time the click returns.
    QTRY_VERIFY_WITH_TIMEOUT(opener.started(), 30000);
    // Exactly one argument, the whole address.
    QCOMPARE(opener.arguments(), QList<QByteArray>{address});
    // Released only after the arguments are checked; the wait that follows keeps the test from
    // ending while the opening is still under way.
    opener.release();
    QTRY_VERIFY_WITH_TIMEOUT(opener.done(), 30000);
}

void AboutBoxTest::closeButtonShowsAtRest()
{
    // On the black box the black button needs an outline before the pointer comes: silver at the
    // top and left, grey at the bottom and right, one pixel, around the black face.
    Taboutbox box;
    showActive(box);
    auto* button = part<QPushButton>(box, "Office97Button1");
    // With the pointer over the button the grab could show its hover look instead.
    QVERIFY(!button->underMouse());
    const QImage face = button->grab().toImage();
    // Indexes of the last column and row: a face 100 pixels wide ends at 99. The outline is probed
    // at the middle of each side, away from the corners where two colours meet.
    const int w = face.width() - 1, h = face.height() - 1;
    const QColor silver(192, 192, 192), grey(128, 128, 128);
    QCOMPARE(face.pixelColor(0, h / 2), silver);
    QCOMPARE(face.pixelColor(w / 2, 0), silver);
    QCOMPARE(face.pixelColor(w, h / 2), grey);
    QCOMPARE(face.pixelColor(w / 2, h), grey);
    // Four pixels in from both edges lies past the one-pixel outline.
    QCOMPARE(face.pixelColor(4, 4), QColor(Qt::black));
    // The caption stays silver on black.
    QCOMPARE(button->palette().color(QPalette::Button), QColor(Qt::black));
    QCOMPARE(button->palette().color(QPalette::ButtonText), silver);
}

void AboutBoxTest::byKeyboard_data()
{
    QTest::addColumn<int>("tabs");           // Tab presses from the left panel, which has the focus first
    QTest::addColumn<QString>("focused");    // where they lead
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("opened");  // the address handed to the opener, or none
    QTest::addColumn<int>("result");         // -1: the box stays open
    // A result of -1 cannot be mistaken for a dialog code, since the codes used here are 0 and 1.
    QTest::newRow("Tab: the home-page link, Return opens it") << 1 << "Label1" << int(Qt::Key_Return)
                                                              << QByteArray("https://quorvel.example/") << -1;
    QTest::newRow("Tab twice: the mail link, Space opens it") << 2 << "Label2" << int(Qt::Key_Space)
                                                             << QByteArray("mailto:info@quorvel.example") << -1;
    QTest::newRow("Tab three times: Выход, Return closes with 1") << 3 << "Office97Button1" << int(Qt::Key_Return)
                                                                  << QByteArray() << 1;
    // The left panel starts with the focus but is no stop in the round: the fourth Tab goes from
    // the button straight to the home-page link.
    QTest::newRow("Tab four times: round to the home-page link; Escape closes")
        << 4 << "Label1" << int(Qt::Key_Escape) << QByteArray() << int(QDialog::Rejected);
}

void AboutBoxTest::byKeyboard()
{
    QFETCH(int, tabs);
    QFETCH(QString, focused);
    QFETCH(int, key);
    QFETCH(QByteArray, opened);
    QFETCH(int, result);

    test::RecordingOpener opener;
    Taboutbox box;
    QString reached;
    bool stillOpen = false;
    bool focusFrame = false;
    QTimer::singleShot(0, &box, [&] {
        box.activateWindow();
        if (!QTest::qWaitForWindowActive(&box))
            return box.close(), void();
        // Each Tab goes to whichever widget the one before it reached.
        for (int i = 0; i < tabs; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        reached = now ? now->objectName() : QString();
        // A focused link shows that it has the focus.
        if (auto* link = qobject_cast<QLabel*>(now)) {
            // The same link is drawn with and without focus, and the two images must differ.
            const QImage withFocus = link->grab().toImage();
            link->clearFocus();
            focusFrame = link->grab().toImage() != withFocus;
            // The key below goes to the focused widget, so the focus has to be given back first.
            link->setFocus(Qt::TabFocusReason);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        stillOpen = box.isVisible();
        if (stillOpen)
            box.close();
    });
    // When the box stayed open, this code comes from the clean-up close() and is not compared.
    const int code = box.exec();
    QCOMPARE(reached, focused);
    if (focused.startsWith("Label"))
        QVERIFY(focusFrame);
    if (result < 0) {
        QVERIFY(stillOpen);
    } else {
        QVERIFY(!stillOpen);
        QCOMPARE(code, result);
    }
    if (!opened.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(opener.started(), 30000);
        QCOMPARE(opener.arguments(), QList<QByteArray>{opened});
        opener.release();
        QTRY_VERIFY_WITH_TIMEOUT(opener.done(), 30000);
    } else {
        // Checked once the box has closed, without waiting: neither leaving by the button nor
        // Escape may have started the opener.
        QVERIFY(!opener.started());
    }
}

// Supplies main() with a QApplication. The moc file is included because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_MAIN(AboutBoxTest)
#include "about_box_test.moc"
