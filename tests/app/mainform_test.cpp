// The main window: start-up, the drive box, the command bindings of buttons, menu and F1, the
// delete-button indicator, the error box, and how the program ends; the status and count labels
// clear of their captions, one typeface for every box and hint, pictures at the screen's scale.
// By keyboard: the menus' mnemonics and shortcuts, the picture buttons, no key that deletes by
// itself, the focus and current row after a search. For assistive technology: names, labels and
// the status region, and what it is told as the task goes on.
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QMenuBar>
#include <QToolTip>
#include <QtTest>
#include <unistd.h>

#include "app/about_box.h"
#include "app/application.h"
#include "app/links.h"
#include "app/mainform.h"
#include "commands/delete_command.h"
#include "app/picture_button.h"
#include "app/pictures.h"
#include "app/result_grid.h"
#include "app/status_region.h"
#include "platform/package_files.h"
#include "support/hold.h"
#include "support/recording_opener.h"
#include "support/window_fixture.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// A control's place in the result panel (the status lines stand in a region of their own there).
QRect InPanel(TMainform& w, const char* name) {
    auto* control = w.findChild<QWidget*>(name);
    auto* panel = w.findChild<QWidget*>("Panel1");
    return QRect(control->mapTo(panel, QPoint(0, 0)), control->size());
}

}  // namespace

class MainformTest : public QObject {
    Q_OBJECT
private slots:
    void startUpState();
    void confirmationAsksYesOrNo_data();
    void confirmationAsksYesOrNo();
    void driveBox_data();
    void driveBox();
    void driveBoxHintsAndList();
    void driveIconsAtPixelRatio_data();
    void driveIconsAtPixelRatio();
    void choosingADrive();
    void labelsClearOfTheirCaptions_data();
    void labelsClearOfTheirCaptions();
    void oneTypefaceForBoxesAndHints();
    void picturesAtTheScreensScale();
    void picturesAtScaleFactor2();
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
    void keyBindings_data();
    void keyBindings();
    void menusShowMnemonicsAndShortcuts();
    void pictureButtonsByKeyboard_data();
    void pictureButtonsByKeyboard();
    void focusAndCurrentRowAfterASearch();
    void accessibleNamesAndLabels();
    void announcements();
    void closingWhileThePackageListsHang();
};

void MainformTest::confirmationAsksYesOrNo_data() {
    QTest::addColumn<QString>("action");   // Return, Escape, or the button pressed
    QTest::addColumn<bool>("agreed");
    QTest::newRow("Return takes Нет, the default") << "Return" << false;
    QTest::newRow("Escape takes Нет") << "Escape" << false;
    QTest::newRow("a click on Нет") << QString::fromUtf8("Нет") << false;
    QTest::newRow("a click on Да") << QString::fromUtf8("Да") << true;
}

// The question before a deletion that cannot check open files: Да and Нет, Нет unless Да is
// pressed, so that a stray Return deletes nothing.
void MainformTest::confirmationAsksYesOrNo() {
    QFETCH(QString, action);
    QFETCH(bool, agreed);
    WindowFixture f;
    ModalWatcher modals;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    modals.onModal = [&action](QDialog* dialog) {
        if (action == "Return" || action == "Escape") {
            QTest::keyClick(dialog, action == "Return" ? Qt::Key_Return : Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
            if (b->text() == action) b->click();
    };
    const std::string question(kUncheckedOpenFilesQuestion);
    QCOMPARE(w.confirm(question), agreed);
    QCOMPARE(modals.seen.size(), 1);
    QCOMPARE(modals.seen[0].text, Q(question));
    QCOMPARE(modals.seen[0].title, QStringLiteral("Kelvane"));
    QCOMPARE(modals.seen[0].icon, QMessageBox::Question);
    QCOMPARE(modals.seen[0].buttons, (QStringList{QString::fromUtf8("Да"), QString::fromUtf8("Нет")}));
}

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
    QCOMPARE(InPanel(w, "Label3").right() + 1, 572 + 32);
    QCOMPARE(InPanel(w, "Label1").right() + 1, 573 + 32);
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
    // A drive without a label shows its mount point, as it is, in the brackets.
    const QStringList entries = {"A:", "C: [SYSTEM]", "D: [DATA]", "E:", "F: [%1/f]", "X: \\\\SERVER\\SHARE"};
    QTest::newRow("letter order, texts by type, the current folder's drive selected")
        << driveList << "d/sub" << entries << "D: [DATA]" << "D:\\";
    QTest::newRow("a current folder on no drive selects nothing: SearchRoot is :\\ alone")
        << driveList << "elsewhere" << entries << "" << ":\\";
    QTest::newRow("network path given with slashes")
        << "C=%1/c;X=%1/x:network:LBL://server/share" << "c" << QStringList{"C: [%1/c]", "X: //SERVER/SHARE"}
        << "C: [%1/c]" << "C:\\";
    QTest::newRow("mount points keep their case; a network drive without source or label shows its folder")
        << "C=%1/c;M=%1/Media Files;N=%1/x:network" << "c" << QStringList{"C: [%1/c]", "M: [%1/Media Files]", "N: [%1/x]"}
        << "C: [%1/c]" << "C:\\";
}

void MainformTest::driveBox() {
    QFETCH(QString, driveList);
    QFETCH(QString, currentFolder);
    QFETCH(QStringList, entries);
    QFETCH(QString, selected);
    QFETCH(QString, searchRoot);
    WindowFixture f;
    for (const char* d : {"a", "d/sub", "e", "f", "x", "elsewhere", "Media Files"}) f.tree.mkdir(d);
    const QString root = QString::fromStdString(f.tree.root());
    useDrives(driveList.arg(root).toStdString());
    QVERIFY(QDir::setCurrent(QString::fromStdString(f.tree.path(currentFolder.toStdString()))));
    TMainform w;
    auto* box = w.findChild<QComboBox*>("dcb1");
    QStringList shown;
    for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
    for (QString& e : entries) e.replace(QStringLiteral("%1"), root);
    QCOMPARE(shown, entries);
    for (int i = 0; i < box->count(); ++i) QVERIFY(!box->itemIcon(i).isNull());
    QCOMPARE(box->currentText(), selected.replace(QStringLiteral("%1"), root));
    QCOMPARE(QString::fromStdString(w.State().SearchRoot), searchRoot);
}

void MainformTest::driveBoxHintsAndList() {
    WindowFixture f;
    const std::string longFolder = "a folder name far too long for the drive box to show";
    f.tree.mkdir(longFolder);
    f.tree.mkdir("d");
    useDrives("C=" + f.tree.path("c") + ";D=" + f.tree.path("d") + ":fixed:A Rather Long Volume Label;E=" +
              f.tree.path(longFolder));
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* box = w.findChild<QComboBox*>("dcb1");
    const QString c = QString::fromStdString(f.tree.path("c"));
    const QString d = QString::fromStdString(f.tree.path("d"));
    const QString e = QString::fromStdString(f.tree.path(longFolder));
    // The hint of each entry: its whole text, and the mount point unless the brackets show it.
    QCOMPARE(box->itemData(0, Qt::ToolTipRole).toString(), "C: [" + c + "]");
    QCOMPARE(box->itemData(1, Qt::ToolTipRole).toString(), "D: [A RATHER LONG VOLUME LABEL]\n" + d);
    QCOMPARE(box->itemData(2, Qt::ToolTipRole).toString(), "E: [" + e + "]");
    // The box's own hint follows the selection.
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(box->toolTip(), box->itemData(0, Qt::ToolTipRole).toString());
    box->setCurrentIndex(1);
    QCOMPARE(box->toolTip(), box->itemData(1, Qt::ToolTipRole).toString());
    box->setCurrentIndex(0);
    // The box cuts the long entries; the open list is wide enough for all of them.
    QVERIFY(box->fontMetrics().horizontalAdvance(box->itemText(2)) > box->width());
    box->showPopup();
    QAbstractItemView* list = box->view();
    QTRY_VERIFY(list->isVisible());
    for (int i = 0; i < box->count(); ++i) {
        const int needed = list->fontMetrics().horizontalAdvance(box->itemText(i)) + box->iconSize().width();
        QVERIFY2(list->viewport()->width() >= needed,
                 qPrintable(QStringLiteral("list %1 wide, entry %2 needs %3").arg(list->viewport()->width()).arg(i).arg(needed)));
    }
    box->hidePopup();
}

void MainformTest::driveIconsAtPixelRatio_data() {
    QTest::addColumn<qreal>("dpr");
    for (qreal dpr : {1.0, 1.25, 1.5, 2.0}) QTest::addRow("at %g", dpr) << dpr;
}

// Each drive type's picture is drawn for the pixel ratio asked, not enlarged from 16 x 16, and
// keeps its 16 x 16 logical size; a disabled box still greys it.
void MainformTest::driveIconsAtPixelRatio() {
    QFETCH(qreal, dpr);
    WindowFixture f;
    for (const char* d : {"a", "f", "r", "x"}) f.tree.mkdir(d);
    useDrives("A=" + f.tree.path("a") + ":removable;C=" + f.tree.path("c") + ";F=" + f.tree.path("f") + ":cdrom;R=" +
              f.tree.path("r") + ":ram;X=" + f.tree.path("x") + ":network::\\\\server\\share");
    TMainform w;
    auto* box = w.findChild<QComboBox*>("dcb1");
    QCOMPARE(box->count(), 5);
    QCOMPARE(box->iconSize(), QSize(16, 16));
    const QSize pixels(qRound(16 * dpr), qRound(16 * dpr));
    for (int i = 0; i < box->count(); ++i) {
        const QIcon icon = box->itemIcon(i);
        const QPixmap picture = icon.pixmap(box->iconSize(), dpr);
        QCOMPARE(picture.size(), pixels);
        QCOMPARE(picture.devicePixelRatio(), dpr);
        QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(16, 16));
        const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        QVERIFY2(opaque > image.width() * image.height() / 4, qPrintable(box->itemText(i)));
        QVERIFY2(icon.pixmap(box->iconSize(), dpr, QIcon::Disabled).toImage() != picture.toImage(),
                 qPrintable(box->itemText(i)));
    }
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

void MainformTest::labelsClearOfTheirCaptions_data() {
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("status");
    QTest::newRow("at start") << "0" << "стоп";
    QTest::newRow("five digits, searching") << "12345" << "   идет поиск";
    QTest::newRow("six digits") << "123456" << "поиск окончен";
    QTest::newRow("seven digits") << "1234567" << "поиск окончен";
    QTest::newRow("nine digits") << "123456789" << "поиск окончен";
    QTest::newRow("ten digits, the most an int has") << "2147483647" << "поиск окончен";
    QTest::newRow("a deletion's progress") << "2147483647" << "удаление 100%";
    QTest::newRow("stopping") << "2147483647" << "остановка";
    QTest::newRow("a stopped search") << "2147483647" << "поиск прерван";
    QTest::newRow("a stopped deletion") << "2147483647" << "удаление: стоп";
}

void MainformTest::labelsClearOfTheirCaptions() {
    QFETCH(QString, count);
    QFETCH(QString, status);
    WindowFixture f;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.State().SetLabel1(count.toStdString());
    w.State().SetLabel3(status.toStdString());
    auto* panel = w.findChild<QWidget*>("Panel1");
    const QRect inside = panel->rect().adjusted(2, 2, -2, -2);   // within both bevels
    const QRect grid = w.findChild<QWidget*>("StringGrid1")->geometry();
    auto label = [&w](const char* name) { return w.findChild<QLabel*>(name); };
    for (const char* name : {"Label1", "Label2", "Label3", "Label4"}) {
        const QLabel* l = label(name);
        QVERIFY2(inside.contains(InPanel(w, name)), name);
        QVERIFY2(!InPanel(w, name).intersects(grid), name);
        // The whole text fits its label.
        QVERIFY2(l->width() >= l->fontMetrics().horizontalAdvance(l->text()), name);
    }
    QCOMPARE(label("Label1")->text(), count);
    QCOMPARE(InPanel(w, "Label1").right() + 1, 573 + 32);
    QCOMPARE(InPanel(w, "Label3").right() + 1, 572 + 32);
    // Each value is clear of its caption: on a line of its own, or at least 3 pixels to its right.
    for (auto [value, caption] : {std::pair{"Label1", "Label2"}, std::pair{"Label3", "Label4"}}) {
        const QRect v = InPanel(w, value);
        const QRect c = InPanel(w, caption);
        QVERIFY2(!v.intersects(c), value);
        if (v.top() <= c.bottom() && c.top() <= v.bottom())
            QVERIFY2(v.left() - c.right() - 1 >= 3, qPrintable(QStringLiteral("%1 starts at %2, %3 ends at %4")
                                                                     .arg(value).arg(v.left()).arg(caption).arg(c.right())));
    }
    // And the lines are below the file types.
    const QRect types = w.findChild<QWidget*>("GroupBox2")->geometry().translated(-panel->pos());
    for (const char* name : {"Label3", "Label4"}) QVERIFY2(InPanel(w, name).y() > types.bottom(), name);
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
    QCOMPARE(InPanel(w, "Label3").right() + 1, 572 + 32);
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
    QTRY_VERIFY(opener.started());
    const QString expected = helpPage
        ? QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/help.html").toString()
        : Q(HomePageAddress);
    QCOMPARE(opener.arguments(), QList<QByteArray>{expected.toUtf8()});
    QCOMPARE(opener.calls(), 1);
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

void MainformTest::oneTypefaceForBoxesAndHints() {
    WindowFixture f;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QString family = QFontInfo(w.font()).family();
    QCOMPARE(family, QStringLiteral("Liberation Sans"));
    // The error box (the risk warning: mask_boxes_test).
    ModalWatcher modals;
    QString boxFamily;
    modals.onModal = [&boxFamily](QDialog* box) {
        if (auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) boxFamily = QFontInfo(text->font()).family();
    };
    ShowErrorBox("Invalid data type for 'Recent'");
    QCOMPARE(modals.seen.size(), 1);
    QCOMPARE(boxFamily, family);
    // A hint, as the window shows it.
    auto* button = Button(w, "MTranBtn1");
    QToolTip::showText(button->mapToGlobal(QPoint(5, 5)), button->toolTip(), button);
    QWidget* tip = nullptr;
    QTRY_VERIFY((tip = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->inherits("QTipLabel") && top->isVisible()) return top;
        return static_cast<QWidget*>(nullptr);
    }()));
    QCOMPARE(QFontInfo(tip->font()).family(), family);
    QToolTip::hideText();
}

// Run alone at the scale of the run, and by picturesAtScaleFactor2 at twice that: every picture of
// the window is drawn for the window's device pixel ratio and keeps its size in logical pixels.
void MainformTest::picturesAtTheScreensScale() {
    WindowFixture f;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const qreal dpr = w.devicePixelRatioF();
    const QByteArray expected = qgetenv("KELVANE_TEST_DPR");
    if (!expected.isEmpty()) QCOMPARE(dpr, expected.toDouble());
    w.grab();   // paints every control once
    auto pixels = [dpr](QSize logical) { return QSize(qRound(logical.width() * dpr), qRound(logical.height() * dpr)); };
    for (const char* name : {"MTranBtn1", "MTranBtn2", "MTranBtn3", "MTranBtn4", "MTranBtn5"}) {
        const QPixmap picture = Button(w, name)->picture();
        QCOMPARE(picture.devicePixelRatio(), dpr);
        QCOMPARE(picture.size(), pixels(QSize(25, 26)));
        QCOMPARE(Button(w, name)->size(), QSize(62, 48));
    }
    const auto* banner = w.findChild<QLabel*>("Image1");
    QCOMPARE(banner->pixmap().devicePixelRatio(), dpr);
    QCOMPARE(banner->pixmap().size(), pixels(QSize(262, 47)));
    QCOMPARE(banner->size(), QSize(262, 47));
    const auto* drives = w.findChild<QComboBox*>("dcb1");
    QCOMPARE(drives->itemIcon(drives->currentIndex()).pixmap(drives->iconSize(), dpr).size(), pixels(QSize(16, 16)));
    QCOMPARE(w.centralWidget()->size(), QSize(615, 301));
}

void MainformTest::picturesAtScaleFactor2() {
    QCOMPARE(RunTestInChild("picturesAtTheScreensScale", {"QT_SCALE_FACTOR=2", "KELVANE_TEST_DPR=2"}), 0);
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
    // A key without "chk" and "---": the values around them are still read, and one box names both.
    for (const char* name : {"bak", "tmp", "old", "~~*", "_mp", "??~"})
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
    QCOMPARE(modals.seen[0].text, QString::fromUtf8("В файле настроек «") + Q(f.tree.systemHive()) +
                                      QString::fromUtf8("» нет значений «chk», «---»: эти типы файлов не отмечены."));
    QCOMPARE(modals.seen[0].title, QStringLiteral("Kelvane"));
    QCOMPARE(modals.seen[0].icon, QMessageBox::Critical);
    QVERIFY(!exposedDuringBox);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto ticked = [&w](int n) { return w.findChild<QCheckBox*>(QStringLiteral("CheckBox%1").arg(n))->isChecked(); };
    QVERIFY(ticked(1));    // bak
    QVERIFY(ticked(3));    // tmp
    QVERIFY(!ticked(2));   // old
    QVERIFY(ticked(4));    // ~~*, no warning for a stored choice
    QVERIFY(ticked(6));    // _mp
    QVERIFY(!ticked(5));   // chk, missing
    QVERIFY(ticked(7));    // ??~, read after the missing one
    QVERIFY(!ticked(8));   // ---, missing
    // Nothing was written for the missing values.
    QCOMPARE(StoredMask("chk"), std::nullopt);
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

namespace {

// A key as the keyboard gives it, with its text (mnemonics are matched by text), to the widget that
// has the focus or, while a menu is open, to the menu.
void typeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    QWidget* target = QApplication::activePopupWidget();
    if (!target) target = QApplication::focusWidget();
    if (!target) target = QApplication::activeWindow();
    QVERIFY(target);
    QTest::sendKeyEvent(QTest::Click, target, key, text, modifiers);
}

// A Cyrillic letter's key (its upper-case code, as the keyboard names it) and its text.
Qt::Key Letter(const QString& upper) { return static_cast<Qt::Key>(upper.at(0).unicode()); }

}  // namespace

void MainformTest::keyBindings_data() {
    QTest::addColumn<QString>("keys");      // what is typed, by name, one key after another
    QTest::addColumn<QString>("outcome");   // searched, help, menu, closed or nothing
    QTest::newRow("F5 searches") << "F5" << "searched";
    QTest::newRow("Alt+Ф opens Файл, then П searches") << QString::fromUtf8("Alt+Ф П") << "searched";
    QTest::newRow("Alt+С opens Справка, then П opens the help page") << QString::fromUtf8("Alt+С П") << "help";
    QTest::newRow("F10 opens the Файл menu") << "F10" << "menu";
    QTest::newRow("Ctrl+Q closes the window") << "Ctrl+Q" << "closed";
    QTest::newRow("Delete on the list deletes nothing") << "Delete" << "nothing";
    QTest::newRow("Return on the list deletes nothing") << "Return" << "nothing";
    QTest::newRow("Alt+У deletes nothing") << QString::fromUtf8("Alt+У") << "nothing";
}

void MainformTest::keyBindings() {
    QFETCH(QString, keys);
    QFETCH(QString, outcome);
    WindowFixture f;
    f.tree.touch("c/listed.tmp");
    StoreDefaultMasks();
    StoreDword(platform::HKEY_LOCAL_MACHINE, SettingsKey, "tmp", 1);
    RecordingOpener opener;
    TMainform w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.State().results.AppendPath("C:\\listed.tmp");
    auto* grid = w.findChild<TResultGrid*>("StringGrid1");
    grid->resultModel()->flush();
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, 0));
    w.State().SetLabel3("x");

    for (const QString& key : keys.split(' ')) {
        if (key == "F5") {
            typeKey(Qt::Key_F5);
        } else if (key == "F10") {
            typeKey(Qt::Key_F10);
        } else if (key == "Ctrl+Q") {
            typeKey(Qt::Key_Q, Qt::ControlModifier, QStringLiteral("q"));
        } else if (key == "Delete") {
            typeKey(Qt::Key_Delete);
        } else if (key == "Return") {
            typeKey(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        } else if (key.startsWith("Alt+")) {
            typeKey(Letter(key.mid(4)), Qt::AltModifier, key.mid(4).toLower());
        } else {
            // A letter in the menu that is open.
            QTRY_VERIFY(QApplication::activePopupWidget());
            typeKey(Letter(key), Qt::NoModifier, key.toLower());
        }
    }
    if (outcome == "searched") {
        QTRY_COMPARE(LabelText(w, "Label3"), QString::fromUtf8("поиск окончен"));
        w.State().WaitForCommand();
        QCOMPARE(w.State().results.RowText(0), std::string("C:\\listed.tmp"));
    } else if (outcome == "help") {
        QTRY_VERIFY(opener.started());
        QVERIFY(opener.arguments().value(0).endsWith("/help.html"));
    } else if (outcome == "menu") {
        QTRY_VERIFY(w.findChild<QMenu*>("N1")->isVisible());
        w.findChild<QMenu*>("N1")->close();
    } else if (outcome == "closed") {
        QTRY_VERIFY(!w.isVisible());
    } else {
        QCoreApplication::processEvents();
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        w.State().WaitForCommand();
        QCOMPARE(LabelText(w, "Label3"), QStringLiteral("x"));
        QCOMPARE(w.State().results.RowText(0), std::string("C:\\listed.tmp"));
    }
    // No key deleted the listed file, whatever it did.
    QVERIFY(f.tree.exists("c/listed.tmp"));
}

void MainformTest::menusShowMnemonicsAndShortcuts() {
    WindowFixture f;
    TMainform w;
    auto text = [&w](const char* name) {
        if (auto* menu = w.findChild<QMenu*>(name)) return menu->title();
        return w.findChild<QAction*>(name)->text();
    };
    const QStringList captions{text("N1"), text("N6"), text("N8"), text("N9"), text("N2"),
                               text("N3"), text("N11"), text("Quorvel1"), text("N12")};
    QCOMPARE(captions, (QStringList{QString::fromUtf8("&Файл"), QString::fromUtf8("&Поиск временных файлов"),
                                    QString::fromUtf8("&Удаление временных файлов"),
                                    QString::fromUtf8("&Сброс результатов поиска"), QString::fromUtf8("&Выход"),
                                    QString::fromUtf8("&Справка"), QString::fromUtf8("&Помощь"),
                                    QString::fromUtf8("&Страница Quorvel"), QString::fromUtf8("&О программе")}));
    auto shortcut = [&w](const char* name) { return w.findChild<QAction*>(name)->shortcut(); };
    QCOMPARE(shortcut("N6"), QKeySequence(Qt::Key_F5));
    QCOMPARE(shortcut("N2"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QCOMPARE(shortcut("N11"), QKeySequence(Qt::Key_F1));
    // The deletion has no key of its own; nor has the reset.
    for (const char* name : {"N8", "N9", "Quorvel1", "N12"}) QVERIFY2(shortcut(name).isEmpty(), name);
}

void MainformTest::pictureButtonsByKeyboard_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("outcome");   // searched, documents, nothing
    QTest::newRow("Space on Поиск searches, after the press step") << "MTranBtn1" << int(Qt::Key_Space) << "searched";
    QTest::newRow("Return on Документы empties the recent documents") << "MTranBtn3" << int(Qt::Key_Return) << "documents";
    QTest::newRow("Space on an inactive Удаление deletes nothing") << "MTranBtn4" << int(Qt::Key_Space) << "nothing";
}

void MainformTest::pictureButtonsByKeyboard() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QString, outcome);
    WindowFixture f;
    f.tree.touch("c/listed.tmp");
    f.tree.touch("data/RecentDocuments/doc.desktop", "x");
    setEnv("XDG_DATA_HOME", f.tree.path("data").c_str());
    TMainform w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.State().SetTicked(3, true);
    w.State().results.AppendPath("C:\\listed.tmp");
    w.State().SetDeleteIndicator(false, CaptionColor::Red);
    w.State().SetLabel3("x");
    TMTranBtn* target = Button(w, button.toLatin1().constData());
    // Tab reaches the button from the list, which stands before the toolbar in the focus order.
    w.findChild<QWidget*>("StringGrid1")->setFocus();
    for (int tabs = 0; QApplication::focusWidget() != target; ++tabs) {
        QVERIFY(tabs < 6);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QTest::keyPress(target, Qt::Key(key));
    const QString pressed = LabelText(w, "Label3");
    QTest::keyRelease(target, Qt::Key(key));
    w.State().WaitForCommand();
    QCoreApplication::processEvents();
    if (outcome == "searched") {
        // Space held down is the press (the status first says it searches), its release the click.
        QCOMPARE(pressed, QStringLiteral("x"));
        QCOMPARE(LabelText(w, "Label3"), QString::fromUtf8("поиск окончен"));
        QCOMPARE(w.State().results.RowText(0), std::string("C:\\listed.tmp"));
    } else if (outcome == "documents") {
        QTRY_VERIFY(!f.tree.exists("data/RecentDocuments/doc.desktop"));
    } else {
        QCOMPARE(LabelText(w, "Label3"), QStringLiteral("x"));
        QVERIFY(!target->isActive());
    }
    QVERIFY(f.tree.exists("c/listed.tmp"));
}

void MainformTest::focusAndCurrentRowAfterASearch() {
    WindowFixture f;
    f.tree.touch("c/a.tmp");
    f.tree.touch("c/b.tmp");
    TMainform w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.State().SetTicked(3, true);
    auto* grid = w.findChild<TResultGrid*>("StringGrid1");
    w.findChild<QCheckBox*>("CheckBox1")->setFocus();
    QList<QWidget*> focused;
    const QMetaObject::Connection watch =
        connect(qApp, &QApplication::focusChanged, &w, [&focused](QWidget*, QWidget* now) { focused << now; });
    // From the menu's key, with the focus on a box that the search disables with the others.
    typeKey(Qt::Key_F5);
    w.State().WaitForCommand();
    QCoreApplication::processEvents();
    disconnect(watch);
    // The focus moved once, straight to the list, not from box to box.
    QCOMPARE(focused, QList<QWidget*>{grid});
    QVERIFY(grid->hasFocus());
    QVERIFY(grid->currentIndex().isValid());
    QCOMPARE(grid->currentIndex().row(), 0);
    const std::string first = w.State().results.RowText(0);
    QVERIFY(first == "C:\\a.tmp" || first == "C:\\b.tmp");   // current, not marked
    // So Space marks it at once, without Down first.
    typeKey(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCOMPARE(w.State().results.RowText(0), std::string(KeepMark) + first);
}

void MainformTest::accessibleNamesAndLabels() {
    WindowFixture f;
    TMainform w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto iface = [](QObject* o) { return QAccessible::queryAccessibleInterface(o); };
    // The boxes by their captions without the leading blank; the risky ones say why they are.
    for (const MaskEntry& entry : MaskTable()) {
        auto* box = w.findChild<QCheckBox*>(QStringLiteral("CheckBox%1").arg(entry.checkBox));
        QCOMPARE(iface(box)->text(QAccessible::Name), Q(entry.caption).trimmed());
        QCOMPARE(iface(box)->text(QAccessible::Description).isEmpty(), !entry.risky);
    }
    // The drive box: labelled by its group's caption, named by the chosen entry.
    auto* drives = w.findChild<QComboBox*>("dcb1");
    QAccessibleInterface* box = iface(drives);
    QVERIFY(!drives->currentText().isEmpty());
    QCOMPARE(box->text(QAccessible::Name), drives->currentText());
    QCOMPARE(box->text(QAccessible::Value), drives->currentText());
    const auto labels = box->relations(QAccessible::Label);
    QVERIFY(!labels.isEmpty());
    QCOMPARE(labels.first().first->object(), w.findChild<QObject*>("GroupBox1"));
    QCOMPARE(labels.first().first->text(QAccessible::Name).simplified(), QString::fromUtf8("Искать на диске"));
    // The status and count lines: one status bar, named and labelled by its caption.
    QAccessibleInterface* region = iface(w.findChild<TStatusRegion*>("StatusRegion"));
    QCOMPARE(region->role(), QAccessible::StatusBar);
    QCOMPARE(region->text(QAccessible::Name), QString::fromUtf8("Статус"));
    const auto regionLabels = region->relations(QAccessible::Label);
    QVERIFY(!regionLabels.isEmpty());
    QCOMPARE(regionLabels.last().first->object(), w.findChild<QObject*>("Label4"));
    for (const char* name : {"Label1", "Label2", "Label3", "Label4"})
        QCOMPARE(w.findChild<QWidget*>(name)->parentWidget(), w.findChild<QWidget*>("StatusRegion"));
    // Every picture button can take the focus.
    for (const char* name : {"MTranBtn1", "MTranBtn2", "MTranBtn3", "MTranBtn4", "MTranBtn5"})
        QVERIFY2(iface(Button(w, name))->state().focusable, name);
}

// What a screen reader is told from the search to the report: the status region's announcements
// (scripts/a11y_tree.py hears them over AT-SPI), each keep mark as its cell's checked state, the
// report in the table's cells.
void MainformTest::announcements() {
    WindowFixture f;
    f.tree.touch("c/a.tmp");
    f.tree.touch("c/b.tmp");
    TMainform w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.State().SetTicked(3, true);
    auto* region = w.findChild<TStatusRegion*>("StatusRegion");
    QSignalSpy said(region, &TStatusRegion::announced);
    auto spoken = [&said] {
        QStringList texts;
        for (const QList<QVariant>& args : said) texts << args.at(0).toString();
        said.clear();
        return texts;
    };
    typeKey(Qt::Key_F5);
    w.State().WaitForCommand();
    QCoreApplication::processEvents();
    QCOMPARE(spoken(), (QStringList{QString::fromUtf8("идет поиск"), QString::fromUtf8("поиск окончен. Найдено файлов: 2")}));
    QAccessibleInterface* regionFace = QAccessible::queryAccessibleInterface(region);
    QCOMPARE(regionFace->text(QAccessible::Description), QString::fromUtf8("поиск окончен. Найдено файлов: 2"));
    QVERIFY(regionFace->textInterface());
    QCOMPARE(regionFace->textInterface()->text(0, -1), QString::fromUtf8("поиск окончен. Найдено файлов: 2"));

    // Space on the current (first) row marks it: its cell is checked; again: unchecked.
    QAccessibleTableInterface* table =
        QAccessible::queryAccessibleInterface(w.findChild<TResultGrid*>("StringGrid1"))->tableInterface();
    QVERIFY(table);
    QAccessibleInterface* first = table->cellAt(0, 0);
    QVERIFY(first->state().checkable);
    QVERIFY(!first->state().checked);
    typeKey(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QVERIFY(first->state().checked);
    QVERIFY(first->text(QAccessible::Name).startsWith(QString::fromUtf8("Не удалять:")));
    typeKey(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QVERIFY(!first->state().checked);
    typeKey(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // An empty row has nothing to mark.
    QVERIFY(!table->cellAt(5, 0)->state().checkable);

    // The deletion: the counts are said (scripts/a11y_tree.py hears the table replaced).
    w.findChild<QAction*>("N8")->trigger();
    w.State().WaitForCommand();
    QCoreApplication::processEvents();
    QVERIFY(f.tree.exists("c/a.tmp") != f.tree.exists("c/b.tmp"));
    QCOMPARE(spoken(), QStringList{QString::fromUtf8("удаление окончено. Файлов удалено - 1. Файлов не удалялось - 1.")});
    QCOMPARE(table->rowCount(), 5);
}

// The package lists that the window reads when it opens hang (as on a hung network file system;
// held by the read hook): a search then waits for them, and Выход still stops it and ends the
// loop, and the window goes without waiting for the read.
void MainformTest::closingWhileThePackageListsHang() {
    WindowFixture f;
    MakeOneMatchPerFolder(f.tree, 3);
    f.tree.touch("dpkg/info/a.list", "/srv/a.tmp\n");
    const QByteArray adminDir = qgetenv("DPKG_ADMINDIR");
    setEnv("DPKG_ADMINDIR", f.tree.path("dpkg").c_str());
    auto hold = std::make_shared<Hold>(1);
    platform::PackageFiles::SetBeforeReadForTests([hold] { hold->reach(); });
    {
        ModalWatcher modals;
        TMainform w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(hold->reached());
        w.State().SetTicked(3, true);
        w.findChild<QAction*>("N6")->trigger();   // search
        QVERIFY(w.State().Busy());
        QTimer::singleShot(0, &w, [&w] { w.findChild<QAction*>("N2")->trigger(); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!w.isVisible());
        QVERIFY(!w.State().Busy());
        QVERIFY(modals.seen.isEmpty());
    }
    platform::PackageFiles::SetBeforeReadForTests({});
    hold->release();
    setEnv("DPKG_ADMINDIR", adminDir.constData());
}

int main(int argc, char** argv) {
    Q_INIT_RESOURCE(kelvane);
    TApplication app(argc, argv);
    MainformTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mainform_test.moc"
