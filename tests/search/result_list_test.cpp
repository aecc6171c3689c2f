/*
 * Checks the list behind a search result, where each row is a text with a file identity and at
 * least one row remains. AppendPath fills the trailing row and adds an empty one behind it, and
 * AppendPaths gives the same rows for a whole batch. SetRowCount, PadTo, RemoveFirst and Clear
 * change the number of rows, while SetRowText and ToggleKeepMark change one row's text in place.
 * The callback rowsChanged reports the first kind of change and rowChanged the second. The last
 * test runs these operations against a plain vector that follows the same rules.
 */
#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "search/result_list.h"

#include "support/rows.h"

using namespace kelvane;
using kelvane::test::rowsOf;

namespace {

// Russian for "Do not delete:", spelled out apart from KeepMark so that a change to the constant
// makes tests fail. The file has to stay UTF-8, since the bytes of this literal count.
const std::string kMark = "Не удалять:";

QByteArray bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

// A row as a plain value, for comparing whole lists: text, device, inodes, birth.
struct PlainRow {
    std::string text;
    std::uint64_t device = 0;
    std::vector<std::uint64_t> inodes;
    std::uint64_t birth = 0;
    bool operator==(const PlainRow&) const = default;
};

std::vector<PlainRow> plainRows(const ResultList& list) {
    std::vector<PlainRow> rows;
    for (int r = 0; r < list.RowCount(); ++r) {
        const platform::EntryIdentity& id = list.RowIdentity(r);
        rows.push_back({list.RowText(r), id.device, id.inodes.ToVector(), id.birth});
    }
    return rows;
}

// Gives one text for a whole list. A row C:\a.tmp with device 1, inode 5 and birth 0 becomes
// [C:\a.tmp 1: 5 @0].
std::string describe(const std::vector<PlainRow>& rows) {
    std::string s;
    for (const PlainRow& r : rows) {
        s += "[" + r.text + " " + std::to_string(r.device) + ":";
        for (auto i : r.inodes) s += " " + std::to_string(i);
        s += " @" + std::to_string(r.birth) + "]";
    }
    return s;
}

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
    void appendPathsIsAppendPathInTurn_data();
    void appendPathsIsAppendPathInTurn();
    void clearLeavesOneEmptyRow_data();
    void clearLeavesOneEmptyRow();
    void padTo_data();
    void padTo();
    void setRowCount_data();
    void setRowCount();
    void removeFirst();
    void notificationsOncePerOperation();
    void removeFirstOverManyRows();
    void mixedOperationsMatchPlainRows();
};

void ResultListTest::keepMarkIsTwentyUtf8Bytes() {
    // Nine Cyrillic letters of two bytes each, a blank and a colon: 18 + 1 + 1 = 20.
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
    // The comparison is by bytes and does not fold case: capital Е is d0 95, where the mark has d0
    // b5.
    QTest::newRow("upper-case Н differs: НЕ") << bytes("НЕ удалять:C:\\x") << false;
    QTest::newRow("without the colon") << bytes("Не удалять C:\\x") << false;
}

void ResultListTest::hasKeepMark() {
    QFETCH(QByteArray, text);
    QFETCH(bool, marked);
    QCOMPARE(HasKeepMark(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))), marked);
}

void ResultListTest::toggle_data() {
    // QByteArray and not QString, because the last case holds bytes that are not UTF-8 and a
    // conversion would replace them.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // False where the first press loses something. The mark alone becomes empty, and an empty row
    // takes no mark; a doubled mark before x is down to x after two presses.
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
    // Compares the outcome with the expected flag, so a case marked false also fails if the old
    // text does come back.
    QCOMPARE(bytes(list.RowText(1)) == before, secondPressGivesBack);
}

void ResultListTest::toggleKeepsIdentityAndNotifiesOnce() {
    ResultList list;
    platform::EntryIdentity id{7, {11, 12}};
    list.AppendPath("C:\\a\\b.tmp", id);
    std::vector<int> changed;
    int moved = 0;
    // Both callbacks are set after AppendPath, whose own notification would otherwise be counted.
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

void ResultListTest::appendPathsIsAppendPathInTurn_data() {
    QTest::addColumn<int>("before");       // rows appended one at a time first
    QTest::addColumn<int>("batch");        // paths in the batch
    QTest::addColumn<int>("identities");   // identities given with it
    QTest::newRow("a batch into a new list") << 0 << 3 << 3;
    QTest::newRow("a batch after single rows") << 2 << 3 << 3;
    QTest::newRow("fewer identities than paths: the rest have none") << 1 << 4 << 2;
    QTest::newRow("a batch of one") << 1 << 1 << 1;
    QTest::newRow("an empty batch changes nothing") << 2 << 0 << 0;
}

void ResultListTest::appendPathsIsAppendPathInTurn() {
    QFETCH(int, before);
    QFETCH(int, batch);
    QFETCH(int, identities);
    ResultList byBatch;
    ResultList byRow;
    for (int i = 0; i < before; ++i) {
        byBatch.AppendPath("C:\\first" + std::to_string(i), {1, {std::uint64_t(i + 1)}});
        byRow.AppendPath("C:\\first" + std::to_string(i), {1, {std::uint64_t(i + 1)}});
    }
    int moved = 0;
    byBatch.rowsChanged = [&] { ++moved; };
    std::vector<std::string> paths;
    std::vector<platform::EntryIdentity> ids;
    for (int i = 0; i < batch; ++i) {
        // The length matters: these 38 characters do not fit inside the string object, so they sit
        // on the heap and keep their address when the string is moved. With a short name the
        // pointer check at the end would fail.
        paths.push_back("C:\\a folder with a long name\\file" + std::to_string(i) + ".tmp");
        // With 4 paths and 2 identities, paths 0 and 1 get one each and paths 2 and 3 are expected
        // to have none.
        if (i < identities) ids.push_back({2, {10, std::uint64_t(100 + i)}, std::uint64_t(7 + i)});
    }
    // byRow copies from paths and ids, so it has to be filled before both are moved away. The
    // pointer to the first text is taken before the move for the same reason.
    for (int i = 0; i < batch; ++i)
        byRow.AppendPath(paths[std::size_t(i)], i < identities ? ids[std::size_t(i)] : platform::EntryIdentity{});
    const char* firstText = paths.empty() ? nullptr : paths.front().data();

    byBatch.AppendPaths(std::move(paths), std::move(ids));
    QCOMPARE(describe(plainRows(byBatch)), describe(plainRows(byRow)));
    // One notification for the batch however long it is, and none for an empty one.
    QCOMPARE(moved, batch > 0 ? 1 : 0);
    // Taken over, not copied: the row holds the very characters that were handed in.
    if (firstText) QCOMPARE(static_cast<const void*>(byBatch.RowText(before).data()), static_cast<const void*>(firstText));
}

void ResultListTest::clearLeavesOneEmptyRow_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("taken");
    QTest::newRow("a short list") << 20 << false;
    QTest::newRow("a large list, whose memory goes back") << 50000 << false;
    QTest::newRow("a large list, its rows taken to be freed elsewhere") << 50000 << true;
}

void ResultListTest::clearLeavesOneEmptyRow() {
    QFETCH(int, rows);
    QFETCH(bool, taken);
    ResultList list;
    for (int i = 0; i < rows; ++i) list.AppendPath("C:\\" + std::to_string(i), {1, {std::uint64_t(i + 1)}});
    list.ToggleKeepMark(3);
    // Points into the list's own storage. Clear() ends the use of that string, so it is read again
    // only when the rows were taken.
    const std::string* last = &list.RowText(rows - 1);
    int moved = 0;
    list.rowsChanged = [&] { ++moved; };
    std::shared_ptr<const void> old;
    // TakeRows() empties the list as Clear() does but hands the old rows out in a type-erased
    // shared pointer, so the cost of freeing them falls where the last holder lets go.
    if (taken) old = list.TakeRows(); else list.Clear();
    QCOMPARE(moved, 1);
    // Taken rows stay whole until their holder lets go.
    if (taken) QCOMPARE(*last, "C:\\" + std::to_string(rows - 1));
    // Lets the taken rows go before the list is looked at again, so the checks below also show
    // that it does not depend on them. After Clear() the pointer is null and this does nothing.
    old.reset();
    QCOMPARE(rowsOf(list), std::vector<std::string>{""});
    QVERIFY(list.RowIdentity(0).empty());
    // Nothing dropped ever comes back.
    list.SetRowCount(25);
    QCOMPARE(rowsOf(list), std::vector<std::string>(25));
    for (int r = 0; r < 25; ++r) QVERIFY(list.RowIdentity(r).empty());
}

void ResultListTest::padTo_data() {
    QTest::addColumn<int>("paths");
    // The larger of paths + 1 and 13, since the trailing empty row counts: 12 paths make 13 rows
    // already.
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
    // The list starts with four rows. A count of 0 or below keeps row 0 with its text "a", so it
    // does not act as Clear() does.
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
    // The identity moves up together with its text.
    QCOMPARE(list.RowIdentity(0).inodes, std::vector<std::uint64_t>{2});
    list.RemoveFirst();
    // Only one empty row is left here, and removing that gives one empty row again.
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
    // A single entry after all the calls above: appending, padding, removing, cutting and clearing
    // report through rowsChanged alone.
    QCOMPARE(changed, std::vector<int>{0});
    QCOMPARE(moved, 5);
}

void ResultListTest::removeFirstOverManyRows() {
    ResultList list;
    const int n = 100000;
    for (int i = 0; i < n; ++i) list.AppendPath("C:\\dir\\file" + std::to_string(i) + ".tmp", {1, {2, std::uint64_t(i)}});
    QCOMPARE(list.RowCount(), n + 1);
    // If each removal moved all the rows behind it up by one, this loop would take about
    // 5,000,000,000 moves, so with this n a slow RemoveFirst is plain to see.
    for (int i = 0; i < n; ++i) {
        if (i % 25000 == 0) QCOMPARE(list.RowText(0), "C:\\dir\\file" + std::to_string(i) + ".tmp");
        list.RemoveFirst();
    }
    QCOMPARE(rowsOf(list), std::vector<std::string>{""});
}

void ResultListTest::mixedOperationsMatchPlainRows() {
    // Every operation, in a long fixed pseudo-random order, against a plain vector of rows that
    // follows the documented rules; batches and single rows interleave.
    ResultList list;
    std::vector<PlainRow> plain(1);
    std::uint32_t lcg = 12345;
    // The fixed seed gives the same steps in every run. The low bits of such a generator repeat
    // after a short while, so the upper 16 are used. The first draw is 54236, and 54236 % 9 = 2
    // makes the first step a batch. n must not be 0.
    const auto next = [&lcg](std::uint32_t n) {
        lcg = lcg * 1103515245u + 12345u;
        return (lcg >> 16) % n;
    };
    // Overwrites the last row whatever it holds, so a text that SetRowText put there is gone after
    // the next append. The list has to do the same.
    const auto appendPlain = [&plain](const std::string& text, const platform::EntryIdentity& id) {
        plain.back() = {text, id.device, id.inodes.ToVector(), id.birth};
        plain.emplace_back();
    };
    int made = 0;
    for (int step = 0; step < 3000; ++step) {
        const int rows = static_cast<int>(plain.size());
        switch (next(9)) {
        case 0:
        case 1: {
            const std::string text = "C:\\single" + std::to_string(++made);
            const platform::EntryIdentity id =
                next(3) == 0 ? platform::EntryIdentity{} : platform::EntryIdentity{3, {std::uint64_t(made)}, std::uint64_t(made % 3)};
            list.AppendPath(text, id);
            appendPlain(text, id);
            break;
        }
        case 2: {
            std::vector<std::string> texts;
            std::vector<platform::EntryIdentity> ids;
            const std::uint32_t n = next(6);
            // Lies between 0 and n, both included, so a batch may come with no identities, some or
            // all.
            const std::uint32_t withId = next(n + 1);
            for (std::uint32_t i = 0; i < n; ++i) {
                texts.push_back("C:\\batch\\" + std::to_string(++made));
                if (i < withId) ids.push_back({4, {7, std::uint64_t(made)}, 1});
            }
            // The model is updated first, because texts and ids are given away below.
            for (std::uint32_t i = 0; i < n; ++i)
                appendPlain(texts[i], i < withId ? ids[i] : platform::EntryIdentity{});
            list.AppendPaths(std::move(texts), std::move(ids));
            break;
        }
        case 3: {
            // Gives -1 to rows + 2. With 4 rows the draw is 0..7 and the count -1..6, which covers
            // counts below one, a cut and growth.
            const int count = static_cast<int>(next(std::uint32_t(rows) + 4)) - 1;
            list.SetRowCount(count);
            plain.resize(static_cast<std::size_t>(std::max(count, 1)));
            break;
        }
        case 4: {
            // Lies between 0 and rows + 7; a count that is not above rows has to leave the list
            // alone.
            const int count = static_cast<int>(next(std::uint32_t(rows) + 8));
            list.PadTo(count);
            if (count > rows) plain.resize(static_cast<std::size_t>(count));
            break;
        }
        case 5:
            list.RemoveFirst();
            plain.erase(plain.begin());
            if (plain.empty()) plain.emplace_back();
            break;
        case 6: {
            const int row = static_cast<int>(next(std::uint32_t(rows)));
            list.SetRowText(row, "set" + std::to_string(step));
            // Only the text changes in the model, so the row has to keep its identity.
            plain[std::size_t(row)].text = "set" + std::to_string(step);
            break;
        }
        case 7: {
            const int row = static_cast<int>(next(std::uint32_t(rows)));
            list.ToggleKeepMark(row);
            std::string& t = plain[std::size_t(row)].text;
            if (HasKeepMark(t)) t = t.substr(KeepMark.size());
            else if (!t.empty()) t = std::string(KeepMark) + t;
            break;
        }
        case 8:
            // Clears in about one of 90 steps, which gives the list time to grow. Otherwise the
            // step changes nothing and is only compared.
            if (next(10) == 0) {
                list.Clear();
                plain.assign(1, PlainRow{});
            }
            break;
        }
        // The lists are compared in full after every step, so the number in the message is that of
        // the first operation whose result differs.
        QVERIFY2(plainRows(list) == plain, qPrintable(QString("step %1: %2 / %3").arg(step).arg(
                                                QString::fromStdString(describe(plainRows(list))),
                                                QString::fromStdString(describe(plain)))));
    }
}

QTEST_GUILESS_MAIN(ResultListTest)
#include "result_list_test.moc"
