#include <QtTest>

#include <string>
#include <vector>

#include "search/result_list.h"

#include "support/rows.h"

using namespace kelvane;
using kelvane::test::rowsOf;

namespace {

const std::string kMark = "Не удалять:";

QByteArray bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

class ResultListTest : public QObject {
    Q_OBJECT
private slots:
    void keepMarkIsTwentyUtf8Bytes();
    void hasKeepMark_data();
    void hasKeepMark();
    void toggle_data();
    void toggle();
    void toggleKeepsIdentityAndNotifiesOnce();
    void newListHasOneEmptyRow();
    void appendPathFillsTrailingRow();
    void clearLeavesOneEmptyRow();
    void padTo_data();
    void padTo();
    void setRowCount_data();
    void setRowCount();
    void removeFirst();
    void notificationsOncePerOperation();
    void removeFirstOverManyRows();
};

void ResultListTest::keepMarkIsTwentyUtf8Bytes() {
    QCOMPARE(KeepMark.size(), std::size_t{20});
    QCOMPARE(bytes(std::string(KeepMark)).toHex(' '),
             QByteArray("d0 9d d0 b5 20 d1 83 d0 b4 d0 b0 d0 bb d1 8f d1 82 d1 8c 3a"));
}

void ResultListTest::hasKeepMark_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("marked");
    QTest::newRow("mark then path") << bytes(kMark + "C:\\TEMP\\A.TMP") << true;
    QTest::newRow("mark alone") << bytes(kMark) << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("shorter than the mark: its first 19 bytes") << bytes(kMark.substr(0, 19)) << false;
    QTest::newRow("mark in the middle") << bytes("C:\\" + kMark + "x.tmp") << false;
    QTest::newRow("blank before the mark") << bytes(" " + kMark + "x") << false;
    QTest::newRow("upper-case Н differs: НЕ") << bytes("НЕ удалять:C:\\x") << false;
    QTest::newRow("without the colon") << bytes("Не удалять C:\\x") << false;
}

void ResultListTest::hasKeepMark() {
    QFETCH(QByteArray, text);
    QFETCH(bool, marked);
    QCOMPARE(HasKeepMark(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))), marked);
}

void ResultListTest::toggle_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("secondPressGivesBack");
    QTest::newRow("path gets the mark, no blank") << bytes("C:\\TEMP\\A.TMP") << bytes(kMark + "C:\\TEMP\\A.TMP") << true;
    QTest::newRow("marked path loses exactly the mark") << bytes(kMark + "C:\\TEMP\\A.TMP") << bytes("C:\\TEMP\\A.TMP") << true;
    QTest::newRow("empty stays empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("single blank -> mark + blank (21 bytes)") << QByteArray(" ") << bytes(kMark + " ") << true;
    QTest::newRow("mark + blank -> single blank") << bytes(kMark + " ") << QByteArray(" ") << true;
    QTest::newRow("mark alone -> empty, which stays empty") << bytes(kMark) << QByteArray() << false;
    QTest::newRow("mark twice -> mark once") << bytes(kMark + kMark + "x") << bytes(kMark + "x") << false;
    QTest::newRow("mark in the middle counts as unmarked")
        << bytes("C:\\" + kMark + "x") << bytes(kMark + "C:\\" + kMark + "x") << true;
    QTest::newRow("shorter than the mark gets it") << QByteArray("ab") << bytes(kMark + "ab") << true;
    QTest::newRow("invalid UTF-8 kept byte for byte")
        << QByteArray("C:\\\xff\xfe.tmp") << bytes(kMark) + QByteArray("C:\\\xff\xfe.tmp") << true;
}

void ResultListTest::toggle() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, secondPressGivesBack);
    ResultList list;
    list.SetRowCount(3);
    list.SetRowText(1, before.toStdString());
    list.ToggleKeepMark(1);
    QCOMPARE(bytes(list.RowText(1)), after);
    QCOMPARE(rowsOf(list)[0], std::string());
    QCOMPARE(rowsOf(list)[2], std::string());
    QCOMPARE(list.RowCount(), 3);
    list.ToggleKeepMark(1);
    QCOMPARE(bytes(list.RowText(1)) == before, secondPressGivesBack);
}

void ResultListTest::toggleKeepsIdentityAndNotifiesOnce() {
    ResultList list;
    platform::EntryIdentity id{7, {11, 12}};
    list.AppendPath("C:\\a\\b.tmp", id);
    std::vector<int> changed;
    int moved = 0;
    list.rowChanged = [&](int row) { changed.push_back(row); };
    list.rowsChanged = [&] { ++moved; };
    list.ToggleKeepMark(0);
    QCOMPARE(changed, std::vector<int>{0});
    QCOMPARE(moved, 0);
    QCOMPARE(list.RowIdentity(0).device, std::uint64_t{7});
    QCOMPARE(list.RowIdentity(0).inodes, (std::vector<std::uint64_t>{11, 12}));
    // Toggling the empty trailing row changes nothing and tells nobody.
    list.ToggleKeepMark(1);
    QCOMPARE(changed, std::vector<int>{0});
    QCOMPARE(list.RowText(1), std::string());
}

void ResultListTest::newListHasOneEmptyRow() {
    ResultList list;
    QCOMPARE(rowsOf(list), std::vector<std::string>{""});
    QVERIFY(list.RowIdentity(0).empty());
}

void ResultListTest::appendPathFillsTrailingRow() {
    ResultList list;
    list.AppendPath("C:\\a.tmp", {1, {5}});
    list.AppendPath("C:\\b.tmp");
    QCOMPARE(rowsOf(list), (std::vector<std::string>{"C:\\a.tmp", "C:\\b.tmp", ""}));
    QCOMPARE(list.RowIdentity(0).inodes, std::vector<std::uint64_t>{5});
    QVERIFY(list.RowIdentity(1).empty());
    QVERIFY(list.RowIdentity(2).empty());
}

void ResultListTest::clearLeavesOneEmptyRow() {
    ResultList list;
    for (int i = 0; i < 20; ++i) list.AppendPath("C:\\" + std::to_string(i), {1, {std::uint64_t(i + 1)}});
    list.ToggleKeepMark(3);
    list.Clear();
    QCOMPARE(rowsOf(list), std::vector<std::string>{""});
    QVERIFY(list.RowIdentity(0).empty());
    // Nothing dropped ever comes back.
    list.SetRowCount(25);
    QCOMPARE(rowsOf(list), std::vector<std::string>(25));
    for (int r = 0; r < 25; ++r) QVERIFY(list.RowIdentity(r).empty());
}

void ResultListTest::padTo_data() {
    QTest::addColumn<int>("paths");
    QTest::addColumn<int>("rows");
    QTest::newRow("3 paths -> 13 rows") << 3 << 13;
    QTest::newRow("0 paths -> 13 empty rows") << 0 << 13;
    QTest::newRow("12 paths -> 13 rows, no filler") << 12 << 13;
    QTest::newRow("20 paths -> 21 rows unchanged") << 20 << 21;
}

void ResultListTest::padTo() {
    QFETCH(int, paths);
    QFETCH(int, rows);
    ResultList list;
    std::vector<std::string> expected;
    for (int i = 0; i < paths; ++i) {
        expected.push_back("C:\\f" + std::to_string(i));
        list.AppendPath(expected.back());
    }
    list.PadTo(13);
    expected.resize(static_cast<std::size_t>(rows));
    QCOMPARE(rowsOf(list), expected);
}

void ResultListTest::setRowCount_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rows");
    QTest::newRow("0 counts as 1") << 0 << 1;
    QTest::newRow("negative counts as 1") << -5 << 1;
    QTest::newRow("shorter drops rows at the end") << 2 << 2;
    QTest::newRow("longer adds empty rows") << 6 << 6;
}

void ResultListTest::setRowCount() {
    QFETCH(int, count);
    QFETCH(int, rows);
    ResultList list;
    list.AppendPath("a");
    list.AppendPath("b");
    list.AppendPath("c");   // a b c ""
    list.SetRowCount(count);
    std::vector<std::string> expected{"a", "b", "c", ""};
    expected.resize(static_cast<std::size_t>(rows));
    QCOMPARE(rowsOf(list), expected);
    // Growing again brings none of the dropped texts back.
    list.SetRowCount(6);
    expected.resize(6);
    QCOMPARE(rowsOf(list), expected);
}

void ResultListTest::removeFirst() {
    ResultList list;
    list.AppendPath("a", {1, {1}});
    list.AppendPath("b", {1, {2}});
    list.RemoveFirst();
    QCOMPARE(rowsOf(list), (std::vector<std::string>{"b", ""}));
    QCOMPARE(list.RowIdentity(0).inodes, std::vector<std::uint64_t>{2});
    list.RemoveFirst();
    list.RemoveFirst();
    QCOMPARE(rowsOf(list), std::vector<std::string>{""});
    // The only row, with a text: removing it leaves one empty row.
    list.SetRowText(0, "x");
    list.RemoveFirst();
    QCOMPARE(rowsOf(list), std::vector<std::string>{""});
}

void ResultListTest::notificationsOncePerOperation() {
    ResultList list;
    int moved = 0;
    std::vector<int> changed;
    list.rowsChanged = [&] { ++moved; };
    list.rowChanged = [&](int row) { changed.push_back(row); };
    list.AppendPath("a");
    QCOMPARE(moved, 1);
    list.PadTo(13);
    QCOMPARE(moved, 2);
    list.PadTo(5);   // nothing to do
    QCOMPARE(moved, 2);
    list.RemoveFirst();
    QCOMPARE(moved, 3);
    list.SetRowCount(3);
    QCOMPARE(moved, 4);
    list.Clear();
    QCOMPARE(moved, 5);
    list.SetRowText(0, "x");
    QCOMPARE(changed, std::vector<int>{0});
    QCOMPARE(moved, 5);
}

void ResultListTest::removeFirstOverManyRows() {
    ResultList list;
    const int n = 100000;
    for (int i = 0; i < n; ++i) list.AppendPath("C:\\dir\\file" + std::to_string(i) + ".tmp", {1, {2, std::uint64_t(i)}});
    QCOMPARE(list.RowCount(), n + 1);
    for (int i = 0; i < n; ++i) {
        if (i % 25000 == 0) QCOMPARE(list.RowText(0), "C:\\dir\\file" + std::to_string(i) + ".tmp");
        list.RemoveFirst();
    }
    QCOMPARE(rowsOf(list), std::vector<std::string>{""});
}

QTEST_GUILESS_MAIN(ResultListTest)
#include "result_list_test.moc"
