// The deletion over plain rows: what counts as deleted, and how another thread steers it.
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <unistd.h>
#include <string>
#include <vector>

#include "clean/deletion.h"
#include "platform/file_system.h"
#include "search/result_list.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using test::TempTree;

namespace {

ListedRow listed(const std::string& text) {
    ListedRow row{text, {}};
    platform::IdentifyPath(text, row.identity);
    return row;
}

ListedRow typed(const std::string& text) { return {text, {}}; }

}  // namespace

class DeletionTest : public QObject {
    Q_OBJECT
private slots:
    void counts_data();
    void counts();
    void keepMarkKeepsTheFile_data();
    void keepMarkKeepsTheFile();
    void stopEndsBetweenTwoFiles();
    void everyRowSeenInOrder();
};

void DeletionTest::counts_data() {
    // Each row: "l" listed (with its identity), "t" typed (text only), "m" marked, "e" empty;
    // all of them name x.tmp, except "o", the listed other.tmp.
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QList<int>>("report");   // found, deleted, not deleted
    QTest::newRow("listed once") << "l" << QList<int>{1, 1, 0};
    QTest::newRow("listed twice: the second row finds it gone by this deletion") << "ll" << QList<int>{2, 2, 0};
    QTest::newRow("listed three times between others") << "lolel" << QList<int>{4, 4, 0};
    QTest::newRow("typed twice: a text alone says nothing of who went") << "tt" << QList<int>{2, 1, 1};
    QTest::newRow("typed, then listed: the listed row knows nothing of the typed one") << "tl" << QList<int>{2, 1, 1};
    QTest::newRow("listed, then typed") << "lt" << QList<int>{2, 1, 1};
    QTest::newRow("marked, then listed: the mark keeps the file") << "ml" << QList<int>{2, 0, 2};
    QTest::newRow("listed, then marked: the mark keeps the file") << "lm" << QList<int>{2, 0, 2};
    QTest::newRow("empty rows are not counted") << "eee" << QList<int>{0, 0, 0};
}

void DeletionTest::counts() {
    QFETCH(QString, rows);
    QFETCH(QList<int>, report);
    TempTree t;
    t.touch("d/x.tmp", "x");
    t.touch("d/other.tmp", "other");
    test::useDrives("C=" + t.root());
    std::vector<ListedRow> list;
    for (QChar c : rows) {
        switch (c.toLatin1()) {
        case 'l': list.push_back(listed("C:\\d\\x.tmp")); break;
        case 'o': list.push_back(listed("C:\\d\\other.tmp")); break;
        case 't': list.push_back(typed("C:\\d\\x.tmp")); break;
        case 'm': list.push_back({std::string(KeepMark) + "C:\\d\\x.tmp", listed("C:\\d\\x.tmp").identity}); break;
        default: list.push_back(typed("")); break;
        }
    }
    const DeletionCounts counts = DeleteListedRows(list);
    QCOMPARE((QList<int>{counts.found, counts.deleted, counts.notDeleted}), report);
    QCOMPARE(t.exists("d/x.tmp"), report[1] == 0);
    QVERIFY(t.exists("d"));
}

void DeletionTest::keepMarkKeepsTheFile_data() {
    // The tree: draft.~~~ (matched by two masks, so listed twice), x.tmp with a second name
    // x.bak (a hard link), and free.tmp. Each row: a path, "+" before it for the keep mark, "?"
    // for a row typed without identity. What stays and each row's outcome follow from the marks.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("kept");       // relative paths that must stay
    QTest::addColumn<QList<int>>("outcomes");    // DeletionOutcome per row
    QTest::addColumn<QList<int>>("report");      // found, deleted, not deleted
    const int deleted = static_cast<int>(DeletionOutcome::Deleted);
    const int mark = static_cast<int>(DeletionOutcome::KeptByMark);
    const int other = static_cast<int>(DeletionOutcome::KeptByOtherRow);
    QTest::newRow("listed twice, the first row marked")
        << QStringList{"+draft.~~~", "draft.~~~", "free.tmp"} << QStringList{"draft.~~~"}
        << QList<int>{mark, other, deleted} << QList<int>{3, 1, 2};
    QTest::newRow("listed twice, the second row marked")
        << QStringList{"draft.~~~", "+draft.~~~", "free.tmp"} << QStringList{"draft.~~~"}
        << QList<int>{other, mark, deleted} << QList<int>{3, 1, 2};
    QTest::newRow("two names of one file, the first marked")
        << QStringList{"+x.tmp", "x.bak"} << QStringList{"x.tmp", "x.bak"} << QList<int>{mark, other}
        << QList<int>{2, 0, 2};
    QTest::newRow("two names of one file, the second marked")
        << QStringList{"x.tmp", "+x.bak", "free.tmp"} << QStringList{"x.tmp", "x.bak"}
        << QList<int>{other, mark, deleted} << QList<int>{3, 1, 2};
    QTest::newRow("a marked row typed without identity keeps the listed file")
        << QStringList{"x.tmp", "+?x.bak"} << QStringList{"x.tmp", "x.bak"} << QList<int>{other, mark}
        << QList<int>{2, 0, 2};
    QTest::newRow("a typed row of a marked file stays too")
        << QStringList{"+x.tmp", "?x.bak"} << QStringList{"x.tmp", "x.bak"} << QList<int>{mark, other}
        << QList<int>{2, 0, 2};
    QTest::newRow("no mark: both names go, the second with the first")
        << QStringList{"x.tmp", "x.bak", "draft.~~~", "draft.~~~"} << QStringList{}
        << QList<int>{deleted, deleted, deleted, deleted} << QList<int>{4, 4, 0};
}

void DeletionTest::keepMarkKeepsTheFile() {
    QFETCH(QStringList, rows);
    QFETCH(QStringList, kept);
    QFETCH(QList<int>, outcomes);
    QFETCH(QList<int>, report);
    TempTree t;
    t.touch("d/draft.~~~", "draft");
    t.touch("d/x.tmp", "x");
    QVERIFY(::link(t.path("d/x.tmp").c_str(), t.path("d/x.bak").c_str()) == 0);
    t.touch("d/free.tmp", "free");
    test::useDrives("C=" + t.root());
    std::vector<ListedRow> list;
    for (QString row : rows) {
        const bool marked = row.startsWith('+');
        if (marked) row.remove(0, 1);
        const bool typedOnly = row.startsWith('?');
        if (typedOnly) row.remove(0, 1);
        const std::string path = "C:\\d\\" + row.toStdString();
        ListedRow r = typedOnly ? typed(path) : listed(path);
        if (marked) r.text = std::string(KeepMark) + r.text;
        list.push_back(std::move(r));
    }
    std::vector<DeletionOutcome> got;
    const DeletionCounts counts = DeleteListedRows(list, nullptr, &got);
    QList<int> gotOutcomes;
    for (DeletionOutcome o : got) gotOutcomes.push_back(static_cast<int>(o));
    QCOMPARE(gotOutcomes, outcomes);
    QCOMPARE((QList<int>{counts.found, counts.deleted, counts.notDeleted}), report);
    // The report matches the disk: every file kept is there, every other one gone.
    for (const char* rel : {"draft.~~~", "x.tmp", "x.bak", "free.tmp"}) {
        const bool listedRow = std::any_of(rows.begin(), rows.end(), [rel](const QString& r) { return r.endsWith(rel); });
        if (!listedRow) continue;
        QVERIFY2(t.exists(std::string("d/") + rel) == kept.contains(rel), rel);
    }
}

void DeletionTest::stopEndsBetweenTwoFiles() {
    TempTree t;
    std::vector<ListedRow> list;
    for (int i = 0; i < 5; ++i) t.touch("f" + std::to_string(i) + ".tmp");
    test::useDrives("C=" + t.root());
    for (int i = 0; i < 5; ++i) list.push_back(listed("C:\\f" + std::to_string(i) + ".tmp"));
    DeletionControl control;
    control.beforeRow = [&control](std::size_t row) {
        if (row == 2) control.stop = true;
    };
    const DeletionCounts counts = DeleteListedRows(list, &control);
    QCOMPARE(control.done.load(), std::size_t{2});
    QCOMPARE(counts.found, 5);
    QCOMPARE(counts.deleted, 2);
    QCOMPARE(counts.notDeleted, 3);
    for (int i = 0; i < 5; ++i) QCOMPARE(t.exists("f" + std::to_string(i) + ".tmp"), i >= 2);
}

void DeletionTest::everyRowSeenInOrder() {
    TempTree t;
    t.touch("a.tmp");
    test::useDrives("C=" + t.root());
    const std::vector<ListedRow> list{listed("C:\\a.tmp"), typed(""), typed("not a path")};
    DeletionControl control;
    std::vector<std::size_t> seen;
    std::vector<std::size_t> doneBefore;
    control.beforeRow = [&](std::size_t row) {
        seen.push_back(row);
        doneBefore.push_back(control.done.load());
    };
    const DeletionCounts counts = DeleteListedRows(list, &control);
    QCOMPARE(seen, (std::vector<std::size_t>{0, 1, 2}));
    QCOMPARE(doneBefore, (std::vector<std::size_t>{0, 1, 2}));
    QCOMPARE(control.done.load(), std::size_t{3});
    QCOMPARE((QList<int>{counts.found, counts.deleted, counts.notDeleted}), (QList<int>{2, 1, 1}));
}

QTEST_GUILESS_MAIN(DeletionTest)
#include "deletion_test.moc"
