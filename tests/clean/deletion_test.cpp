// The deletion over plain rows: what counts as deleted, and how another thread steers it.
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "clean/deletion.h"
#include "commands/delete_command.h"
#include "commands/window_state.h"
#include "platform/file_system.h"
#include "search/result_list.h"
#include "support/file_holder.h"
#include "support/headless_window.h"
#include "support/no_leases.h"
#include "support/rows.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using test::TempTree;

namespace {

using test::listed;

ListedRow typed(const std::string& text) { return {text, {}}; }


// A view that answers the question before a deletion as told, and keeps what it was asked.
struct AnsweringView : WindowView {
    bool answer = false;
    std::vector<std::string> asked;
    bool confirm(const std::string& question) override {
        asked.push_back(question);
        return answer;
    }
};

}  // namespace

class DeletionTest : public QObject {
    Q_OBJECT
private slots:
    void counts_data();
    void counts();
    void keepMarkKeepsTheFile_data();
    void keepMarkKeepsTheFile();
    void fileOpenedDuringTheDeletionStays_data();
    void fileOpenedDuringTheDeletionStays();
    void uncheckedOpenFilesNeedTheUsersWord();
    void stopEndsBetweenTwoFiles();
    void trashRunStoppedHalfWaySaysWhatMoved();
    void everyRowSeenInOrder();
};

void DeletionTest::counts_data() {
    // Each row: "l" listed (with its identity), "t" typed (text only), "m" marked, "e" empty;
    // all of them name x.tmp, except "o", the listed other.tmp.
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QList<int>>("report");   // found, deleted, not deleted
    QTest::addColumn<unsigned>("workers");
    for (unsigned workers : {1u, 3u}) {
        const auto row = [workers](const char* name) {
            return &QTest::newRow(qPrintable(QString("%1, %2 workers").arg(name).arg(workers)));
        };
        *row("listed once") << "l" << QList<int>{1, 1, 0} << workers;
        *row("listed twice: the second row finds it gone by this deletion") << "ll" << QList<int>{2, 2, 0} << workers;
        *row("listed three times between others") << "lolel" << QList<int>{4, 4, 0} << workers;
        *row("typed twice: a text alone says nothing of who went") << "tt" << QList<int>{2, 1, 1} << workers;
        *row("typed, then listed: the listed row knows nothing of the typed one") << "tl" << QList<int>{2, 1, 1} << workers;
        *row("listed, then typed") << "lt" << QList<int>{2, 1, 1} << workers;
        *row("marked, then listed: the mark keeps the file") << "ml" << QList<int>{2, 0, 2} << workers;
        *row("listed, then marked: the mark keeps the file") << "lm" << QList<int>{2, 0, 2} << workers;
        *row("empty rows are not counted") << "eee" << QList<int>{0, 0, 0} << workers;
    }
}

void DeletionTest::counts() {
    QFETCH(QString, rows);
    QFETCH(QList<int>, report);
    QFETCH(unsigned, workers);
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
    DeletionControl control;
    control.workers = workers;
    const DeletionCounts counts = DeleteListedRows(list, &control);
    QCOMPARE((QList<int>{counts.found, counts.deleted, counts.notDeleted}), report);
    QCOMPARE(t.exists("d/x.tmp"), report[1] == 0);
    QVERIFY(t.exists("d"));
}

void DeletionTest::keepMarkKeepsTheFile_data() {
    // The tree: d/draft.~~~ (matched by two masks, so listed twice), d/x.tmp with a second name
    // e/x.bak (a hard link in another folder), and d/free.tmp. Each row: a path, "+" before it
    // for the keep mark, "?" for a row typed without identity. What stays and each row's outcome
    // follow from the marks, with one worker or several.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("kept");       // relative paths that must stay
    QTest::addColumn<QList<int>>("outcomes");    // DeletionOutcome per row
    QTest::addColumn<QList<int>>("report");      // found, deleted, not deleted
    QTest::addColumn<unsigned>("workers");
    const int deleted = static_cast<int>(DeletionOutcome::Deleted);
    const int mark = static_cast<int>(DeletionOutcome::KeptByMark);
    const int other = static_cast<int>(DeletionOutcome::KeptByOtherRow);
    for (unsigned workers : {1u, 3u}) {
        const auto row = [workers](const char* name) {
            return &QTest::newRow(qPrintable(QString("%1, %2 workers").arg(name).arg(workers)));
        };
        *row("listed twice, the first row marked")
            << QStringList{"+d/draft.~~~", "d/draft.~~~", "d/free.tmp"} << QStringList{"d/draft.~~~"}
            << QList<int>{mark, other, deleted} << QList<int>{3, 1, 2} << workers;
        *row("listed twice, the second row marked")
            << QStringList{"d/draft.~~~", "d/free.tmp", "+d/draft.~~~"} << QStringList{"d/draft.~~~"}
            << QList<int>{other, deleted, mark} << QList<int>{3, 1, 2} << workers;
        *row("two names of one file, the first marked")
            << QStringList{"+d/x.tmp", "e/x.bak"} << QStringList{"d/x.tmp", "e/x.bak"} << QList<int>{mark, other}
            << QList<int>{2, 0, 2} << workers;
        *row("two names of one file, the second marked")
            << QStringList{"d/x.tmp", "d/free.tmp", "+e/x.bak"} << QStringList{"d/x.tmp", "e/x.bak"}
            << QList<int>{other, deleted, mark} << QList<int>{3, 1, 2} << workers;
        *row("a marked row typed without identity keeps the listed file")
            << QStringList{"d/x.tmp", "+?e/x.bak"} << QStringList{"d/x.tmp", "e/x.bak"} << QList<int>{other, mark}
            << QList<int>{2, 0, 2} << workers;
        *row("a typed row of a marked file stays too")
            << QStringList{"+d/x.tmp", "?e/x.bak"} << QStringList{"d/x.tmp", "e/x.bak"} << QList<int>{mark, other}
            << QList<int>{2, 0, 2} << workers;
        *row("no mark: both names go, the second with the first")
            << QStringList{"d/x.tmp", "e/x.bak", "d/draft.~~~", "d/free.tmp", "d/draft.~~~"} << QStringList{}
            << QList<int>{deleted, deleted, deleted, deleted, deleted} << QList<int>{5, 5, 0} << workers;
    }
}

void DeletionTest::keepMarkKeepsTheFile() {
    QFETCH(QStringList, rows);
    QFETCH(QStringList, kept);
    QFETCH(QList<int>, outcomes);
    QFETCH(QList<int>, report);
    QFETCH(unsigned, workers);
    TempTree t;
    t.touch("d/draft.~~~", "draft");
    t.touch("d/x.tmp", "x");
    t.mkdir("e");
    QVERIFY(::link(t.path("d/x.tmp").c_str(), t.path("e/x.bak").c_str()) == 0);
    t.touch("d/free.tmp", "free");
    test::useDrives("C=" + t.root());
    std::vector<ListedRow> list;
    for (QString row : rows) {
        const bool marked = row.startsWith('+');
        if (marked) row.remove(0, 1);
        const bool typedOnly = row.startsWith('?');
        if (typedOnly) row.remove(0, 1);
        const std::string path = "C:\\" + row.replace('/', '\\').toStdString();
        ListedRow r = typedOnly ? typed(path) : listed(path);
        if (marked) r.text = std::string(KeepMark) + r.text;
        list.push_back(std::move(r));
    }
    std::vector<DeletionOutcome> got;
    DeletionControl control;
    control.workers = workers;
    const DeletionCounts counts = DeleteListedRows(list, &control, &got);
    QList<int> gotOutcomes;
    for (DeletionOutcome o : got) gotOutcomes.push_back(static_cast<int>(o));
    QCOMPARE(gotOutcomes, outcomes);
    QCOMPARE((QList<int>{counts.found, counts.deleted, counts.notDeleted}), report);
    // The report matches the disk: every file kept is there, every other listed one gone.
    for (const char* rel : {"d/draft.~~~", "d/x.tmp", "e/x.bak", "d/free.tmp"}) {
        const bool listedRow = std::any_of(rows.begin(), rows.end(), [rel](const QString& r) { return r.endsWith(rel); });
        if (!listedRow) continue;
        QVERIFY2(t.exists(rel) == kept.contains(rel), rel);
    }
}

enum class Deleter { ThisUser, Nobody, NobodyOnOthersFiles };

void DeletionTest::fileOpenedDuringTheDeletionStays_data() {
    // this user: the test's own user deletes its own files (root too takes the lease). nobody: an
    // ordinary user deletes its own files. others' files: an ordinary user deletes root's files
    // from a folder anyone may write; no lease can be had on them, so whether root's processes
    // use them cannot be told and every one stays, held or not. The holder opens its file just
    // before the file's turn.
    QTest::addColumn<int>("deleter");
    QTest::addColumn<unsigned>("workers");
    for (unsigned workers : {1u, 3u}) {
        QTest::newRow(qPrintable(QString("this user, %1 workers").arg(workers))) << int(Deleter::ThisUser) << workers;
        QTest::newRow(qPrintable(QString("nobody, %1 workers").arg(workers))) << int(Deleter::Nobody) << workers;
        QTest::newRow(qPrintable(QString("nobody on root's files, %1 workers").arg(workers)))
            << int(Deleter::NobodyOnOthersFiles) << workers;
    }
}

void DeletionTest::fileOpenedDuringTheDeletionStays() {
    QFETCH(int, deleter);
    QFETCH(unsigned, workers);
    const bool unprivileged = deleter != int(Deleter::ThisUser);
    if (unprivileged && !test::isRoot()) QSKIP("needs root: files of a user and another, deleted by the user nobody");
    TempTree t;
    t.mkdir("d", 0777);
    for (const char* name : {"a.tmp", "b.tmp", "c.tmp", "d.tmp"}) {
        t.touch(std::string("d/") + name, name, 0644);
        if (deleter == int(Deleter::Nobody)) QCOMPARE(::chown(t.path(std::string("d/") + name).c_str(), 65534, 65534), 0);
    }
    test::useDrives("C=" + t.root());
    std::vector<ListedRow> list;
    for (const char* name : {"a.tmp", "b.tmp", "c.tmp", "d.tmp"}) list.push_back(listed(std::string("C:\\d\\") + name));
    const std::string held = t.path("d/c.tmp");
    // The deletion has begun (a.tmp went) when another process opens c.tmp, just before its turn.
    // (One folder: its rows go in order on one of the workers.)
    test::FileHolder holder;
    bool opened = false;
    DeletionControl control;
    control.workers = workers;
    control.beforeRow = [&](std::size_t row) {
        if (row == 2) opened = holder.Open(held);
    };
    const auto run = [&]() -> int {
        std::vector<DeletionOutcome> outcomes;
        const DeletionCounts counts = DeleteListedRows(list, &control, &outcomes);
        if (!opened) return 10;
        using O = DeletionOutcome;
        const std::vector<DeletionOutcome> expected =
            deleter == int(Deleter::NobodyOnOthersFiles)
                ? std::vector<DeletionOutcome>{O::InUseUnknown, O::InUseUnknown, O::InUseUnknown, O::InUseUnknown}
                : std::vector<DeletionOutcome>{O::Deleted, O::Deleted, O::InUse, O::Deleted};
        if (outcomes != expected) return 11;
        const int deleted = deleter == int(Deleter::NobodyOnOthersFiles) ? 0 : 3;
        return counts.found == 4 && counts.deleted == deleted && counts.notDeleted == 4 - deleted ? 0 : 12;
    };
    // The holder is started by the test itself (root, when the deleter is nobody).
    QCOMPARE(unprivileged ? test::runUnprivileged(run) : run(), 0);
    holder.Release();
    const bool othersFiles = deleter == int(Deleter::NobodyOnOthersFiles);
    QCOMPARE(t.exists("d/a.tmp"), othersFiles);
    QCOMPARE(t.exists("d/b.tmp"), othersFiles);
    QCOMPARE(t.read("d/c.tmp"), std::string("c.tmp"));
    QCOMPARE(t.exists("d/d.tmp"), othersFiles);
}

void DeletionTest::uncheckedOpenFilesNeedTheUsersWord() {
    TempTree t;
    for (const char* name : {"a.tmp", "b.tmp"}) t.touch(std::string("d/") + name, name);
    test::useDrives("C=" + t.root());
    const std::vector<ListedRow> list{listed("C:\\d\\a.tmp"), listed("C:\\d\\b.tmp")};
    const int rc = test::runInChild(
        [&]() -> int {
            if (platform::OpenFilesCheckable()) return 20;
            // Asked nobody: nothing goes, and the counts say why.
            DeletionCounts counts = DeleteListedRows(list);
            if (!counts.openFilesUnchecked || counts.deleted != 0 || counts.notDeleted != 2) return 21;
            if (::access(t.path("d/a.tmp").c_str(), F_OK) != 0) return 22;
            // The window asks; Нет deletes nothing and leaves the list as it was.
            WindowState w;
            test::SetUpHeadless(w);
            AnsweringView view;
            w.SetView(&view);
            for (const ListedRow& row : list) w.results.AppendPath(row.text, row.identity);
            const std::vector<std::string> before = test::rowsOf(w.results);
            DeleteListedFiles(w);
            if (view.asked != std::vector<std::string>{"Открытые файлы проверить нельзя. Удалить файлы без этой проверки?"})
                return 23;
            if (test::rowsOf(w.results) != before || ::access(t.path("d/a.tmp").c_str(), F_OK) != 0) return 24;
            // Да: the files go without the check.
            view.answer = true;
            DeleteListedFiles(w);
            if (view.asked.size() != 2 || test::rowsOf(w.results) != test::reportRows(2, 2, 0)) return 25;
            return ::access(t.path("d/a.tmp").c_str(), F_OK) != 0 && ::access(t.path("d/b.tmp").c_str(), F_OK) != 0 ? 0 : 26;
        },
        test::RefuseLeases);
    if (rc == 77) QSKIP("no seccomp filter can be set here");
    QCOMPARE(rc, 0);
    // Here, where leases can be had, nothing is asked.
    QVERIFY(platform::OpenFilesCheckable());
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

// A run to the trash stopped half-way: each row says what became of its file, and where those
// that moved went is exactly what the trash holds.
void DeletionTest::trashRunStoppedHalfWaySaysWhatMoved() {
    TempTree t;
    t.mkdir("data");
    test::setEnv("XDG_DATA_HOME", t.path("data").c_str());
    std::vector<ListedRow> list;
    for (int i = 0; i < 6; ++i) t.touch("d/f" + std::to_string(i) + ".tmp", "x");
    test::useDrives("C=" + t.root());
    for (int i = 0; i < 6; ++i) list.push_back(listed("C:\\d\\f" + std::to_string(i) + ".tmp"));
    std::vector<platform::TrashedFile> trashed;
    DeletionControl control;
    control.trashTime = 1700000000;
    control.trashed = &trashed;
    control.beforeRow = [&control](std::size_t row) {
        if (row == 4) control.stop = true;
    };
    std::vector<DeletionOutcome> outcomes;
    const DeletionCounts counts = DeleteListedRows(list, &control, &outcomes);
    QCOMPARE(counts.deleted, 4);
    QCOMPARE(counts.bytesFreed, std::uint64_t{0});
    QVERIFY(counts.bytesTrashed > 0);
    for (int i = 0; i < 6; ++i) {
        const std::string name = "f" + std::to_string(i) + ".tmp";
        if (i < 4) {
            QCOMPARE(outcomes[std::size_t(i)], DeletionOutcome::Trashed);
            QCOMPARE(trashed[std::size_t(i)].name, name);
            QCOMPARE(trashed[std::size_t(i)].original, t.path("d/" + name));
            QVERIFY(t.exists("data/Trash/files/" + name) && t.exists("data/Trash/info/" + name + ".trashinfo"));
            QVERIFY(!t.exists("d/" + name));
        } else {
            QCOMPARE(outcomes[std::size_t(i)], DeletionOutcome::NotReached);
            QVERIFY(trashed[std::size_t(i)].name.empty());
            QVERIFY(t.exists("d/" + name) && !t.exists("data/Trash/files/" + name));
        }
    }
}

void DeletionTest::everyRowSeenInOrder() {
    TempTree t;
    t.touch("a.tmp");
    test::useDrives("C=" + t.root());
    const std::vector<ListedRow> list{listed("C:\\a.tmp"), typed(""), typed("not a path")};
    DeletionControl control;
    std::vector<std::size_t> seen;
    std::vector<std::size_t> doneBefore;
    std::vector<std::size_t> currentBefore;
    control.beforeRow = [&](std::size_t row) {
        seen.push_back(row);
        doneBefore.push_back(control.done.load());
        currentBefore.push_back(control.current.load());
    };
    const DeletionCounts counts = DeleteListedRows(list, &control);
    QCOMPARE(seen, (std::vector<std::size_t>{0, 1, 2}));
    QCOMPARE(doneBefore, (std::vector<std::size_t>{0, 1, 2}));
    QCOMPARE(currentBefore, (std::vector<std::size_t>{DeletionControl::kNoRow, 0, 1}));
    QCOMPARE(control.done.load(), std::size_t{3});
    QCOMPARE(control.current.load(), std::size_t{2});
    QCOMPARE((QList<int>{counts.found, counts.deleted, counts.notDeleted}), (QList<int>{2, 1, 1}));
}

QTEST_GUILESS_MAIN(DeletionTest)
#include "deletion_test.moc"
