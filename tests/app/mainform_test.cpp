// The main window: start-up, the drive box, the command bindings of buttons, menu and F1, the
// delete-button indicator, the error box, and how the program ends.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QtTest>
#include <unistd.h>

#include "app/about_box.h"
#include "app/application.h"
#include "app/links.h"
#include "app/mainform.h"
#include "app/picture_button.h"
#include "window_fixture.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

QString LabelText(TMainform& w, const char* name) { return w.findChild<QLabel*>(name)->text(); }
TMTranBtn* Button(TMainform& w, const char* name) { return w.findChild<TMTranBtn*>(name); }

// Puts a recording xdg-open first on PATH; record() gives the arguments it got, one a line.
struct RecordingOpener {
    TempTree bin;
    QByteArray oldPath = qgetenv("PATH");
    RecordingOpener() {
        bin.touch("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/record.tmp\"\nmv \"$(dirname \"$0\")/record.tmp\" \"$(dirname \"$0\")/record\"\n", 0755);
        qputenv("PATH", QByteArray::fromStdString(bin.root()) + ":" + oldPath);
    }
    ~RecordingOpener() { qputenv("PATH", oldPath); }
    bool recorded() const { return bin.exists("record"); }
    QString record() const { return QString::fromStdString(bin.read("record")); }
};

}  // namespace

class MainformTest : public QObject {
    Q_OBJECT
private slots:
    void startUpState();
    void driveBox_data();
    void driveBox();
    void choosingADrive();
    void searchButtonPress();
    void commandBindings_data();
    void commandBindings();
    void deleteIndicator();
    void openers_data();
    void openers();
    void aboutCommand();
    void errorBoxText_data();
    void errorBoxText();
    void exceptionFromAHandlerShowsOneErrorBox();
    void settingsErrorAtShowComesBeforeTheWindow();
    void closingEndsTheProgram_data();
    void closingEndsTheProgram();
};

void MainformTest::startUpState() {
    WindowFixture f;
    ModalWatcher modals;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.windowTitle(), QStringLiteral("Kelvane"));
    QCOMPARE(w.windowHandle()->title(), QStringLiteral("Kelvane"));
    QCOMPARE(w.focusWidget() ? w.focusWidget()->objectName() : QString(), QStringLiteral("dcb1"));
    QCOMPARE(w.centralWidget()->size(), QSize(615, 301));
    QCOMPARE(w.size(), QSize(615, 301 + w.menuBar()->height()));
    QCOMPARE(LabelText(w, "Label1"), QStringLiteral("0"));
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("стоп"));
    // The labels keep their right edges whatever their texts.
    QCOMPARE(w.findChild<QLabel*>("Label3")->geometry().right() + 1, 572 + 32);
    QCOMPARE(w.findChild<QLabel*>("Label1")->geometry().right() + 1, 573 + 32);
    QVERIFY(Button(w, "MTranBtn1")->isActive());
    QCOMPARE(Button(w, "MTranBtn1")->captionColor(), QColor(0, 0, 0));
    QVERIFY(Button(w, "MTranBtn4")->isActive());
    QCOMPARE(Button(w, "MTranBtn4")->captionColor(), w.palette().color(QPalette::WindowText));
    QCOMPARE(w.State().SearchRoot, std::string("C:\\"));
    QVERIFY(w.State().ExeDir.ends_with('\\'));
    QCOMPARE(w.State().results.RowCount(), 1);
    for (int n = 1; n <= 8; ++n) QVERIFY(!w.findChild<QCheckBox*>(QStringLiteral("CheckBox%1").arg(n))->isChecked());
    // FormCreate made the settings key with its defaults.
    QCOMPARE(StoredMask("bak"), std::optional<std::int32_t>(0));
    QCOMPARE(StoredMask("---"), std::optional<std::int32_t>(0));
    QVERIFY(modals.seen.isEmpty());
}

void MainformTest::driveBox_data() {
    QTest::addColumn<QString>("driveList");         // %1 is the fixture's root
    QTest::addColumn<QString>("currentFolder");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("searchRoot");
    const QString driveList = "X=%1/x:network::\\\\server\\share;D=%1/d:fixed:data;C=%1/c:fixed:System;A=%1/a:removable;"
                         "E=%1/e:removable:STICK;F=%1/f:cdrom";
    const QStringList entries = {"A:", "C: [SYSTEM]", "D: [DATA]", "E:", "F: []", "X: \\\\SERVER\\SHARE"};
    QTest::newRow("letter order, texts by type, the current folder's drive selected")
        << driveList << "d/sub" << entries << "D: [DATA]" << "D:\\";
    QTest::newRow("a current folder on no drive selects nothing: SearchRoot is :\\ alone")
        << driveList << "elsewhere" << entries << "" << ":\\";
    QTest::newRow("network path given with slashes")
        << "C=%1/c;X=%1/x:network:LBL://server/share" << "c" << QStringList{"C: []", "X: //SERVER/SHARE"} << "C: []"
        << "C:\\";
}

void MainformTest::driveBox() {
    QFETCH(QString, driveList);
    QFETCH(QString, currentFolder);
    QFETCH(QStringList, entries);
    QFETCH(QString, selected);
    QFETCH(QString, searchRoot);
    WindowFixture f;
    for (const char* d : {"a", "d/sub", "e", "f", "x", "elsewhere"}) f.tree.mkdir(d);
    useDrives(driveList.arg(QString::fromStdString(f.tree.root())).toStdString());
    QVERIFY(QDir::setCurrent(QString::fromStdString(f.tree.path(currentFolder.toStdString()))));
    TMainform w;
    auto* box = w.findChild<QComboBox*>("dcb1");
    QStringList shown;
    for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
    QCOMPARE(shown, entries);
    for (int i = 0; i < box->count(); ++i) QVERIFY(!box->itemIcon(i).isNull());
    QCOMPARE(box->currentText(), selected);
    QCOMPARE(QString::fromStdString(w.State().SearchRoot), searchRoot);
}

void MainformTest::choosingADrive() {
    WindowFixture f;
    f.tree.mkdir("d");
    useDrives("C=" + f.tree.path("c") + ";D=" + f.tree.path("d") + ":removable");
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* box = w.findChild<QComboBox*>("dcb1");
    QCOMPARE(w.State().SearchRoot, std::string("C:\\"));
    w.State().results.AppendPath("C:\\a.tmp");
    w.State().SetLabel1("1");
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down);   // the user picks the next drive
    QCOMPARE(box->currentText(), QStringLiteral("D:"));
    QCOMPARE(w.State().SearchRoot, std::string("D:\\"));
    // Nothing else changes.
    QCOMPARE(w.State().results.RowText(0), std::string("C:\\a.tmp"));
    QCOMPARE(LabelText(w, "Label1"), QStringLiteral("1"));
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("стоп"));
    // Choosing the selected drive again changes nothing, even a SearchRoot changed meanwhile.
    w.State().SearchRoot = "Q:\\";
    box->setCurrentIndex(box->currentIndex());
    QCOMPARE(w.State().SearchRoot, std::string("Q:\\"));
    box->setCurrentIndex(-1);
    QCOMPARE(w.State().SearchRoot, std::string(":\\"));
}

void MainformTest::searchButtonPress() {
    WindowFixture f;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.State().SetLabel1("7");
    TMTranBtn* search = Button(w, "MTranBtn1");
    mouse(QTest::MousePress, search, Qt::LeftButton);
    // Shown on the press, before the release starts the search.
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("   идет поиск"));
    QCOMPARE(LabelText(w, "Label1"), QStringLiteral("0"));
    QCOMPARE(w.findChild<QLabel*>("Label3")->geometry().right() + 1, 572 + 32);
    QVERIFY(search->isDown());
    mouse(QTest::MouseRelease, search, Qt::LeftButton);
    w.State().WaitForCommand();
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("поиск окончен"));
    QCOMPARE(w.State().results.RowCount(), 13);
    QVERIFY(!search->isDown());
    // A release away from the button starts no search.
    w.State().SetLabel3("x");
    mouse(QTest::MousePress, search, Qt::LeftButton);
    mouse(QTest::MouseMove, search, Qt::LeftButton, QPoint(200, 20));
    QVERIFY(!search->isDown());
    QTest::mouseEvent(QTest::MouseRelease, w.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      search->mapTo(&w, QPoint(200, 20)));
    QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("   идет поиск"));
}

void MainformTest::commandBindings_data() {
    QTest::addColumn<QString>("control");   // a picture button clicked, or a menu item triggered
    QTest::addColumn<QString>("label1");
    QTest::addColumn<QString>("label3");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("row0");
    QTest::addColumn<bool>("deleteEnabled");
    // Before each row: Label1 "5", Label3 "стоп", one listed path, the delete button disabled.
    const QString report = QString::fromUtf8("Отчет Kelvane");
    QTest::newRow("MTranBtn1 searches, after its press step") << "MTranBtn1" << "0" << "поиск окончен" << 13 << "" << true;
    QTest::newRow("N6 searches without the press step") << "N6" << "5" << "поиск окончен" << 13 << "" << true;
    QTest::newRow("MTranBtn4 deletes") << "MTranBtn4" << "5" << "стоп" << 5 << report << false;
    QTest::newRow("N8 deletes") << "N8" << "5" << "стоп" << 5 << report << false;
    QTest::newRow("MTranBtn2 resets") << "MTranBtn2" << "0" << "стоп" << 1 << "" << false;
    QTest::newRow("N9 resets") << "N9" << "0" << "стоп" << 1 << "" << false;
}

void MainformTest::commandBindings() {
    QFETCH(QString, control);
    QFETCH(QString, label1);
    QFETCH(QString, label3);
    QFETCH(int, rows);
    QFETCH(QString, row0);
    QFETCH(bool, deleteEnabled);
    WindowFixture f;
    f.tree.touch("c/listed.tmp");
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.State().SetLabel1("5");
    w.State().results.AppendPath("C:\\listed.tmp");
    if (control != "MTranBtn4") w.State().SetDeleteIndicator(false, CaptionColor::Red);
    if (auto* button = Button(w, control.toLatin1().constData()))
        mouse(QTest::MouseClick, button, Qt::LeftButton);
    else
        w.findChild<QAction*>(control)->trigger();
    w.State().WaitForCommand();
    QCOMPARE(LabelText(w, "Label1"), label1);
    QCOMPARE(LabelText(w, "Label3"), label3);
    QCOMPARE(w.State().results.RowCount(), rows);
    QCOMPARE(Q(w.State().results.RowText(0)), row0);
    QCOMPARE(Button(w, "MTranBtn4")->isActive(), deleteEnabled);
    QCOMPARE(f.tree.exists("c/listed.tmp"), row0 != QString::fromUtf8("Отчет Kelvane"));
}

void MainformTest::deleteIndicator() {
    WindowFixture f;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    TMTranBtn* del = Button(w, "MTranBtn4");
    w.findChild<QAction*>("N6")->trigger();   // a search that finds nothing
    w.State().WaitForCommand();
    QVERIFY(del->isActive());
    QCOMPARE(del->captionColor(), QColor(0, 0, 0));
    mouse(QTest::MouseClick, del, Qt::LeftButton);
    w.State().WaitForCommand();
    QVERIFY(!del->isActive());
    QCOMPARE(del->captionColor(), QColor(255, 0, 0));

    // Disabled: a click deletes nothing and draws no pressed frame, but the hint stays.
    f.tree.touch("c/again.tmp");
    w.State().results.Clear();
    w.State().results.AppendPath("C:\\again.tmp");
    QSignalSpy clicks(del, &TMTranBtn::clicked);
    mouse(QTest::MousePress, del, Qt::LeftButton);
    QVERIFY(!del->isDown());
    mouse(QTest::MouseRelease, del, Qt::LeftButton);
    QCOMPARE(clicks.count(), 0);
    QVERIFY(f.tree.exists("c/again.tmp"));
    QCOMPARE(w.State().results.RowText(0), std::string("C:\\again.tmp"));
    QVERIFY(!del->toolTip().isEmpty());
    QVERIFY(del->isEnabled());   // the widget itself stays enabled, so hover and hint still work

    // The menu item runs the deletion in every state.
    QVERIFY(w.findChild<QAction*>("N8")->isEnabled());
    w.findChild<QAction*>("N8")->trigger();
    w.State().WaitForCommand();
    QVERIFY(!f.tree.exists("c/again.tmp"));
    QCOMPARE(Q(w.State().results.RowText(0)), QString::fromUtf8("Отчет Kelvane"));

    // A reset leaves the indicator as it was.
    w.findChild<QAction*>("N9")->trigger();
    QVERIFY(!del->isActive());
    QCOMPARE(del->captionColor(), QColor(255, 0, 0));
}

void MainformTest::openers_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("helpPage");
    QTest::newRow("F1 opens the help page") << "F1" << true;
    QTest::newRow("N11 opens the help page") << "N11" << true;
    QTest::newRow("MTranBtn5 opens the help page") << "MTranBtn5" << true;
    QTest::newRow("the banner opens the home page") << "Image1" << false;
    QTest::newRow("Quorvel1 opens the home page") << "Quorvel1" << false;
}

void MainformTest::openers() {
    QFETCH(QString, how);
    QFETCH(bool, helpPage);
    WindowFixture f;
    RecordingOpener opener;
    TMainform w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    if (how == "F1")
        QTest::keyClick(&w, Qt::Key_F1);
    else if (auto* action = w.findChild<QAction*>(how))
        action->trigger();
    else
        mouse(QTest::MouseClick, w.findChild<QWidget*>(how), Qt::LeftButton);
    QTRY_VERIFY(opener.recorded());
    const QString expected = helpPage
        ? QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/help.html").toString()
        : Q(HomePageAddress);
    QCOMPARE(opener.record(), expected + "\n");
}

void MainformTest::aboutCommand() {
    WindowFixture f;
    ModalWatcher modals;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.findChild<QAction*>("N12")->trigger();
    QCOMPARE(modals.seen.size(), 1);
    QCOMPARE(modals.seen[0].className, QStringLiteral("kelvane::Taboutbox"));
    // The box shown is made for the showing and gone afterwards.
    QVERIFY(w.findChildren<Taboutbox*>().isEmpty());
}

void MainformTest::errorBoxText_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("a letter at the end gets a period") << QByteArray("abc") << QByteArray("abc.");
    QTest::newRow("a closing quote sorts below the period: none")
        << QByteArray("Failed to get data for 'chk'") << QByteArray("Failed to get data for 'chk'");
    QTest::newRow("a period at the end: no second one") << QByteArray("done.") << QByteArray("done.");
    QTest::newRow("a slash sorts just above the period") << QByteArray("C:/") << QByteArray("C:/.");
    QTest::newRow("a hyphen sorts just below the period") << QByteArray("a-") << QByteArray("a-");
    QTest::newRow("a digit gets a period") << QByteArray("code 5") << QByteArray("code 5.");
    QTest::newRow("a byte above 127 sorts above the period (unsigned)")
        << QByteArray("Ошибка") << QByteArray("Ошибка.");
    QTest::newRow("an empty message stays empty") << QByteArray("") << QByteArray("");
}

void MainformTest::errorBoxText() {
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(ErrorBoxText(message.toStdString())), shown);
}

void MainformTest::exceptionFromAHandlerShowsOneErrorBox() {
    WindowFixture f;
    // A Recent folder value of the wrong type makes the Documents command throw.
    StoreDword(platform::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
               "Recent", 1);
    ModalWatcher modals;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    mouse(QTest::MouseClick, Button(w, "MTranBtn3"), Qt::LeftButton);
    // The command ends off the window's thread; its error is shown when it has ended.
    QTRY_COMPARE(modals.seen.size(), 1);
    QCOMPARE(modals.seen[0].title, QStringLiteral("Kelvane"));
    QCOMPARE(modals.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(modals.seen[0].text, QStringLiteral("Invalid data type for 'Recent'"));
    QCOMPARE(modals.seen[0].buttons, QStringList{"OK"});
    // The program goes on with the next event.
    w.State().SetLabel1("3");
    w.findChild<QAction*>("N9")->trigger();
    QCOMPARE(LabelText(w, "Label1"), QStringLiteral("0"));
    QCOMPARE(modals.seen.size(), 1);
}

void MainformTest::settingsErrorAtShowComesBeforeTheWindow() {
    WindowFixture f;
    // A key with "bak" and "tmp" ticked but no "chk": reading stops there.
    for (const char* name : {"bak", "tmp", "old", "~~*", "_mp"})
        StoreDword(platform::HKEY_LOCAL_MACHINE, SettingsKey, name, std::string_view(name) == "old" ? 0 : 1);
    ModalWatcher modals;
    TMainform w;
    QVERIFY(modals.seen.isEmpty());
    bool exposedDuringBox = true;
    modals.onModal = [&w, &exposedDuringBox](QDialog*) {
        exposedDuringBox = w.windowHandle() && w.windowHandle()->isExposed();
    };
    w.show();
    QCOMPARE(modals.seen.size(), 1);
    QCOMPARE(modals.seen[0].text, QStringLiteral("Failed to get data for 'chk'"));
    QCOMPARE(modals.seen[0].title, QStringLiteral("Kelvane"));
    QVERIFY(!exposedDuringBox);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto ticked = [&w](int n) { return w.findChild<QCheckBox*>(QStringLiteral("CheckBox%1").arg(n))->isChecked(); };
    QVERIFY(ticked(1));    // bak
    QVERIFY(ticked(3));    // tmp
    QVERIFY(!ticked(2));   // old
    QVERIFY(ticked(4));    // ~~*, no warning for a stored choice
    QVERIFY(ticked(6));    // _mp
    QVERIFY(!ticked(5));   // chk and the entries after it stay unticked
    QVERIFY(!ticked(7));
    QVERIFY(!ticked(8));
}

void MainformTest::closingEndsTheProgram_data() {
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("Выход ends the loop") << true;
    QTest::newRow("the close box ends the loop") << false;
}

void MainformTest::closingEndsTheProgram() {
    QFETCH(bool, byMenu);
    WindowFixture f;
    ModalWatcher modals;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTimer::singleShot(0, &w, [&w, byMenu] {
        if (byMenu)
            w.findChild<QAction*>("N2")->trigger();
        else
            w.close();
    });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!w.isVisible());
    QVERIFY(modals.seen.isEmpty());   // nothing is asked
}

int main(int argc, char** argv) {
    Q_INIT_RESOURCE(kelvane);
    TApplication app(argc, argv);
    MainformTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mainform_test.moc"
