// The result list on screen: the model over ResultList (checked by QAbstractItemModelTester,
// coalesced resets, display decoding, hints with the Linux path) and presses, Space and Ctrl+C
// on the real grid of the window.
#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QHeaderView>
#include <QScrollBar>
#include <QtTest>

#include "app/application.h"
#include "app/mainform.h"
#include "app/result_grid.h"
#include "search/result_list.h"
#include "support/rows.h"
#include "support/window_fixture.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

std::string Marked(const std::string& text) { return std::string(KeepMark) + text; }

// rows with the keep mark put on row `row` (none when row is -1).
std::vector<std::string> WithMark(std::vector<std::string> rows, int row) {
    if (row >= 0) {
        const auto at = rows.begin() + row;
        *at = Marked(*at);
    }
    return rows;
}

// The window with three listed paths padded to 13 rows, as after a search.
struct ListedWindow {
    WindowFixture f;
    TMainform w;
    TResultGrid* grid = nullptr;
    explicit ListedWindow(int paths = 3, int padTo = 13) {
        for (int i = 0; i < paths; ++i) w.State().results.AppendPath("C:\\dir\\file" + std::to_string(i) + ".tmp");
        w.State().results.PadTo(padTo);
        w.show();
        grid = w.findChild<TResultGrid*>("StringGrid1");
        grid->resultModel()->flush();
    }
    const std::string& row(int r) { return w.State().results.RowText(r); }
    // A point in the middle of a visible row, in the viewport's coordinates.
    QPoint pointOfRow(int r) const { return {100, grid->rowViewportPosition(r) + 7}; }
};

}  // namespace

class ResultGridTest : public QObject {
    Q_OBJECT
private slots:
    void modelPassesTheModelTester();
    void appendsAreCoalescedIntoOneReset();
    void rowChangeRepaintsOneRow();
    void displayDecodesBytes();
    void gridShape();
    void presses_data();
    void presses();
    void rightPressDoesNotMoveTheSelection();
    void doubleClickTogglesTwice();
    void pressOnAScrolledList();
    void hintShowsTheLinuxPath();
    void spaceTogglesTheCurrentRow_data();
    void spaceTogglesTheCurrentRow();
    void spaceGoesThroughThePressCommand();
    void copyGivesLinuxPaths();
};

void ResultGridTest::modelPassesTheModelTester() {
    ResultList list;
    ResultListModel model(list);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < 20; ++i) list.AppendPath("C:\\x" + std::to_string(i));
    model.flush();
    list.PadTo(40);
    list.ToggleKeepMark(3);
    model.flush();
    list.RemoveFirst();
    list.SetRowCount(5);
    list.SetRowText(0, "report");
    QCoreApplication::processEvents();
    QCOMPARE(model.rowCount(), 5);
    list.Clear();
    model.flush();
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), 1);
}

void ResultGridTest::appendsAreCoalescedIntoOneReset() {
    ResultList list;
    ResultListModel model(list);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    for (int i = 0; i < 10000; ++i) list.AppendPath("C:\\f" + std::to_string(i) + ".tmp");
    QCOMPARE(resets.count(), 0);
    QCOMPARE(model.rowCount(), 1);   // the views still see the old rows
    QVERIFY(!model.data(model.index(0, 0)).toString().isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 10001);
    QCOMPARE(model.data(model.index(9999, 0)).toString(), QStringLiteral("C:\\f9999.tmp"));
    // A row the list dropped before the views heard of it is asked for safely.
    list.Clear();
    QCOMPARE(model.data(model.index(5000, 0)), QVariant());
    model.flush();
    QCOMPARE(resets.count(), 2);
    QCOMPARE(model.rowCount(), 1);
}

void ResultGridTest::rowChangeRepaintsOneRow() {
    ResultList list;
    list.AppendPath("C:\\a");
    list.AppendPath("C:\\b");
    ResultListModel model(list);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    list.ToggleKeepMark(1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toModelIndex().row(), 1);
    QCOMPARE(changed[0][1].toModelIndex().row(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(resets.count(), 0);
}

void ResultGridTest::displayDecodesBytes() {
    ResultList list;
    list.AppendPath("C:\\bad\xff" "name.tmp");
    list.AppendPath("C:\\Документы\\a.bak");
    list.ToggleKeepMark(1);
    ResultListModel model(list);
    QCOMPARE(model.data(model.index(0, 0)).toString(), QString::fromUtf8("C:\\bad\uFFFDname.tmp"));
    QCOMPARE(model.data(model.index(1, 0)).toString(), QString::fromUtf8("Не удалять:C:\\Документы\\a.bak"));
    // The bytes in the list are untouched by showing them.
    QCOMPARE(list.RowText(0), std::string("C:\\bad\xff" "name.tmp"));
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
}

void ResultGridTest::gridShape() {
    ListedWindow l(30, 30);
    QVERIFY(QTest::qWaitForWindowExposed(&l.w));
    QCOMPARE(l.grid->size(), QSize(459, 215));
    QCOMPARE(l.grid->columnWidth(0), 560);
    QCOMPARE(l.grid->rowHeight(0), 15);
    QCOMPARE(l.grid->rowHeight(29), 15);
    QVERIFY(!l.grid->showGrid());
    QVERIFY(l.grid->horizontalScrollBar()->isVisible());
    QVERIFY(l.grid->verticalScrollBar()->isVisible());
    QCOMPARE(l.grid->viewport()->cursor().shape(), Qt::PointingHandCursor);
    // A reset keeps the shape.
    l.w.findChild<QAction*>("N9")->trigger();
    QCoreApplication::processEvents();
    QCOMPARE(l.grid->model()->rowCount(), 1);
    QCOMPARE(l.grid->columnWidth(0), 560);
    QCOMPARE(l.grid->rowHeight(0), 15);
}

void ResultGridTest::presses_data() {
    QTest::addColumn<int>("paths");
    QTest::addColumn<int>("padTo");
    QTest::addColumn<int>("y");             // in the viewport; -1: the middle of row `row`
    QTest::addColumn<int>("row");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("toggledRow");   // -1: nothing changes
    QTest::newRow("a left press marks the path under it") << 3 << 13 << -1 << 1 << Qt::LeftButton << 1;
    QTest::newRow("a right press marks as a left press does") << 3 << 13 << -1 << 2 << Qt::RightButton << 2;
    QTest::newRow("a middle press marks too") << 3 << 13 << -1 << 0 << Qt::MiddleButton << 0;
    QTest::newRow("the trailing empty row stays empty") << 3 << 13 << -1 << 3 << Qt::LeftButton << -1;
    QTest::newRow("a filler row stays empty") << 3 << 13 << -1 << 12 << Qt::LeftButton << -1;
    QTest::newRow("below the last row nothing happens") << 3 << 4 << 150 << 0 << Qt::LeftButton << -1;
    QTest::newRow("a list of one row ignores presses") << 0 << 1 << 5 << 0 << Qt::LeftButton << -1;
    QTest::newRow("the bottom pixel of a row is that row") << 3 << 13 << 29 << 1 << Qt::LeftButton << 1;
}

void ResultGridTest::presses() {
    QFETCH(int, paths);
    QFETCH(int, padTo);
    QFETCH(int, y);
    QFETCH(int, row);
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, toggledRow);
    ListedWindow l(paths, padTo);
    QVERIFY(QTest::qWaitForWindowExposed(&l.w));
    const std::vector<std::string> before = rowsOf(l.w.State().results);
    const QPoint at = y < 0 ? l.pointOfRow(row) : QPoint(100, y);
    mouse(QTest::MouseClick, l.grid->viewport(), button, at);
    QCOMPARE(rowsOf(l.w.State().results), WithMark(before, toggledRow));
    if (toggledRow < 0) return;
    // A second press takes the mark off again, giving back the bytes exactly.
    mouse(QTest::MouseClick, l.grid->viewport(), button, at);
    QCOMPARE(rowsOf(l.w.State().results), before);
}

void ResultGridTest::rightPressDoesNotMoveTheSelection() {
    ListedWindow l;
    QVERIFY(QTest::qWaitForWindowExposed(&l.w));
    mouse(QTest::MouseClick, l.grid->viewport(), Qt::LeftButton, l.pointOfRow(0));
    QCOMPARE(l.grid->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(l.grid->selectionModel()->selectedRows()[0].row(), 0);
    mouse(QTest::MouseClick, l.grid->viewport(), Qt::RightButton, l.pointOfRow(2));
    QCOMPARE(l.row(2), Marked("C:\\dir\\file2.tmp"));
    QCOMPARE(l.grid->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(l.grid->selectionModel()->selectedRows()[0].row(), 0);
    // A left drag selects a block of rows.
    mouse(QTest::MousePress, l.grid->viewport(), Qt::LeftButton, l.pointOfRow(4));
    mouse(QTest::MouseMove, l.grid->viewport(), Qt::LeftButton, l.pointOfRow(6));
    mouse(QTest::MouseRelease, l.grid->viewport(), Qt::LeftButton, l.pointOfRow(6));
    QCOMPARE(l.grid->selectionModel()->selectedRows().size(), 3);
}

void ResultGridTest::doubleClickTogglesTwice() {
    ListedWindow l;
    QVERIFY(QTest::qWaitForWindowExposed(&l.w));
    QSignalSpy presses(l.grid, &TResultGrid::mouseDown);
    const QPoint at = l.grid->viewport()->mapTo(&l.w, l.pointOfRow(1));
    QTest::mouseDClick(l.w.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(presses.count(), 2);
    QCOMPARE(l.row(1), std::string("C:\\dir\\file1.tmp"));
}

void ResultGridTest::pressOnAScrolledList() {
    ListedWindow l(100, 13);
    QVERIFY(QTest::qWaitForWindowExposed(&l.w));
    l.grid->scrollToBottom();
    const int firstShown = l.grid->rowAt(0);
    QVERIFY(firstShown > 50);
    mouse(QTest::MouseClick, l.grid->viewport(), Qt::LeftButton, l.pointOfRow(firstShown));
    QCOMPARE(l.row(firstShown), Marked("C:\\dir\\file" + std::to_string(firstShown) + ".tmp"));
}

void ResultGridTest::hintShowsTheLinuxPath() {
    WindowFixture f;
    const QString c = QString::fromStdString(f.tree.path("c"));
    ResultList list;
    list.AppendPath("C:\\dir\\file.tmp");
    list.AppendPath("C:\\Документы\\a.bak");
    list.ToggleKeepMark(1);
    list.AppendPath("C:\\bad\xff" "name.tmp");
    list.AppendPath("Отчет Kelvane");
    list.AppendPath("Q:\\no such drive.tmp");
    ResultListModel model(list);
    auto hint = [&model](int row) { return model.data(model.index(row, 0), Qt::ToolTipRole); };
    QCOMPARE(hint(0).toString(), "C:\\dir\\file.tmp\n" + c + "/dir/file.tmp");
    QCOMPARE(hint(1).toString(), QString::fromUtf8("Не удалять:C:\\Документы\\a.bak\n") + c + QString::fromUtf8("/Документы/a.bak"));
    QCOMPARE(hint(2).toString(), QString::fromUtf8("C:\\bad\uFFFDname.tmp\n") + c + QString::fromUtf8("/bad\uFFFDname.tmp"));
    // A row that names no path shows its text alone; the empty trailing row has no hint.
    QCOMPARE(hint(3).toString(), QString::fromUtf8("Отчет Kelvane"));
    QCOMPARE(hint(4).toString(), QStringLiteral("Q:\\no such drive.tmp"));
    QVERIFY(!hint(5).isValid());
}

void ResultGridTest::spaceTogglesTheCurrentRow_data() {
    QTest::addColumn<int>("paths");
    QTest::addColumn<int>("padTo");
    QTest::addColumn<int>("current");      // -1: no current row
    QTest::addColumn<int>("toggledRow");   // -1: nothing changes
    QTest::newRow("Space marks the current path") << 3 << 13 << 1 << 1;
    QTest::newRow("the first row too") << 3 << 13 << 0 << 0;
    QTest::newRow("a filler row stays empty") << 3 << 13 << 7 << -1;
    QTest::newRow("no current row: nothing") << 3 << 13 << -1 << -1;
    QTest::newRow("a list of one row ignores it") << 0 << 1 << 0 << -1;
}

void ResultGridTest::spaceTogglesTheCurrentRow() {
    QFETCH(int, paths);
    QFETCH(int, padTo);
    QFETCH(int, current);
    QFETCH(int, toggledRow);
    ListedWindow l(paths, padTo);
    l.w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&l.w));
    l.grid->setFocus();
    l.grid->setCurrentIndex(current < 0 ? QModelIndex() : l.grid->model()->index(current, 0));
    const std::vector<std::string> before = rowsOf(l.w.State().results);
    QTest::keyClick(l.grid, Qt::Key_Space);
    QCOMPARE(rowsOf(l.w.State().results), WithMark(before, toggledRow));
    // Space again takes the mark off, giving back the bytes exactly; the current row stays.
    QTest::keyClick(l.grid, Qt::Key_Space);
    QCOMPARE(rowsOf(l.w.State().results), before);
    QCOMPARE(l.grid->currentIndex().row(), current);
}

void ResultGridTest::spaceGoesThroughThePressCommand() {
    ListedWindow l;
    l.w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&l.w));
    QSignalSpy keys(l.grid, &TResultGrid::markKeyPressed);
    l.grid->setFocus();
    l.grid->setCurrentIndex(l.grid->model()->index(2, 0));
    // Space with a modifier is no mark key; Down moves the current row, as ever.
    QTest::keyClick(l.grid, Qt::Key_Space, Qt::ControlModifier);
    QCOMPARE(keys.count(), 0);
    QTest::keyClick(l.grid, Qt::Key_Down);
    QTest::keyClick(l.grid, Qt::Key_Space);
    QCOMPARE(keys.count(), 1);
    QCOMPARE(keys[0][0].toInt(), 3);
    QCOMPARE(l.row(2), std::string("C:\\dir\\file2.tmp"));
    // Row 3 is the trailing empty row: the press command leaves it alone, as for a mouse press.
    QCOMPARE(l.row(3), std::string());
}

void ResultGridTest::copyGivesLinuxPaths() {
    ListedWindow l;
    const QString c = QString::fromStdString(l.f.tree.path("c"));
    l.w.State().results.ToggleKeepMark(1);
    l.w.State().results.SetRowText(2, "Отчет Kelvane");
    l.w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&l.w));
    l.grid->setFocus();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Rows 0 to 4 selected, the current one last: paths in row order, the mark left out, the
    // text of a row that names no path, nothing for the empty rows.
    mouse(QTest::MousePress, l.grid->viewport(), Qt::LeftButton, l.pointOfRow(4));
    mouse(QTest::MouseMove, l.grid->viewport(), Qt::LeftButton, l.pointOfRow(0));
    mouse(QTest::MouseRelease, l.grid->viewport(), Qt::LeftButton, l.pointOfRow(0));
    QCOMPARE(l.grid->selectionModel()->selectedRows().size(), 5);
    // (The press marked row 4, an empty row: nothing changed.)
    QCOMPARE(l.row(4), std::string());
    QTest::keySequence(l.grid, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             c + "/dir/file0.tmp\n" + c + "/dir/file1.tmp\n" + QString::fromUtf8("Отчет Kelvane"));
    // The row texts are untouched.
    QCOMPARE(l.row(1), Marked("C:\\dir\\file1.tmp"));
    // Only empty rows selected: the clipboard keeps what it had.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    l.grid->selectRow(8);
    QTest::keySequence(l.grid, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

int main(int argc, char** argv) {
    Q_INIT_RESOURCE(kelvane);
    TApplication app(argc, argv);
    ResultGridTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "result_grid_test.moc"
