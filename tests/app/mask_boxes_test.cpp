// The eight mask check boxes on the real window: a change is stored at once, the risky boxes warn
// before a mouse press ticks them (any button, before the release, which must not untick them) and
// before a tick by Space or by an accessibility action, while stored choices and unticking never
// warn. A settings file that cannot be read, wholly or in part, is said once at start, and the ticks
// that follow store nothing there. Tab walks the boxes as they stand on the screen. The warning
// keeps its text on one line in the window's typeface and stands in the middle of the screen,
// whatever the screen's size.
#include <algorithm>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QScreen>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/application.h"
#include "app/mainform.h"
#include "app/result_grid.h"
#include "app/risk_warning.h"
#include "support/window_fixture.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {
QCheckBox* Box(TMainform& w, int n) { return w.findChild<QCheckBox*>(QStringLiteral("CheckBox%1").arg(n)); }
}  // namespace

class MaskBoxesTest : public QObject {
    Q_OBJECT
private slots:
    void riskyPressWarnsThenTicks_data();
    void riskyPressWarnsThenTicks();
    void doubleClickOnATickedRiskyBox();
    void userTickOfARiskyBoxWarns_data();
    void userTickOfARiskyBoxWarns();
    void changedWithoutWarning_data();
    void changedWithoutWarning();
    void plainBoxes();
    void storedChoicesComeBackWithoutWarning();
    void settingsFileFaultSaidOnceAtStart_data();
    void settingsFileFaultSaidOnceAtStart();
    void tickWhileAnotherProgramHoldsTheLock();
    void tabOrder();
    void warningOnThisScreen();
    void warningAtScreenSizes_data();
    void warningAtScreenSizes();
};

void MaskBoxesTest::riskyPressWarnsThenTicks_data() {
    QTest::addColumn<int>("box");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left press on CheckBox6") << 6 << QByteArray("_mp") << Qt::LeftButton;
    QTest::newRow("right press on CheckBox7") << 7 << QByteArray("??~") << Qt::RightButton;
    QTest::newRow("middle press on CheckBox8") << 8 << QByteArray("---") << Qt::MiddleButton;
    QTest::newRow("left press on CheckBox4") << 4 << QByteArray("~~*") << Qt::LeftButton;
}

void MaskBoxesTest::riskyPressWarnsThenTicks() {
    QFETCH(int, box);
    QFETCH(QByteArray, value);
    QFETCH(Qt::MouseButton, button);
    WindowFixture f;
    ModalWatcher modals;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    bool tickedDuringWarning = true;
    modals.onModal = [&](QDialog*) { tickedDuringWarning = Box(w, box)->isChecked(); };

    mouse(QTest::MousePress, Box(w, box), button);
    // The warning came on the press, before the release; the box was ticked only after it closed.
    QCOMPARE(modals.seen.size(), 1);
    const SeenModal& warning = modals.seen[0];
    QCOMPARE(warning.title, QStringLiteral("Warning"));
    QCOMPARE(warning.icon, QMessageBox::Warning);
    QCOMPARE(warning.text, Q(RiskWarningText));
    QCOMPARE(warning.text.size(), 133);
    QVERIFY(!warning.text.contains('\n'));
    QVERIFY(warning.text.startsWith(QString::fromUtf8("ВНИМАНИЕ! ")));
    QCOMPARE(warning.buttons, QStringList{"OK"});
    QVERIFY(!tickedDuringWarning);
    QVERIFY(Box(w, box)->isChecked());
    QCOMPARE(StoredMask(value.constData()), std::optional<std::int32_t>(1));

    mouse(QTest::MouseRelease, Box(w, box), button);
    QVERIFY(Box(w, box)->isChecked());
    QVERIFY(w.State().Ticked(box));
    QCOMPARE(StoredMask(value.constData()), std::optional<std::int32_t>(1));
    QCOMPARE(modals.seen.size(), 1);

    // Ticked now, the same box behaves as any box: a left click unticks it without a word.
    mouse(QTest::MouseClick, Box(w, box), Qt::LeftButton);
    QVERIFY(!Box(w, box)->isChecked());
    QCOMPARE(StoredMask(value.constData()), std::optional<std::int32_t>(0));
    QCOMPARE(modals.seen.size(), 1);
}

void MaskBoxesTest::doubleClickOnATickedRiskyBox() {
    WindowFixture f;
    ModalWatcher modals;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.State().SetTicked(7, true);
    // The first click unticks; the second press finds the box unticked and warns.
    QTest::mouseDClick(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, Box(w, 7)->mapTo(&w, Box(w, 7)->rect().center()));
    QCOMPARE(modals.seen.size(), 1);
    QVERIFY(Box(w, 7)->isChecked());
    QCOMPARE(StoredMask("??~"), std::optional<std::int32_t>(1));
}

void MaskBoxesTest::userTickOfARiskyBoxWarns_data() {
    QTest::addColumn<int>("box");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("how");
    QTest::newRow("Space on CheckBox8") << 8 << QByteArray("---") << "space";
    QTest::newRow("Space on CheckBox4, reached by Tab") << 4 << QByteArray("~~*") << "tab";
    QTest::newRow("the accessibility toggle action on CheckBox6") << 6 << QByteArray("_mp") << "toggle";
    QTest::newRow("the accessibility press action on CheckBox7") << 7 << QByteArray("??~") << "press";
}

// Whoever cannot use a mouse gets the same warning: it comes before the box is ticked.
void MaskBoxesTest::userTickOfARiskyBoxWarns() {
    QFETCH(int, box);
    QFETCH(QByteArray, value);
    QFETCH(QString, how);
    WindowFixture f;
    ModalWatcher modals;
    TMainform w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCheckBox* target = Box(w, box);
    bool tickedDuringWarning = true;
    std::optional<std::int32_t> storedDuringWarning = 5;
    modals.onModal = [&](QDialog*) {
        tickedDuringWarning = target->isChecked() || w.State().Ticked(box);
        storedDuringWarning = StoredMask(value.constData());
    };
    if (how == "space") {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Space);
    } else if (how == "tab") {
        Box(w, 2)->setFocus();   // CheckBox4 follows CheckBox2 on the screen
        QTest::keyClick(Box(w, 2), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key_Space);
    } else {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(target);
        QVERIFY(a && a->actionInterface());
        const QString action = how == "toggle" ? QAccessibleActionInterface::toggleAction()
                                               : QAccessibleActionInterface::pressAction();
        a->actionInterface()->doAction(action);
        QTRY_VERIFY(!modals.seen.isEmpty());
    }
    QCOMPARE(modals.seen.size(), 1);
    QCOMPARE(modals.seen[0].title, QStringLiteral("Warning"));
    QCOMPARE(modals.seen[0].text, Q(RiskWarningText));
    QVERIFY(!tickedDuringWarning);
    QCOMPARE(storedDuringWarning, std::optional<std::int32_t>(0));
    QVERIFY(target->isChecked());
    QVERIFY(w.State().Ticked(box));
    QCOMPARE(StoredMask(value.constData()), std::optional<std::int32_t>(1));
    // Unticking by keyboard says nothing.
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Space);
    QVERIFY(!target->isChecked());
    QCOMPARE(StoredMask(value.constData()), std::optional<std::int32_t>(0));
    QCOMPARE(modals.seen.size(), 1);
}

void MaskBoxesTest::changedWithoutWarning_data() {
    QTest::addColumn<int>("box");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("storedTicked");   // the box comes up ticked from the store
    QTest::addColumn<bool>("bySpace");        // Space with the box focused, else a left click
    QTest::newRow("Space on a ticked risky box unticks it without a warning") << 8 << QByteArray("---") << true << true;
    QTest::newRow("a click on a ticked risky box unticks it without a warning")
        << 4 << QByteArray("~~*") << true << false;
    QTest::newRow("Space ticks a plain box without a warning") << 5 << QByteArray("chk") << false << true;
}

void MaskBoxesTest::changedWithoutWarning() {
    QFETCH(int, box);
    QFETCH(QByteArray, value);
    QFETCH(bool, storedTicked);
    QFETCH(bool, bySpace);
    WindowFixture f;
    if (storedTicked) {
        StoreDefaultMasks();
        StoreDword(platform::HKEY_LOCAL_MACHINE, SettingsKey, value.constData(), 1);
    }
    ModalWatcher modals;
    TMainform w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(Box(w, box)->isChecked(), storedTicked);
    if (bySpace) {
        Box(w, box)->setFocus();
        QTest::keyClick(Box(w, box), Qt::Key_Space);
    } else {
        mouse(QTest::MouseClick, Box(w, box), Qt::LeftButton);
    }
    QCOMPARE(Box(w, box)->isChecked(), !storedTicked);
    QCOMPARE(w.State().Ticked(box), !storedTicked);
    QCOMPARE(StoredMask(value.constData()), std::optional<std::int32_t>(storedTicked ? 0 : 1));
    QVERIFY(modals.seen.isEmpty());
}

void MaskBoxesTest::plainBoxes() {
    WindowFixture f;
    ModalWatcher modals;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    mouse(QTest::MouseClick, Box(w, 3), Qt::LeftButton);
    QVERIFY(w.State().Ticked(3));
    QCOMPARE(StoredMask("tmp"), std::optional<std::int32_t>(1));
    // A right press on a box without a warning does nothing at all.
    mouse(QTest::MouseClick, Box(w, 5), Qt::RightButton);
    QVERIFY(!Box(w, 5)->isChecked());
    QCOMPARE(StoredMask("chk"), std::optional<std::int32_t>(0));
    // A box changed by the program shows the change and stores it.
    w.State().SetTicked(5, true);
    QVERIFY(Box(w, 5)->isChecked());
    QCOMPARE(StoredMask("chk"), std::optional<std::int32_t>(1));
    QVERIFY(modals.seen.isEmpty());
}

void MaskBoxesTest::storedChoicesComeBackWithoutWarning() {
    WindowFixture f;
    for (std::string_view name : MaskValueNames()) StoreDword(platform::HKEY_LOCAL_MACHINE, SettingsKey, name, 1);
    StoreDword(platform::HKEY_LOCAL_MACHINE, SettingsKey, "old", 2);   // only exactly 1 ticks
    ModalWatcher modals;
    TMainform w;
    for (int n = 1; n <= 8; ++n) QVERIFY(!Box(w, n)->isChecked());   // nothing is read before the show
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (int n = 1; n <= 8; ++n) QCOMPARE(Box(w, n)->isChecked(), n != 2);
    QCOMPARE(StoredMask("old"), std::optional<std::int32_t>(2));
    QVERIFY(modals.seen.isEmpty());
}

void MaskBoxesTest::settingsFileFaultSaidOnceAtStart_data() {
    QTest::addColumn<QByteArray>("hive");
    QTest::addColumn<QString>("said");      // what the one box says after the file's name; "" no box
    QTest::addColumn<QList<int>>("ticked"); // the boxes ticked at start
    QTest::addColumn<bool>("stored");       // a later tick reaches the file
    std::string values = MaskDwordLines({"bak", "chk"});
    // Lines 1-3: header, blank, key; the eight values are lines 4-11.
    QTest::newRow("no hive at all: nothing read, nothing stored")
        << QByteArray("hello world\n") << QString::fromUtf8("» не читается (первая строка не «WINE REGISTRY Version 2»). "
                                                          "Флажки масок не загружены, и выбор масок не будет сохраняться")
        << QList<int>{} << false;
    QTest::newRow("one bad line: the rest read, nothing stored")
        << QByteArray::fromStdString(SettingsHive(values + "\"zz\"=dword:0123456789\n"))
        << QString::fromUtf8("» повреждён (строка 12: неверное число dword). Остальные строки прочитаны, но выбор масок "
                             "не будет сохраняться")
        << QList<int>{1, 5} << false;
    QTest::newRow("a byte-order mark before the header: read and stored, no box")
        << QByteArray::fromStdString("\xEF\xBB\xBF" + SettingsHive(values)) << QString() << QList<int>{1, 5} << true;
}

void MaskBoxesTest::settingsFileFaultSaidOnceAtStart() {
    QFETCH(QByteArray, hive);
    QFETCH(QString, said);
    QFETCH(QList<int>, ticked);
    QFETCH(bool, stored);
    WindowFixture f;
    platform::TakeHiveProblems();   // what earlier tests left
    f.tree.touch("prefix/system.reg", hive.toStdString());
    const auto before = f.tree.snapshot();
    ModalWatcher modals;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (said.isEmpty()) {
        QVERIFY(modals.seen.isEmpty());
    } else {
        QCOMPARE(modals.seen.size(), 1);
        QCOMPARE(modals.seen[0].title, QStringLiteral("Kelvane"));
        QCOMPARE(modals.seen[0].icon, QMessageBox::Critical);
        QCOMPARE(modals.seen[0].text,
                 QString::fromUtf8("Файл настроек «") + Q(f.tree.systemHive()) + said + QString::fromUtf8(", пока файл не исправлен."));
    }
    for (int n = 1; n <= 8; ++n) QCOMPARE(Box(w, n)->isChecked(), ticked.contains(n));

    // Ticks after the start say nothing more; a file that could not be read is left as it was.
    mouse(QTest::MouseClick, Box(w, 3), Qt::LeftButton);
    mouse(QTest::MouseClick, Box(w, 1), Qt::LeftButton);
    QVERIFY(w.State().Ticked(3));
    QCOMPARE(Box(w, 1)->isChecked(), !ticked.contains(1));
    QCOMPARE(modals.seen.size(), said.isEmpty() ? 0 : 1);
    if (stored) {
        QCOMPARE(StoredMask("tmp"), std::optional<std::int32_t>(1));
        QCOMPARE(StoredMask("bak"), std::optional<std::int32_t>(0));
    } else {
        QVERIFY(f.tree.snapshot() == before);
        QCOMPARE(ReadFile(f.tree.systemHive()), hive.toStdString());
    }
}

// Another program holds the settings file's lock for good: a tick waits a moment, then says that
// it could not be stored, as any failed write does; the window goes on answering.
void MaskBoxesTest::tickWhileAnotherProgramHoldsTheLock() {
    WindowFixture f;
    StoreDefaultMasks();
    const std::string before = ReadFile(f.tree.systemHive());
    const int holder = ::open((f.tree.systemHive() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX), 0);
    ModalWatcher modals;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    mouse(QTest::MouseClick, Box(w, 3), Qt::LeftButton);
    QCOMPARE(modals.seen.size(), 1);
    QCOMPARE(modals.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(modals.seen[0].text, QStringLiteral("Failed to set data for 'tmp'"));
    QCOMPARE(ReadFile(f.tree.systemHive()), before);
    // The lock free again, the next tick is stored.
    ::close(holder);
    mouse(QTest::MouseClick, Box(w, 5), Qt::LeftButton);
    QCOMPARE(StoredMask("chk"), std::optional<std::int32_t>(1));
    QCOMPARE(modals.seen.size(), 1);
}

void MaskBoxesTest::tabOrder() {
    WindowFixture f;
    TMainform w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QWidget* first = w.findChild<QComboBox*>("dcb1");
    first->setFocus();
    QStringList order{first->objectName()};
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    // As on the screen: the boxes down the left column, then down the right one, after them the
    // list, then the toolbar from the left and back to the drive box.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order, (QStringList{"dcb1", "CheckBox1", "CheckBox3", "CheckBox2", "CheckBox4", "CheckBox6", "CheckBox5",
                                 "CheckBox7", "CheckBox8", "StringGrid1", "MTranBtn1", "MTranBtn4", "MTranBtn2",
                                 "MTranBtn3", "MTranBtn5", "dcb1"}));
    // Shift+Tab walks back the same way.
    QStringList back{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 15; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        back << QApplication::focusWidget()->objectName();
    }
    std::reverse(back.begin(), back.end());
    QCOMPARE(back, order);
}

// Run alone on the offscreen screen of the run (800 x 800 unless configured), and again by
// warningAtScreenSizes under other screens; KELVANE_TEST_SCREEN ("WxH") names the screen expected.
void MaskBoxesTest::warningOnThisScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const QByteArray expected = qgetenv("KELVANE_TEST_SCREEN");
    if (!expected.isEmpty())
        QCOMPARE(QStringLiteral("%1x%2").arg(screen->geometry().width()).arg(screen->geometry().height()),
                 QString::fromLatin1(expected));
    WindowFixture f;
    ModalWatcher modals;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QRect box, label, labelInBox;
    int lineHeight = 0, textWidth = 0;
    QString family, windowFamily = QFontInfo(w.font()).family();
    modals.onModal = [&](QDialog* dialog) {
        // Whatever the message box does when it lays itself out has been done by now.
        QCoreApplication::processEvents();
        const auto* text = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!text) return;
        box = dialog->frameGeometry();
        label = text->geometry();
        labelInBox = QRect(text->mapTo(dialog, QPoint(0, 0)), text->size());
        lineHeight = text->fontMetrics().height();
        textWidth = text->fontMetrics().horizontalAdvance(text->text());
        family = QFontInfo(text->font()).family();
    };
    mouse(QTest::MousePress, w.findChild<QCheckBox*>("CheckBox6"), Qt::LeftButton);
    QCOMPARE(modals.seen.size(), 1);
    QVERIFY(!box.isEmpty());
    // One line on every desktop screen (a screen narrower than the line gets it wrapped): the label
    // is one line high and wide enough for the whole text, inside the box.
    if (screen->geometry().width() >= 1024) {
        QVERIFY2(label.height() >= lineHeight && label.height() < 2 * lineHeight,
                 qPrintable(QStringLiteral("label %1 high, a line %2").arg(label.height()).arg(lineHeight)));
        QVERIFY2(label.width() >= textWidth, qPrintable(QStringLiteral("%1 < %2").arg(label.width()).arg(textWidth)));
    }
    QVERIFY(QRect(QPoint(0, 0), box.size()).contains(labelInBox));
    // In the middle of the screen, within a pixel.
    const QPoint off = box.center() - screen->geometry().center();
    QVERIFY2(qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1,
             qPrintable(QStringLiteral("box %1,%2 %3x%4 on a screen of %5x%6")
                            .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
                            .arg(screen->geometry().width()).arg(screen->geometry().height())));
    QVERIFY(screen->geometry().contains(box));
    // In the window's typeface.
    QCOMPARE(family, windowFamily);
    mouse(QTest::MouseRelease, w.findChild<QCheckBox*>("CheckBox6"), Qt::LeftButton);
}

void MaskBoxesTest::warningAtScreenSizes_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("1280 x 1024") << 1280 << 1024;
    QTest::newRow("1920 x 1080") << 1920 << 1080;
    QTest::newRow("1024 x 768") << 1024 << 768;
}

void MaskBoxesTest::warningAtScreenSizes() {
    QFETCH(int, width);
    QFETCH(int, height);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QCOMPARE(RunTestInChild("warningOnThisScreen",
                            {OffscreenWithScreen(folder, width, height),
                             QStringLiteral("KELVANE_TEST_SCREEN=%1x%2").arg(width).arg(height)}),
             0);
}

int main(int argc, char** argv) {
    Q_INIT_RESOURCE(kelvane);
    TApplication app(argc, argv);
    MaskBoxesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mask_boxes_test.moc"
