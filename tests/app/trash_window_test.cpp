// The window's way back: the Файл menu's checkable "Удалять в корзину", kept with the masks (off
// in an older settings file), a deletion that moves the files to the trash with the same five-row
// report and a status that says what the trash holds, and "Отменить удаление", which puts them back.
#include <QtTest>

#include <QAction>
#include <QLabel>
#include <QMenu>

#include <unistd.h>

#include "app/mainform.h"
#include "commands/window_state.h"
#include "platform/registry.h"
#include "settings/mask_settings.h"
#include "support/rows.h"
#include "support/window_fixture.h"

using namespace kelvane;
using namespace kelvane::test;

class TrashWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void choiceKeptWithTheMasks();
    void deletionToTheTrashAndBack();
};

void TrashWindowTest::init() {
    // The trash and the records in the tests' tree, on the file system of the drive.
    static PrefixTree data;
    data.mkdir("data");
    setEnv("XDG_DATA_HOME", data.path("data").c_str());
    setEnv("XDG_STATE_HOME", data.path("state").c_str());
}

void TrashWindowTest::choiceKeptWithTheMasks() {
    WindowFixture f;
    StoreDefaultMasks();   // a settings file of before: no "trash" value
    {
        TMainform w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QAction* item = w.findChild<QAction*>("TrashMode");
        QVERIFY(item && item->isCheckable());
        QCOMPARE(item->text(), QString::fromUtf8("Удалять в &корзину"));
        QVERIFY(!item->isChecked());
        QVERIFY(!w.State().trashMode);
        QCOMPARE(StoredMask("trash"), std::nullopt);   // nothing written by showing it
        item->trigger();
        QVERIFY(w.State().trashMode);
        QCOMPARE(StoredMask("trash"), std::optional<std::int32_t>(1));
    }
    TMainform again;
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QVERIFY(again.findChild<QAction*>("TrashMode")->isChecked());
    QVERIFY(again.State().trashMode);
}

void TrashWindowTest::deletionToTheTrashAndBack() {
    WindowFixture f;
    StoreDefaultMasks();
    StoreDword(platform::HKEY_LOCAL_MACHINE, SettingsKey, "trash", 1);
    f.tree.touch("c/a.tmp", std::string(3000, 'a'));
    f.tree.touch("c/b.tmp", "b");
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.State().SetTicked(3, true);
    w.findChild<QAction*>("N6")->trigger();
    w.State().WaitForCommand();
    w.findChild<QAction*>("N8")->trigger();
    w.State().WaitForCommand();
    // The report as always; the files in the trash, and the status says how much it holds.
    QString shown;
    for (const std::string& row : rowsOf(w.State().results)) shown += Q(row) + "|";
    QVERIFY2(rowsOf(w.State().results) == reportRows(2, 2, 0), qPrintable(shown));
    QVERIFY(!f.tree.exists("c/a.tmp") && !f.tree.exists("c/b.tmp"));
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("в корзине 8 КБ"));
    // The menu offers the undo, which puts both back.
    QMenu* file = w.findChild<QMenu*>("N1");
    QAction* undo = w.findChild<QAction*>("UndoDeletion");
    QCOMPARE(undo->text(), QString::fromUtf8("&Отменить удаление"));
    QMetaObject::invokeMethod(file, "aboutToShow");
    QVERIFY(undo->isEnabled());
    undo->trigger();
    QVERIFY(f.tree.exists("c/a.tmp") && f.tree.exists("c/b.tmp"));
    QCOMPARE(f.tree.read("c/a.tmp"), std::string(3000, 'a'));
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("возвращено: 2"));
    QMetaObject::invokeMethod(file, "aboutToShow");
    QVERIFY(!undo->isEnabled());
}

QTEST_MAIN(TrashWindowTest)
#include "trash_window_test.moc"
