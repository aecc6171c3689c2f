// The command line, as scripts and timers meet it: the built program run as a child process with
// no display, its output, its exit status and the tree it leaves.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/plan.h"
#include "commands/delete_command.h"
#include "commands/search_command.h"
#include "masks/mask_table.h"
#include "platform/file_system.h"
#include "search/result_list.h"
#include "support/headless_window.h"
#include "support/hives.h"
#include "support/no_leases.h"
#include "support/program_run.h"
#include "support/rows.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using Strings = std::vector<std::string>;
using namespace kelvane::test::cli;

namespace {


// The mixed tree: a hit for each mask, near misses, a file two masks find, hidden and read-only
// files, a folder whose name matches, links and a FIFO (never listed), a package's file.
void MakeMixedTree(Drive& d) {
    // Tests that compare the program with the window call this once for each of two drives, so
    // both sides start from equal trees and neither sees what the other deleted.
    test::TempTree& t = d.tree;
    t.touch("a.bak", "a");
    t.touch("B.BAK", "bb");
    t.touch("x.bak1", "near miss");
    t.touch("c.old", "ccc");
    t.touch("t/d.tmp", "dddd");
    t.touch("t/.hidden.tmp", "h");
    // Removing a file asks for write permission on its folder, not on the file, so mode 0444 alone
    // does not make this one stay.
    t.touch("t/ro.tmp", "r", 0444);
    t.touch("three.~~~", "3");
    t.touch("z.chk", "z");
    t.touch("y._mp", "y");
    t.touch("w.---", "w");
    t.touch("dir.tmp/inner.tmp", "in");
    t.touch("deep/l1/l2/e.tmp", "e");
    t.symlink("a.bak", "link.tmp");
    t.mkfifo("fifo.tmp");
    t.touch("pkg/owned.tmp", "owned");
    t.touch("keep.txt", "not matched");
    d.own({"pkg", "pkg/owned.tmp"});
}

// The boxes are turned into names in the order given, so {3, 2} asks for tmp,old. This lets a test
// see that the rows follow the mask table and not the order of the words.
QStringList MaskArgs(const QList<int>& boxes) {
    QStringList names;
    for (int box : boxes) names << QString::fromStdString(std::string(MaskEntryOf(box).valueName));
    return {"--mask", names.join(',')};
}

// The window's rows on the same kind of tree: relative paths, "K " before a row with the keep mark.
Strings WindowRows(const Drive& d, const QList<int>& boxes) {
    // The window's search runs inside the test process, so its drives and package folder are set
    // in this process. The program under test gets its own through the environment of its child
    // process.
    test::useDrives("C=" + d.root());
    test::setEnv("DPKG_ADMINDIR", d.tree.path("dpkg").c_str());
    test::HeadlessWindow win;
    for (int box : boxes) win.w.SetTicked(box, true);
    SearchTempFiles(win.w);
    Strings rows;
    for (const std::string& text : test::rowsOf(win.w.results)) {
        if (text.empty()) continue;
        const bool marked = HasKeepMark(text);
        // The mark is taken off first, then the three characters of "C:\", and the backslashes are
        // turned round. "C:\t\d.tmp" becomes "t/d.tmp", the form that PlanRows gives for the
        // program's rows.
        std::string path = marked ? text.substr(KeepMark.size()) : text;
        path = path.substr(3);
        std::replace(path.begin(), path.end(), '\\', '/');
        rows.push_back((marked ? "K " : "") + path);
    }
    return rows;
}

// The window's deletion after its search: the report's three counts.
QList<int> WindowClean(const Drive& d, const QList<int>& boxes) {
    test::useDrives("C=" + d.root());
    test::setEnv("DPKG_ADMINDIR", d.tree.path("dpkg").c_str());
    test::HeadlessWindow win;
    for (int box : boxes) win.w.SetTicked(box, true);
    // The deletion works on the rows this search left in win.w.results, and then the same list
    // holds the report, which is why the rows are read only afterwards.
    SearchTempFiles(win.w);
    DeleteListedFiles(win.w);
    QList<int> counts;
    const Strings report = test::rowsOf(win.w.results);
    // Rows 2 to 4 of the report each end in a number after their last blank. They are taken in the
    // order found, deleted, not deleted, which sameCleanAsTheWindow relies on when it builds its
    // own list from the JSON.
    for (int row = 2; row <= 4; ++row) counts << std::stoi(report[std::size_t(row)].substr(report[std::size_t(row)].rfind(' ') + 1));
    return counts;
}

Strings PlanRows(const Drive& d, const QJsonObject& plan) {
    Strings rows;
    for (const QJsonValue& v : plan.value("rows").toArray()) {
        const QJsonObject row = v.toObject();
        // Just the package reason becomes "K ", to match the keep mark that WindowRows turns into
        // the same prefix. A row kept for another reason would come out here without one.
        const bool package = row.value("kept").toObject().value("reason").toString() == "package";
        rows.push_back((package ? "K " : "") + d.rel(row.value("path").toString().toStdString()));
    }
    return rows;
}

// The outcome the report gives a row, by its path relative to the root.
QString OutcomeOf(const Drive& d, const QJsonObject& report, const std::string& rel) {
    // The first row with the path answers, so for a file listed twice this gives the outcome of
    // its first row. A file with no row gives a text that no outcome equals, so that a comparison
    // fails and shows why.
    for (const QJsonValue& v : report.value("rows").toArray())
        if (v.toObject().value("path").toString().toStdString() == d.tree.path(rel))
            return v.toObject().value("outcome").toString();
    return "<not listed>";
}

// A child that holds a file open until killed; started once it has opened it.
struct Holder {
    QProcess p;
    explicit Holder(const std::string& path) {
        // The path goes in as $0, so the shell does not take it apart whatever it holds. "ready"
        // is printed after descriptor 3 is open, so a test that has read it knows the file is
        // held. The last exec puts sleep in the shell's place under the same process id, which is
        // why tests may expect the name "sleep" and p.processId() as the holder.
        p.start("sh", {"-c", "exec 3<\"$0\"; echo ready; exec sleep 120", QString::fromStdString(path)});
        p.waitForReadyRead(30000);
    }
    // The holder goes with its scope, even when a failed check leaves the test early, and the wait
    // makes sure the file is let go before the tree is removed.
    ~Holder() {
        p.kill();
        p.waitForFinished();
    }
    bool holding() { return p.state() == QProcess::Running; }
};

qint64 UsedBytes(const std::string& folder) {
    struct statvfs s {};
    if (::statvfs(folder.c_str(), &s) != 0) return -1;
    // f_bfree counts all free blocks, those kept for root included, so the difference is what is
    // truly in use. Block counts are in units of f_frsize.
    return qint64(s.f_blocks - s.f_bfree) * qint64(s.f_frsize);
}

// Bytes freed against the file system, run in a private mount namespace: a tmpfs holds plain
// files, hard links (one name listed, or both), an open file and a sparse file.
int BytesFreedMain(const std::string& folder) {
    // QCoreApplication keeps references to argc and argv, so they are locals that live as long as
    // app. The result is an exit status read by bytesFreedMatchTheFileSystem: 0 for success, 77
    // when no tmpfs can be mounted, and 20 to 26 for the step that failed.
    int argc = 1;
    char name[] = "bytes";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "mode=0755,size=256m", "tmpfs", QString::fromStdString(folder)}) != 0)
        return 77;
    const auto write = [&folder](const std::string& rel, std::size_t bytes) {
        const std::string path = folder + "/" + rel;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string block(bytes, 'x');
        // A short write counts as a failure, since the sizes below depend on each file having all
        // its bytes.
        const bool ok = fd >= 0 && ::write(fd, block.data(), block.size()) == ssize_t(block.size());
        if (fd >= 0) ::close(fd);
        return ok;
    };
    ::mkdir((folder + "/d").c_str(), 0755);
    ::mkdir((folder + "/prefix").c_str(), 0755);
    bool ok = write("one.tmp", 1) && write("d/ten.tmp", 10000) && write("d/mega.tmp", 1 << 20) &&
              write("linked.tmp", 50000) && write("pair1.tmp", 70000) && write("open.tmp", 30000);
    // linked.tmp shares its blocks with outside.dat, which no mask finds, so deleting it frees
    // nothing. pair1 and pair2 are both listed, and their 70000 bytes come free once, with the
    // second name.
    ok = ok && ::link((folder + "/linked.tmp").c_str(), (folder + "/outside.dat").c_str()) == 0;
    ok = ok && ::link((folder + "/pair1.tmp").c_str(), (folder + "/d/pair2.tmp").c_str()) == 0;
    // Sparse: 64 MiB long, two written blocks.
    const int sparse = ::open((folder + "/sparse.tmp").c_str(), O_WRONLY | O_CREAT, 0644);
    // The two single bytes lie at the start and at offset 67108863, so the file is 64 MiB long
    // while just the pages that hold them take up space. A report that added up lengths would be
    // far too large.
    ok = ok && sparse >= 0 && ::pwrite(sparse, "s", 1, 0) == 1 && ::pwrite(sparse, "e", 1, (64 << 20) - 1) == 1;
    if (sparse >= 0) ::close(sparse);
    if (!ok) return 20;
    // The file is held before the first count, so its blocks are in both counts and do not disturb
    // the difference.
    Holder holder(folder + "/open.tmp");
    if (!holder.holding()) return 21;
    ::sync();
    const qint64 before = UsedBytes(folder);
    // The program is run on the whole tmpfs, with a prefix that holds no settings and a package
    // folder that does not exist. The mask is therefore given in the arguments.
    const Ran ran = RunProgram(Environment(folder, folder + "/prefix", folder + "/no-dpkg"),
                               {"clean", "--mask", "tmp", "--json"});
    const qint64 after = UsedBytes(folder);
    const QJsonObject report = JsonOf(ran);
    const qint64 freed = report.value("bytes_freed").toInteger(-1);
    const int deleted = report.value("deleted").toInt(-1);
    // Both figures are printed before they are judged, because the exit status alone would not
    // tell how far apart they were.
    std::fprintf(stderr, "used before %lld, after %lld, drop %lld; reported freed %lld in %d files\n",
                 static_cast<long long>(before), static_cast<long long>(after), static_cast<long long>(before - after),
                 static_cast<long long>(freed), deleted);
    if (ran.crashed || ran.status != 0) {
        std::fprintf(stderr, "%s\n", qPrintable(Context(ran)));
        return 22;
    }
    // one, ten, mega, linked (its other name stays), pair1 and pair2, sparse: the open file stays.
    if (deleted != 7) return 23;
    if (::access((folder + "/open.tmp").c_str(), F_OK) != 0 || ::access((folder + "/outside.dat").c_str(), F_OK) != 0)
        return 24;
    // The reported figure may differ from the file system's by up to one 4096-byte block for each
    // deleted file: 7 files allow 28672 bytes. Counting linked.tmp's 50000 bytes as freed would
    // already go past that.
    if (std::llabs((before - after) - freed) > 4096LL * deleted) return 25;
    // What was freed: more than the mega file and the pair, less than the sparse file's length.
    if (freed < (1 << 20) + 70000 || freed > (8 << 20)) return 26;
    return 0;
}

}  // namespace

// Nearly all tests follow one path: a Drive holds a temporary tree, the built program runs on it
// as a child, and CHECK_RAN compares the exit status before the output and the tree are looked at.
// Data functions give the cases to the test of the same name. Where a plan is tested, list --json
// writes it, the test changes the plan or the tree, and clean --plan reads it back. The two
// comparisons with the window also run the window's own search and deletion, inside this process.
class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void helpAndVersion_data();
    void helpAndVersion();
    void usageErrors_data();
    void usageErrors();
    void unreadableInputs_data();
    void unreadableInputs();
    void noDisplay_data();
    void noDisplay();
    void sameRowsAsTheWindow_data();
    void sameRowsAsTheWindow();
    void sameCleanAsTheWindow_data();
    void sameCleanAsTheWindow();
    void storedTicksAreReadNeverWritten();
    void tableAndNulOutput();
    void humanOutputShowsNamesOneWayOnly();
    void entriesTooDeepToListAreSaid_data();
    void entriesTooDeepToListAreSaid();
    void packageListsKeptBetweenRuns();
    void packageFileUnderAnotherNameIsKept();
    void keptRowsSayWhyAndStay_data();
    void keptRowsSayWhyAndStay();
    void excludedByCharactersAndBytes_data();
    void excludedByCharactersAndBytes();
    void planMutations_data();
    void planMutations();
    void planNamesOddBytes();
    void planEditsDeleteNothingMore_data();
    void planEditsDeleteNothingMore();
    void dryRunSaysWhatTheCleanWouldDo_data();
    void dryRunSaysWhatTheCleanWouldDo();
    void fileWhoseUseCannotBeCheckedStays_data();
    void fileWhoseUseCannotBeCheckedStays();
    void timesAtTheEndsOfTheRange_data();
    void timesAtTheEndsOfTheRange();
    void dryRunDeletesNothing();
    void badPlans_data();
    void badPlans();
    void signalStopsBeforeTheNextFile_data();
    void signalStopsBeforeTheNextFile();
    void uncheckedOpenFilesNeedTheCallersWord_data();
    void uncheckedOpenFilesNeedTheCallersWord();
    void forgetRecent();
    void forgetRecentSaysWhatItDid_data();
    void forgetRecentSaysWhatItDid();
    void bytesFreedMatchTheFileSystem();
};

void CommandLineTest::helpAndVersion_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("mentions");
    QTest::newRow("--help") << QStringList{"--help"} << QStringList{"Usage: kelvane ", "list", "clean", "forget-recent",
                                                                   "Exit status", "KELVANE_PREFIX", "KELVANE_DRIVES"};
    QTest::newRow("-h") << QStringList{"-h"} << QStringList{"Usage: kelvane "};
    QTest::newRow("--version") << QStringList{"--version"} << QStringList{"kelvane (Kelvane) 1.12", "NO WARRANTY"};
    QTest::newRow("list --help") << QStringList{"list", "--help"}
                                 << QStringList{"Usage: kelvane list", "--exclude", "Linux path", "find -path", "-0",
                                                "Exit status"};
    QTest::newRow("clean -h") << QStringList{"clean", "-h"}
                              << QStringList{"Usage: kelvane clean", "--plan", "--dry-run", "--ignore-open-files", "  3  "};
    QTest::newRow("forget-recent --help") << QStringList{"forget-recent", "--help"}
                                          << QStringList{"Usage: kelvane forget-recent", "recently-used.xbel"};
}

void CommandLineTest::helpAndVersion() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, mentions);
    Drive d;
    const Ran ran = d.run(args);
    CHECK_RAN(ran, 0);
    QVERIFY(ran.err.isEmpty());
    for (const QString& m : mentions) QVERIFY2(ran.out.contains(m.toUtf8()), qPrintable(m));
}

void CommandLineTest::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("usage");
    // The third column tells whose usage is shown: an error before any command gets the general
    // "Usage: kelvane [", one after a command gets that command's own.
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "unknown option '--bogus'" << "Usage: kelvane [";
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command 'frobnicate'" << "Usage: kelvane [";
    QTest::newRow("unknown option of clean") << QStringList{"clean", "--bogus"} << "'--bogus'" << "Usage: kelvane clean";
    QTest::newRow("unknown short option") << QStringList{"clean", "-x"} << "'-x'" << "Usage: kelvane clean";
    QTest::newRow("an option of clean given to list") << QStringList{"list", "--dry-run"} << "'--dry-run'"
                                                      << "Usage: kelvane list";
    QTest::newRow("the open-file word given to list") << QStringList{"list", "--ignore-open-files"}
                                                      << "'--ignore-open-files'" << "Usage: kelvane list";
    QTest::newRow("missing value") << QStringList{"clean", "--mask"} << "'--mask'" << "Usage: kelvane clean";
    QTest::newRow("bad mask") << QStringList{"clean", "--mask", "tmp,log"} << "'log'" << "Usage: kelvane clean";
    QTest::newRow("empty mask list") << QStringList{"clean", "--mask", ","} << "--mask" << "Usage: kelvane clean";
    QTest::newRow("bad age") << QStringList{"clean", "--mask", "tmp", "--older-than", "7x"} << "'7x'"
                             << "Usage: kelvane clean";
    QTest::newRow("age without unit") << QStringList{"clean", "--mask", "tmp", "--older-than", "7"} << "'7'"
                                      << "Usage: kelvane clean";
    QTest::newRow("bad drive") << QStringList{"clean", "--mask", "tmp", "--drive", "nowhere"} << "'nowhere'"
                               << "Usage: kelvane clean";
    // After "--" even "--mask" is a plain word, and clean takes none, so it is refused as a stray
    // word and not read as the option.
    QTest::newRow("-- ends the options") << QStringList{"clean", "--", "--mask", "tmp"} << "'--mask'"
                                         << "Usage: kelvane clean";
    QTest::newRow("stray word") << QStringList{"clean", "--mask", "tmp", "now"} << "'now'" << "Usage: kelvane clean";
    QTest::newRow("json and -0") << QStringList{"clean", "--mask", "tmp", "--json", "-0"} << "-0"
                                 << "Usage: kelvane clean";
    // No test makes p.json. Status 2 and not 3 is expected all the same, so the clash of options
    // must be found before the plan is opened.
    QTest::newRow("plan with a mask") << QStringList{"clean", "--plan", "p.json", "--mask", "tmp"} << "--mask"
                                      << "Usage: kelvane clean";
    QTest::newRow("plan with a drive") << QStringList{"clean", "--plan", "p.json", "--drive", "C:"} << "--drive"
                                       << "Usage: kelvane clean";
    QTest::newRow("forget-recent takes no mask") << QStringList{"forget-recent", "--mask", "tmp"} << "'--mask'"
                                                 << "Usage: kelvane forget-recent";
}

void CommandLineTest::usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, names);
    QFETCH(QString, usage);
    Drive d;
    d.tree.touch("a.tmp", "a");
    // The stored settings tick *.tmp and there is a file for it. A program that complained and
    // then went on with the clean would therefore change the tree, and the snapshots would differ.
    d.tree.touch("prefix/system.reg", test::SettingsHive(test::MaskDwordLines({"tmp"})));
    const Strings before = d.tree.snapshot();
    const Ran ran = d.run(args);
    CHECK_RAN(ran, 2);
    QVERIFY(ran.out.isEmpty());
    const QList<QByteArray> lines = ran.err.split('\n');
    // The first line names the fault and the second begins the usage, so a script's log shows the
    // cause before any help text.
    QVERIFY2(lines[0].startsWith("kelvane: ") && lines[0].contains(names.toUtf8()), ran.err.constData());
    QVERIFY2(lines.size() > 1 && lines[1].startsWith(usage.toUtf8()), ran.err.constData());
    QCOMPARE(d.tree.snapshot(), before);
}

void CommandLineTest::unreadableInputs_data() {
    QTest::addColumn<QString>("hive");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    // Q: is well formed, so the arguments pass as such, and the failure comes from the machine:
    // status 3, where a malformed drive such as "nowhere" gets 2.
    QTest::newRow("no such drive letter") << QString() << QStringList{"clean", "--mask", "tmp", "--drive", "Q:"}
                                          << "no drive Q:";
    // A package list that is a device: the lists cannot be read whole, so no row may go unmarked.
    QTest::newRow("a package list that cannot be read") << QString("device list") << QStringList{"clean", "--mask", "tmp"}
                                                        << "package list";
    QTest::newRow("no drive at that mount point") << QString() << QStringList{"clean", "--mask", "tmp", "--drive", "/nowhere"}
                                                  << "/nowhere";
    QTest::newRow("settings file that does not parse") << "this is no hive\n" << QStringList{"clean"} << "cannot be read";
    // *.bak is stored properly, as off, and the fault is in the second value. The clean must stop
    // there and not go on as if *.tmp were merely unticked.
    QTest::newRow("a mask stored as text")
        << QString::fromStdString(test::SettingsHive("\"bak\"=dword:00000000\n\"tmp\"=\"1\"\n")) << QStringList{"clean"}
        << "Invalid data type for 'tmp'";
}

void CommandLineTest::unreadableInputs() {
    QFETCH(QString, hive);
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    Drive d;
    d.tree.touch("a.tmp", "a");
    d.tree.touch("b.bak", "b");
    // "device list" is a marker and not the text of a hive: it puts a link to /dev/null among the
    // package lists. An empty hive means that no settings file is made.
    if (hive == "device list") d.tree.symlink("/dev/null", "dpkg/info/broken.list");
    else if (!hive.isEmpty()) d.tree.touch("prefix/system.reg", hive.toStdString());
    const Strings before = d.tree.snapshot();
    const Ran ran = d.run(args);
    CHECK_RAN(ran, 3);
    QVERIFY2(ran.err.contains(says.toUtf8()), ran.err.constData());
    QCOMPARE(d.tree.snapshot(), before);
}

void CommandLineTest::noDisplay_data() {
    QTest::addColumn<QString>("display");
    QTest::newRow("no display at all") << QString();
    QTest::newRow("a display that nobody serves") << ":197";
}

void CommandLineTest::noDisplay() {
    QFETCH(QString, display);
    Drive d;
    QProcessEnvironment env = d.env();
    if (!display.isEmpty()) env.insert("DISPLAY", display);
    // With no arguments the program opens its window, so this is the one test here that makes it
    // look for a display.
    const Ran ran = RunProgram(env, {});
    CHECK_RAN(ran, 1);
    QVERIFY(ran.out.isEmpty());
    const QList<QByteArray> lines = ran.err.trimmed().split('\n');
    // The last line is ours, whatever the toolkit said before it.
    QVERIFY2(lines.last().startsWith("kelvane: the window needs a graphical session") &&
                 lines.last().contains("kelvane list") && lines.last().contains("kelvane clean"),
             ran.err.constData());
    // With DISPLAY unset the program's own line must be the sole one. With a display that does not
    // answer, the toolkit may speak first, so the count is not checked.
    if (display.isEmpty()) QCOMPARE(lines.size(), 1);
}

void CommandLineTest::sameRowsAsTheWindow_data() {
    QTest::addColumn<QList<int>>("boxes");
    QTest::newRow("all eight masks: table order, a file two masks find twice") << QList<int>{1, 2, 3, 4, 5, 6, 7, 8};
    QTest::newRow("*.tmp: hidden, read-only, a matching folder, a package's file") << QList<int>{3};
    // The boxes are given in reverse on purpose: the rows must still come in the table's order,
    // *.old first.
    QTest::newRow("*.old before *.tmp") << QList<int>{3, 2};
    QTest::newRow("*.~~* and *.??~") << QList<int>{4, 7};
}

void CommandLineTest::sameRowsAsTheWindow() {
    QFETCH(QList<int>, boxes);
    // Each side has a drive of its own, so the roots differ, and the rows are compared by their
    // paths below the root.
    Drive cli;
    Drive window;
    MakeMixedTree(cli);
    MakeMixedTree(window);
    const Ran ran = cli.run(QStringList{"list", "--json"} + MaskArgs(boxes));
    CHECK_RAN(ran, 0);
    const QJsonObject plan = JsonOf(ran);
    QVERIFY(plan.value("complete").toBool());
    const Strings windowRows = WindowRows(window, boxes);
    // Two empty lists would be equal as well, so the window must have found something before the
    // comparison means anything.
    QVERIFY(!windowRows.empty());
    QCOMPARE(PlanRows(cli, plan), windowRows);
}

void CommandLineTest::sameCleanAsTheWindow_data() {
    QTest::addColumn<QList<int>>("boxes");
    QTest::newRow("all eight masks") << QList<int>{1, 2, 3, 4, 5, 6, 7, 8};
    QTest::newRow("*.tmp") << QList<int>{3};
    // Here three.~~~ has two rows but can be deleted once, which makes the counts depend on how a
    // second row for the same file is reported. The window's report is the measure, so no numbers
    // are written down.
    QTest::newRow("*.~~* and *.??~: one file listed twice") << QList<int>{4, 7};
}

void CommandLineTest::sameCleanAsTheWindow() {
    QFETCH(QList<int>, boxes);
    Drive cli;
    Drive window;
    MakeMixedTree(cli);
    MakeMixedTree(window);
    const Ran ran = cli.run(QStringList{"clean", "--json"} + MaskArgs(boxes));
    CHECK_RAN(ran, 0);
    const QJsonObject report = JsonOf(ran);
    const QList<int> windowCounts = WindowClean(window, boxes);
    QCOMPARE((QList<int>{report.value("found").toInt(), report.value("deleted").toInt(), report.value("not_deleted").toInt()}),
             windowCounts);
    // Equal counts could still hide different files, so the names left in both trees are compared
    // too.
    QCOMPARE(cli.names(), window.names());
    QVERIFY(cli.tree.exists("pkg/owned.tmp"));
    QVERIFY(cli.tree.exists("keep.txt"));
}

void CommandLineTest::storedTicksAreReadNeverWritten() {
    Drive d;
    MakeMixedTree(d);
    const std::string hive = test::SettingsHive(test::MaskDwordLines({"old", "chk"}));
    d.tree.touch("prefix/system.reg", hive);
    // The state of the file is taken before the program runs, for the two checks of time and inode
    // below.
    struct stat before {};
    ::stat(d.tree.path("prefix/system.reg").c_str(), &before);
    const Ran ran = d.run({"list", "--json"});
    CHECK_RAN(ran, 0);
    const QJsonObject plan = JsonOf(ran);
    QCOMPARE(plan.value("masks").toArray(), (QJsonArray{"*.old", "*.chk"}));
    // c.old comes before z.chk because the table has *.old first. The tree's *.tmp and *.bak files
    // are absent, as their types are not ticked in the hive.
    QCOMPARE(PlanRows(d, plan), (Strings{"c.old", "z.chk"}));
    QCOMPARE(test::ReadFile(d.tree.path("prefix/system.reg")), hive);
    struct stat after {};
    ::stat(d.tree.path("prefix/system.reg").c_str(), &after);
    // Equal bytes do not prove that nothing was written: a rewrite in place would show in the
    // modification time, and a new file renamed over the old one in the inode.
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(after.st_ino, before.st_ino);

    // Values missing from the key: those types are unticked, as in the window, and it is said.
    Drive partial;
    partial.tree.touch("c.old", "c");
    partial.tree.touch("a.bak", "a");
    // *.bak is stored as on and *.tmp as off; the other types have no value at all. Only those are
    // missing, so the message must name old and ---, and the search goes on with *.bak alone.
    partial.tree.touch("prefix/system.reg", test::SettingsHive(test::DwordLine("bak", 1) + test::DwordLine("tmp", 0)));
    const Ran lacking = partial.run({"list", "--json"});
    CHECK_RAN(lacking, 0);
    QCOMPARE(JsonOf(lacking).value("masks").toArray(), (QJsonArray{"*.bak"}));
    QVERIFY2(lacking.err.contains("old") && lacking.err.contains("---"), lacking.err.constData());

    // No settings at all: nothing is made, nothing is searched.
    Drive bare;
    bare.tree.touch("a.tmp");
    // Nothing to look for is a failure, not a clean that found nothing.
    const Ran none = bare.run({"clean"});
    CHECK_RAN(none, 3);
    QVERIFY(bare.tree.exists("a.tmp"));
    QVERIFY(!bare.tree.exists("prefix/system.reg"));
    QVERIFY2(none.err.contains("no file type to look for") && none.err.contains("--mask"), none.err.constData());
}

void CommandLineTest::tableAndNulOutput() {
    Drive d;
    d.tree.touch("a.bak", std::string(5000, 'a'));
    d.tree.touch("odd/new\nline.tmp", "n");
    d.tree.touch(std::string("odd/bad\xff") + ".tmp", "b");
    d.tree.touch("pkg/owned.tmp", "owned");
    d.own({"pkg/owned.tmp"});

    const Ran table = d.run({"list", "--mask", "bak,tmp"});
    CHECK_RAN(table, 0);
    const QList<QByteArray> lines = table.out.split('\n');
    QCOMPARE(lines[0].trimmed(), QByteArray("SIZE  ACTION  PATH"));
    // 5000 bytes are 4.88 KiB, shown with one decimal as 4.9.
    QVERIFY(lines[1].contains("4.9 KiB") && lines[1].endsWith(QByteArray::fromStdString(d.tree.path("a.bak"))));
    QVERIFY(table.out.contains(QByteArray::fromStdString(d.tree.path("odd/new\\x0aline.tmp"))));
    QVERIFY(table.out.contains(QByteArray::fromStdString(d.tree.path("odd/bad\\xff.tmp"))));
    QVERIFY(table.out.contains(QByteArray::fromStdString(d.tree.path("pkg/owned.tmp")) + "  (kept: package fixture)"));
    // The four rows are a.bak, the two odd names and the package's file. The last is the one kept,
    // so three are to be deleted.
    QVERIFY2(table.out.contains("\n4 rows: 3 to delete, ") && table.out.endsWith(" bytes) to free; 1 kept\n"),
             table.out.constData());
    QVERIFY(table.err.isEmpty());   // standard error is no terminal: no progress

    // -0: exactly the paths clean would delete, bytes as they are.
    const Ran nul = d.run({"list", "--mask", "bak,tmp", "-0"});
    CHECK_RAN(nul, 0);
    // The expected text is built with the zero bytes in it and compared whole, so an extra or
    // missing separator fails too. owned.tmp is absent because clean would keep it. a.bak leads as
    // *.bak is the earlier mask, and "bad" sorts before "new".
    const QByteArray expected = QByteArray::fromStdString(d.tree.path("a.bak") + '\0' + d.tree.path("odd/bad\xff.tmp") + '\0' +
                                                          d.tree.path("odd/new\nline.tmp") + '\0');
    QCOMPARE(nul.out, expected);
    ::unlink(d.tree.path("odd/bad\xff.tmp").c_str());   // a name the temporary folder cannot remove

}

// True when a terminal would show every byte of text as it is: valid UTF-8 with no control
// character but the line breaks, and no character that reorders a line.
bool ShowsAsItIs(const QByteArray& text) {
    // Bytes that are not UTF-8 decode to the replacement character, which encodes to other bytes
    // than were there, so the round trip tells them. A replacement character that truly stands in
    // the text is refused as well.
    const QString decoded = QString::fromUtf8(text);
    if (decoded.toUtf8() != text || decoded.contains(QChar::ReplacementCharacter)) return false;
    for (const QChar c : decoded) {
        const char16_t u = c.unicode();
        // Refused are the control characters below 0x20 but for the line feed, 0x7F to 0x9F, the
        // right-to-left override U+202E and the line separator U+2028. A carriage return or a tab
        // therefore fails too.
        if ((u < 0x20 && u != '\n') || (u >= 0x7F && u <= 0x9F) || u == 0x202E || u == 0x2028) return false;
    }
    return true;
}

// The table and the messages show each name one way only, so that no name can act on the terminal,
// split a row, or make a row to delete read as a kept one (a process's name is anybody's to choose).
void CommandLineTest::humanOutputShowsNamesOneWayOnly() {
    Drive d;
    d.tree.touch("odd/c1 \xC2\x85next.tmp", "1");
    // The literal is in two parts because a hex escape runs on through hex digits and would take
    // in the 2.
    d.tree.touch("odd/raw \x9B" "2J.tmp", "2");
    d.tree.touch("odd/esc.tmp", "3");
    d.tree.touch("odd/new\nline.tmp", "4");
    d.tree.touch("odd/rtl \xE2\x80\xAE" "pmt.tmp", "5");
    d.tree.touch("pkg/x.~~", "");
    // This name is the row that the real x.~~ gets as a kept file, word for word. Printed without
    // anything before the path, the two rows could not be told apart.
    d.tree.touch("pkg/x.~~  (kept: package fixture)", "");
    d.tree.touch("held.tmp", "held");
    d.own({"pkg/x.~~"});
    // A process that names itself with an escape sequence, a line break and a C1 control.
    struct NamedHolder {
        QProcess p;
        ~NamedHolder() {
            p.kill();
            p.waitForFinished();
        }
    } holder;
    // printf is built into the shell, so /proc/self is the shell itself, and the name written is 9
    // bytes long, within the 15 that the kernel keeps. The shell then waits in read, another
    // builtin, because starting a program with exec would set the name anew. "ready" comes after
    // both the open and the renaming.
    holder.p.start("sh", {"-c", "exec 3<\"$0\"; printf '\\033[31m\\nX\\302\\205' > /proc/self/comm; echo ready; read x",
                          QString::fromStdString(d.tree.path("held.tmp"))});
    QVERIFY(holder.p.waitForReadyRead(30000));
    const QByteArray pid = QByteArray::number(holder.p.processId());
    // A name the temporary folder could not remove (it is no UTF-8).
    struct Unlink {
        // Declared after d, this goes first when the function ends, so the file is gone before the
        // temporary tree is removed.
        std::string path;
        ~Unlink() { ::unlink(path.c_str()); }
    } raw{d.tree.path("odd/raw \x9B" "2J.tmp")};
    // A pattern's backslash is shown doubled, so that it cannot read as an escape.
    const QStringList args{"--mask", "tmp,~~*", "--exclude", "*/odd/es\\c.tmp"};

    const Ran list = d.run(QStringList{"list"} + args);
    CHECK_RAN(list, 0);
    QVERIFY2(ShowsAsItIs(list.out), list.out.constData());
    // Six rows come from *.tmp, the five names in odd and held.tmp, and two from *.~~*, the pair
    // in pkg.
    QCOMPARE(list.out.count('\n'), 8 + 2);   // the rows, the header and the total
    for (const char* shown : {"odd/c1 \\u0085next.tmp", "odd/raw \\x9b2J.tmp", "odd/new\\x0aline.tmp",
                              "odd/rtl \\u202epmt.tmp"})
        QVERIFY2(list.out.contains(QByteArray::fromStdString(d.tree.path(shown))), shown);
    // The pattern es\c matches esc.tmp, as a backslash makes the next character plain. In the
    // output the backslash stands doubled, which takes four in this literal.
    QVERIFY(list.out.contains(QByteArray::fromStdString(d.tree.path("odd/esc.tmp")) + "  (kept: excluded by */odd/es\\\\c.tmp)"));
    QVERIFY2(list.out.contains(QByteArray::fromStdString(d.tree.path("held.tmp")) + "  (kept: in use by " + pid +
                               " (\\x1b[31m\\x0aX\\u0085))"),
             list.out.constData());
    // The package's file and the file named to look like it differ before their paths.
    const QByteArray lookalike = QByteArray::fromStdString(d.tree.path("pkg/x.~~  (kept: package fixture)"));
    const QList<QByteArray> lines = list.out.split('\n');
    // A set drops equal lines, so equal sizes mean that no two lines of the output read the same.
    QCOMPARE(std::set<QByteArray>(lines.begin(), lines.end()).size(), std::size_t(lines.size()));
    QVERIFY(list.out.contains("  delete  " + lookalike + "\n"));
    QVERIFY(list.out.contains("  keep    " + QByteArray::fromStdString(d.tree.path("pkg/x.~~")) + "  (kept: package fixture)\n"));

    const Ran clean = d.run(QStringList{"clean", "--dry-run", "--verbose"} + args);
    CHECK_RAN(clean, 0);
    QVERIFY2(ShowsAsItIs(clean.out), clean.out.constData());
    // The text is cut before the empty line that precedes the report. Nine lines then remain with
    // eight line breaks between them.
    QCOMPARE(clean.out.left(clean.out.indexOf("\n\nKelvane report")).count('\n'), 8);   // the header and 8 rows

    // A message that names what it was given shows it one way too.
    const Ran message = d.run({"clean", "--plan", QString::fromStdString(d.tree.path("plan \x1b]0;x\x07\n.json"))});
    // The plan does not exist, so status 3 is due, and the message has to name a path with an
    // escape sequence, a bell and a line break in it. One line break in all means the name added
    // none.
    CHECK_RAN(message, 3);
    QVERIFY2(ShowsAsItIs(message.err) && message.err.count('\n') == 1, message.err.constData());
    QVERIFY(message.err.contains("plan \\x1b]0;x\\x07\\x0a.json"));
    const Ran usage = d.run({"list", "--drive", "\x1b[2J"});
    CHECK_RAN(usage, 2);
    QVERIFY2(ShowsAsItIs(usage.err) && usage.err.startsWith("kelvane: bad drive '\\x1b[2J'"), usage.err.constData());
}

// A chain of folders below `parent` (an open folder whose Linux path is `length` bytes long) until
// the path is `wanted` bytes long, made one name at a time, as no call takes so long a path; the
// last folder, open (-1 on failure).
int FolderChain(int parent, std::size_t length, std::size_t wanted, char letter) {
    // The copy lets the loop close each folder as it goes down while the caller still owns parent.
    // The folder returned is the caller's to close.
    int fd = ::dup(parent);
    while (fd >= 0 && length < wanted) {
        // A name takes at most 200 bytes, below the usual limit of 255, and the 1 is for the slash
        // before it. From 100 to 405 bytes: a name of 200 brings the length to 301, then one of
        // 103 ends at exactly 405.
        const std::string name(std::min<std::size_t>(200, wanted - length - 1), letter);
        // Both calls work from the open folder and are given one name, so the length of the whole
        // path does not matter. A failure makes next -1, which ends the loop and is returned.
        const int next = ::mkdirat(fd, name.c_str(), 0755) == 0 ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY) : -1;
        ::close(fd);
        fd = next;
        length += 1 + name.size();
    }
    return fd;
}

bool TouchAt(int folder, const char* name) {
    // O_EXCL makes a file that is already there a failure, so a true result means this call
    // created it.
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    return fd >= 0 && ::close(fd) == 0;
}

// Folders deeper than a listing may reach (a listing's path, the folder's and "/*.tmp", must fit in
// 4095 bytes, as the finder's must): what the search leaves out there is said, in every output.
void CommandLineTest::entriesTooDeepToListAreSaid_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("list --json") << QStringList{"list", "--json"};
    QTest::newRow("list, the table") << QStringList{"list"};
    QTest::newRow("list -0") << QStringList{"list", "-0"};
    QTest::newRow("clean --json") << QStringList{"clean", "--json"};
    QTest::newRow("clean, the table") << QStringList{"clean"};
}

void CommandLineTest::entriesTooDeepToListAreSaid() {
    QFETCH(QStringList, args);
    Drive d;
    d.tree.touch("shallow.tmp", "s");
    struct RemoveDeep {
        std::string path;
        // rm goes down through the folders itself, where one call with the full path would fail.
        // Declared after d, this runs before the tree is removed.
        ~RemoveDeep() { QProcess::execute("rm", {"-rf", QString::fromStdString(path)}); }
    } deep{d.tree.path("deep")};
    d.tree.mkdir("deep");
    const int top = ::open(d.tree.path("deep").c_str(), O_RDONLY | O_DIRECTORY);
    QVERIFY(top >= 0);
    // A folder of 4089 bytes: "/*.tmp" fits, its file is listed. One of 4090: only "/*.*" fits,
    // so its file is left out and its subfolder read; there (4092 bytes) nothing fits: its file and
    // its subfolder are left out.
    const int fits = FolderChain(top, d.tree.path("deep").size(), 4089, 'f');
    // The two chains start in the same folder and need different letters: with the same one, the
    // second chain's first folder would already be there and mkdirat would fail.
    const int filesOut = FolderChain(top, d.tree.path("deep").size(), 4090, 'o');
    ::close(top);
    QVERIFY(fits >= 0 && filesOut >= 0);
    // Three entries will be left out: out.tmp in the folder of 4090 bytes, and both out.tmp and t
    // in its subfolder s. That is the 3 expected in each form of the output.
    QVERIFY(TouchAt(fits, "listed.tmp") && TouchAt(filesOut, "out.tmp") && ::mkdirat(filesOut, "s", 0755) == 0);
    const int nothingFits = ::openat(filesOut, "s", O_RDONLY | O_DIRECTORY);
    QVERIFY(nothingFits >= 0 && TouchAt(nothingFits, "out.tmp") && ::mkdirat(nothingFits, "t", 0755) == 0);
    for (int fd : {fits, filesOut, nothingFits}) ::close(fd);

    const Ran ran = d.run(args + QStringList{"--mask", "tmp"});
    // Status 1 is due for list as much as for clean, so a script learns from the status alone that
    // the result is not whole.
    CHECK_RAN(ran, 1);
    QVERIFY2(ran.err.startsWith("kelvane: 3 entries left out, too deep to list: ") && ran.err.count('\n') == 1 &&
                 ran.err.contains("4095 bytes"),
             ran.err.constData());
    const bool clean = args.first() == "clean";
    // What could be listed is still dealt with: the clean deletes the shallow file though other
    // entries were left out.
    QCOMPARE(d.tree.exists("shallow.tmp"), !clean);
    if (args.contains("--json")) {
        const QJsonObject json = JsonOf(ran);
        // The default of true makes a report without the key fail as well, where a plain toBool()
        // would read false and pass.
        QCOMPARE(json.value("complete").toBool(true), false);
        QCOMPARE(json.value("left_out").toInt(), 3);
        QCOMPARE(json.value("rows").toArray().size(), 2);
    } else if (args.contains("-0")) {
        QCOMPARE(ran.out.count('\0'), 2);
    } else {
        QVERIFY2(ran.out.contains(clean ? "3 entries left out, too deep to list" : "2 rows: "), ran.out.constData());
    }
}

// The package lists read for a search are kept between runs in the user's cache folder; a list
// edited in place since (the same file, the same size and modification time) counts at the next run.
void CommandLineTest::packageListsKeptBetweenRuns() {
    Drive d;
    test::TempTree cache;
    d.tree.touch("pkg/a.tmp", "a");
    d.tree.touch("pkg/b.tmp", "b");
    d.own({"pkg/a.tmp"});
    QProcessEnvironment env = d.env();
    // Both runs get the same cache folder. Without that the second run would have nothing kept to
    // go wrong with.
    env.insert("XDG_CACHE_HOME", QString::fromStdString(cache.root()));
    const auto keptLine = [&d](const char* rel) {
        return QByteArray::fromStdString(d.tree.path(rel)) + "  (kept: package fixture)";
    };
    const Ran first = RunProgram(env, {"list", "--mask", "tmp"});
    CHECK_RAN(first, 0);
    // Checking both files shows that the list was truly read: a.tmp is the package's and b.tmp is
    // not. After the edit the two change places.
    QVERIFY2(first.out.contains(keptLine("pkg/a.tmp")) && !first.out.contains(keptLine("pkg/b.tmp")), first.out.constData());
    QVERIFY(cache.exists("kelvane/package-lists"));

    const std::string list = d.tree.path("dpkg/info/fixture:amd64.list");
    struct stat st {};
    QCOMPARE(::stat(list.c_str(), &st), 0);
    // The new line differs from the old in one letter, a to b, so the list keeps its size. It is
    // opened without O_TRUNC and written from the start, which keeps the inode too.
    const std::string text = d.tree.path("pkg/b.tmp") + "\n";
    const int fd = ::open(list.c_str(), O_WRONLY);
    QVERIFY(fd >= 0);
    QCOMPARE(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
    // The access and modification times are put back, but the kernel sets the status change time
    // itself and no call can put that back. It is what still tells the edited list from the kept
    // one.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, list.c_str(), times, 0), 0);
    const Ran second = RunProgram(env, {"list", "--mask", "tmp"});
    CHECK_RAN(second, 0);
    QVERIFY2(second.out.contains(keptLine("pkg/b.tmp")) && !second.out.contains(keptLine("pkg/a.tmp")), second.out.constData());
}

// A package's file found under a name no list gives (another name of it, as a bind mount of its
// folder would give) stays as the package's, in the listing and in a clean.
void CommandLineTest::packageFileUnderAnotherNameIsKept() {
    Drive d;
    d.tree.touch("pkg/owned.chk", "owned");
    d.tree.touch("elsewhere/other.chk", "other");
    d.own({"pkg", "pkg/owned.chk"});
    QCOMPARE(::link(d.tree.path("pkg/owned.chk").c_str(), d.tree.path("elsewhere/alias.chk").c_str()), 0);
    const Ran list = d.run({"list", "--mask", "chk"});
    CHECK_RAN(list, 0);
    // The reason is checked up to the word package, so whatever follows it in the row is left
    // open.
    QVERIFY2(list.out.contains(QByteArray::fromStdString(d.tree.path("elsewhere/alias.chk")) + "  (kept: package"),
             list.out.constData());
    const Ran clean = d.run({"clean", "--mask", "chk"});
    CHECK_RAN(clean, 0);
    QVERIFY(d.tree.exists("elsewhere/alias.chk") && d.tree.exists("pkg/owned.chk"));
    // The clean must still do its work, so the file that belongs to no package goes.
    QVERIFY(!d.tree.exists("elsewhere/other.chk"));
}

void CommandLineTest::keptRowsSayWhyAndStay_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("detailKey");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("keptRows");
    // keptRows is how many of the test's two files stay: 1 where the reason touches keep/x.tmp
    // alone, 2 where an age keeps go/old.tmp as well.
    QTest::newRow("a package's file") << QStringList{} << "package" << "package" << "fixture" << 1;
    QTest::newRow("excluded by its Linux path") << QStringList{"--exclude", "*/keep/x.*"} << "excluded" << "pattern"
                                                << "*/keep/x.*" << 1;
    // A file's status changes whenever it is written or touched, so here every file is new.
    QTest::newRow("too new") << QStringList{"--older-than", "1d"} << "too new" << "" << "" << 2;
    // Ages past what 64-bit nanoseconds hold (some 292 years) keep every file as well.
    QTest::newRow("too new for 106752 days") << QStringList{"--older-than", "106752d"} << "too new" << "" << "" << 2;
    // 20000 weeks are 12096000000 seconds, or about 1.2e19 nanoseconds. That is past the signed
    // 64-bit maximum of about 9.2e18, and a product that wrapped would come out negative and make
    // every file old enough.
    QTest::newRow("too new for 20000 weeks") << QStringList{"--older-than", "20000w"} << "too new" << "" << "" << 2;
    // The largest signed 64-bit count of nanoseconds is 9223372036.85 seconds, so this is the
    // first whole number of seconds that does not fit.
    QTest::newRow("too new for 9223372037 seconds") << QStringList{"--older-than", "9223372037s"} << "too new" << ""
                                                    << "" << 2;
    QTest::newRow("held open by a process") << QStringList{} << "in use" << "process" << "sleep" << 1;
}

void CommandLineTest::keptRowsSayWhyAndStay() {
    QFETCH(QStringList, options);
    QFETCH(QString, reason);
    QFETCH(QString, detailKey);
    QFETCH(QString, detail);
    QFETCH(int, keptRows);
    Drive d;
    d.tree.touch("go/old.tmp", "old");
    d.tree.touch("keep/x.tmp", "x");
    if (reason == "package") d.own({"keep/x.tmp"});
    // The holder lives until the end of the test, so the file is in use for list and for clean
    // alike.
    std::unique_ptr<Holder> holder;
    if (reason == "in use") {
        holder = std::make_unique<Holder>(d.tree.path("keep/x.tmp"));
        QVERIFY(holder->holding());
    }
    const QStringList args = QStringList{"--mask", "tmp"} + options;

    const Ran list = d.run(QStringList{"list", "--json"} + args);
    CHECK_RAN(list, 0);
    QJsonObject x;
    for (const QJsonValue& v : JsonOf(list).value("rows").toArray())
        if (v.toObject().value("path").toString().toStdString() == d.tree.path("keep/x.tmp")) x = v.toObject();
    const QJsonObject kept = x.value("kept").toObject();
    // "too new" becomes too_new and "in use" in_use. The table, checked below, has the reason with
    // its blank.
    QString key = reason;   // the reason's stable key in JSON
    key.replace(' ', '_');
    QCOMPARE(kept.value("reason").toString(), key);
    if (!detailKey.isEmpty()) QCOMPARE(kept.value(detailKey).toString(), detail);
    // The process is checked by its id as well as by its name, since another sleep may be running
    // on the machine.
    if (reason == "in use") QCOMPARE(kept.value("pid").toInteger(), holder->p.processId());

    const Ran table = d.run(QStringList{"list"} + args);
    QVERIFY2(table.out.contains(QByteArray::fromStdString(d.tree.path("keep/x.tmp")) + "  (kept: " + reason.toUtf8()),
             table.out.constData());

    const Ran clean = d.run(QStringList{"clean", "--json"} + args);
    CHECK_RAN(clean, 0);
    QVERIFY(d.tree.exists("keep/x.tmp"));
    QCOMPARE(OutcomeOf(d, JsonOf(clean), "keep/x.tmp"), QString("kept"));
    // With two rows kept nothing goes; with one, go/old.tmp must be deleted, which shows that the
    // reason keeps the file it is meant for and no more.
    QCOMPARE(d.tree.exists("go/old.tmp"), keptRows == 2);
    QCOMPARE(OutcomeOf(d, JsonOf(clean), "go/old.tmp"), QString(keptRows == 2 ? "kept" : "deleted"));
    QCOMPARE(JsonOf(clean).value("not_deleted_by_reason").toObject().value("kept_" + key).toInt(), keptRows);
}

// --exclude matches as find -path does in a UTF-8 locale: by characters, and bytes that are not
// UTF-8 by themselves, given as the bytes they are.
void CommandLineTest::excludedByCharactersAndBytes_data() {
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("asFind");   // find -path agrees (glibc's C.UTF-8 has no ranges past ASCII)
    QTest::newRow("a set of Cyrillic letters") << QByteArray("home/u/Документы/a.tmp") << QByteArray("*/[Дд]окументы/*")
                                               << true;
    QTest::newRow("? for a Cyrillic letter") << QByteArray("keep/ж.bak") << QByteArray("*/keep/?.bak") << true;
    // From a to я is a range by code point, from U+0061 to U+044F, and the letter is its upper
    // end. find is not asked here, as its locale does not settle such a range.
    QTest::newRow("a range of code points") << QByteArray("keep/я.bak") << QByteArray("*/keep/[a-я].bak") << false;
    QTest::newRow("a Latin-1 folder by its bytes") << QByteArray("Dok\xE9/a.tmp") << QByteArray("*/Dok\xE9/*") << true;
    QTest::newRow("? for a byte that is not UTF-8") << QByteArray("keep/\xFF.bak") << QByteArray("*/keep/?.bak") << true;
}

void CommandLineTest::excludedByCharactersAndBytes() {
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, pattern);
    QFETCH(bool, asFind);
    Drive d;
    d.tree.touch(kept.toStdString(), "kept");
    // A name that is not UTF-8 the temporary folder cannot remove.
    struct Remove {
        // The file goes first and then its folder. rmdir removes a folder only when it is empty,
        // so one that still holds something else is left to the temporary tree.
        std::string file;
        ~Remove() {
            ::unlink(file.c_str());
            ::rmdir(file.substr(0, file.rfind('/')).c_str());
        }
    } remove{d.tree.path(kept.toStdString())};
    d.tree.touch("go/b.tmp", "b");
    // This name has two characters before .bak, so "?" or one set must not match it, and the clean
    // has to take it.
    d.tree.touch("keep/xx.bak", "two letters");
    // find -path, in the tests' UTF-8 locale, names the file the pattern is to keep.
    test::TempTree words;
    // The pattern reaches find through a file and cat, because these arguments are QStrings and
    // would not carry a lone byte such as 0xE9.
    words.touch("pattern", pattern.toStdString());
    const Ran found = RunProgram(d.env(),
                                 {"-c", "find \"$0\" -path \"$(cat \"$1\")\" -type f", QString::fromStdString(d.root()),
                                  QString::fromStdString(words.path("pattern"))},
                                 "sh");
    if (asFind) QCOMPARE(found.out, QByteArray::fromStdString(d.tree.path(kept.toStdString()) + "\n"));

    // For the same reason the program is started with RunBytes, which is given its arguments as
    // std::string.
    const Ran clean = RunBytes(d.env(), {"clean", "--mask", "tmp,bak", "--json", "--exclude", pattern.toStdString()});
    CHECK_RAN(clean, 0);
    QVERIFY(d.tree.exists(kept.toStdString()));
    QVERIFY(!d.tree.exists("go/b.tmp"));
    // A pattern that matched too much, such as one that kept everything, would fail on this file
    // or on go/b.tmp.
    QVERIFY(!d.tree.exists("keep/xx.bak"));
}

void CommandLineTest::planMutations_data() {
    QTest::addColumn<QString>("mutation");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("status");
    // Status 1 goes with changed and replaced, where a listed file was not the one found. A file
    // already gone, or kept because it is in use, still gives 0.
    QTest::newRow("nothing changed") << "none" << "deleted" << 0;
    QTest::newRow("content rewritten in place, same size, modification time put back") << "rewrite" << "changed" << 1;
    QTest::newRow("another file renamed over it") << "rename" << "replaced" << 1;
    QTest::newRow("replaced by a link") << "link" << "replaced" << 1;
    QTest::newRow("a hard link added outside") << "hardlink" << "changed" << 1;
    QTest::newRow("its folder swapped for a link") << "folder" << "replaced" << 1;
    QTest::newRow("deleted meanwhile: done already") << "gone" << "gone" << 0;
    QTest::newRow("mode changed") << "chmod" << "changed" << 1;
    QTest::newRow("held open by a child process") << "open" << "kept" << 0;
}

void CommandLineTest::planMutations() {
    QFETCH(QString, mutation);
    QFETCH(QString, outcome);
    QFETCH(int, status);
    Drive d;
    test::TempTree outside;
    d.tree.touch("f/target.tmp", "listed content");
    d.tree.touch("f/peer.tmp", "peer");
    d.tree.touch("other.tmp", "other");
    // The file has the same name as the target, so following a link put in place of the folder f
    // would lead to a real file outside the drive.
    outside.touch("f/target.tmp", "outside, same name");
    outside.touch("victim", "outside");
    const Ran list = d.run({"list", "--mask", "tmp", "--json"});
    CHECK_RAN(list, 0);
    d.tree.touch("plan.json", list.out.toStdString());
    const std::string target = d.tree.path("f/target.tmp");

    std::unique_ptr<Holder> holder;
    if (mutation == "rewrite") {
        struct stat st {};
        QCOMPARE(::stat(target.c_str(), &st), 0);
        // The new text has the same 14 bytes in length as "listed content", and touch puts the
        // modification time back. What is left to tell the rewrite is the status change time,
        // which touch cannot set.
        d.tree.touch("f/target.tmp", "LISTED CONTENT");
        // touch takes "@seconds.fraction", so the nanoseconds are padded to nine digits: 5000 must
        // read .000005000, as .5000 would be half a second.
        const QString stamp = QString("@%1.%2").arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec, 9, 10, QChar('0'));
        QCOMPARE(QProcess::execute("touch", {"-d", stamp, QString::fromStdString(target)}), 0);
        QCOMPARE(::stat(target.c_str(), &st) == 0 ? st.st_size : -1, off_t(14));
    } else if (mutation == "rename") {
        d.tree.touch("f/new.tmp", "a newer file");
        QCOMPARE(::rename(d.tree.path("f/new.tmp").c_str(), target.c_str()), 0);
    } else if (mutation == "link") {
        QCOMPARE(::unlink(target.c_str()), 0);
        QCOMPARE(::symlink(outside.path("victim").c_str(), target.c_str()), 0);
    } else if (mutation == "hardlink") {
        // A second name changes the file's link count and with it the status change time, while
        // the content and the modification time stay as listed.
        QCOMPARE(::link(target.c_str(), outside.path("second-name").c_str()), 0);
    } else if (mutation == "folder") {
        // The listed files keep their inodes but now lie in f.moved, and the path in the plan
        // leads through a link. Both rows below f must be refused for this, which is checked for
        // the peer too.
        QCOMPARE(::rename(d.tree.path("f").c_str(), d.tree.path("f.moved").c_str()), 0);
        QCOMPARE(::symlink(outside.path("f").c_str(), d.tree.path("f").c_str()), 0);
    } else if (mutation == "gone") {
        QCOMPARE(::unlink(target.c_str()), 0);
    } else if (mutation == "chmod") {
        QCOMPARE(::chmod(target.c_str(), 0600), 0);
    } else if (mutation == "open") {
        holder = std::make_unique<Holder>(target);
        QVERIFY(holder->holding());
    }
    // This is taken after the change to the tree and not before, because the hardlink case adds a
    // name in outside itself.
    const Strings outsideBefore = outside.snapshot();

    const Ran clean = d.run({"clean", "--plan", QString::fromStdString(d.tree.path("plan.json")), "--json"});
    CHECK_RAN(clean, status);
    const QJsonObject report = JsonOf(clean);
    QCOMPARE(OutcomeOf(d, report, "f/target.tmp"), outcome);
    // A row that no longer fits does not stop the others: other.tmp goes in each case.
    QCOMPARE(OutcomeOf(d, report, "other.tmp"), QString("deleted"));
    QVERIFY(!d.tree.exists("other.tmp"));
    // Nothing outside the drive is touched; what took the listed file's place stays.
    QCOMPARE(outside.snapshot(), outsideBefore);
    if (mutation == "none") {
        QVERIFY(!d.tree.exists("f/target.tmp"));
    } else if (mutation == "folder") {
        QVERIFY(d.tree.exists("f.moved/target.tmp"));
        QVERIFY(d.tree.exists("f.moved/peer.tmp"));
        QCOMPARE(OutcomeOf(d, report, "f/peer.tmp"), QString("replaced"));
    } else if (mutation != "gone") {
        QVERIFY(d.tree.exists("f/target.tmp"));
        QCOMPARE(OutcomeOf(d, report, "f/peer.tmp"), QString("deleted"));
    }
    // The same plan is read once more after the clean, when other.tmp has gone and the target may
    // be changed or replaced. A dry run gives 0 for all these, even where the clean gave 1.
    const Ran table = d.run({"clean", "--plan", QString::fromStdString(d.tree.path("plan.json")), "--dry-run"});
    CHECK_RAN(table, 0);
}

void CommandLineTest::planNamesOddBytes() {
    Drive d;
    // The name has a byte that is not UTF-8, a control character and a line break. The clean
    // learns of the file through the plan alone, so its deletion proves that the plan names it
    // byte for byte.
    const std::string odd = std::string("odd \xff\x01name\n.tmp");
    d.tree.touch(odd, "o");
    d.tree.touch("plain.tmp", "p");
    const Ran list = d.run({"list", "--mask", "tmp", "--json"});
    CHECK_RAN(list, 0);
    // The odd bytes must not spoil the document either, so it is parsed before it is used.
    QVERIFY(QJsonDocument::fromJson(list.out).isObject());
    d.tree.touch("plan.json", list.out.toStdString());
    const Ran clean = d.run({"clean", "--plan", QString::fromStdString(d.tree.path("plan.json"))});
    CHECK_RAN(clean, 0);
    QVERIFY(!d.tree.exists(odd));
    QVERIFY(!d.tree.exists("plain.tmp"));
}

// An outcome as the clean table's first column shows it.
QByteArray OutcomeColumn(const QString& word) { return word.toUtf8().leftJustified(26, ' '); }

// The row of a plan whose path is the given one (relative to the root); -1 when none is.
int RowOf(const Drive& d, const QJsonArray& rows, const std::string& rel) {
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].toObject().value("path").toString().toStdString() == d.tree.path(rel)) return i;
    return -1;
}

// A plan's identity object, as the program writes it.
QJsonObject IdentityObject(const platform::EntryIdentity& id) {
    QJsonArray inodes;
    // The numbers are written as decimal strings because a JSON number is commonly read as a
    // double, which is exact just up to 2^53. The program refuses inodes given as bare numbers, as
    // badPlans checks.
    for (std::uint64_t inode : id.inodes) inodes.append(QString::number(inode));
    return QJsonObject{{"device", QString::number(id.device)},  {"inodes", inodes},
                       {"birth_ns", QString::number(id.birth)}, {"size", QString::number(id.size)},
                       {"allocated", QString::number(id.allocated)}, {"mtime_ns", QString::number(id.mtimeNs)},
                       {"ctime_ns", QString::number(id.ctimeNs)}, {"stamped", id.stamped},
                       {"folder", id.folder}};
}

// Rewrites a file in place with as many bytes, its modification time put back.
void RewriteInPlace(Drive& d, const std::string& rel, const std::string& content) {
    const std::string path = d.tree.path(rel);
    struct stat st {};
    // A check that fails here leaves this helper and not the test that called it, though the
    // failure is still recorded.
    QCOMPARE(::stat(path.c_str(), &st), 0);
    d.tree.touch(rel, content);
    const QString stamp = QString("@%1.%2").arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec, 9, 10, QChar('0'));
    QCOMPARE(QProcess::execute("touch", {"-d", stamp, QString::fromStdString(path)}), 0);
}

// A reviewer's plan edited by hand cannot make more go than the search would: a name its mask
// does not match is refused, a row without its stamps or with another birth stays, a row without
// a field of its identity is refused, and a package's file stays whatever its row says.
void CommandLineTest::planEditsDeleteNothingMore_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outcome");   // the edited row's; for a refused plan, what is said
    QTest::newRow("nothing edited") << "none" << 0 << "deleted";
    QTest::newRow("a row for important.txt under *.bak, its identity exact") << "mask" << 3
                                                                             << "does not match its mask *.bak";
    QTest::newRow("stamped false and birth 0, the file rewritten since: kept, and a look asked for") << "unstamped" << 1
                                                                                                << "kept: unverified";
    // Here the file itself is untouched and the plan alone is altered. A birth of 0 with the
    // stamps left in place does not match the file's own, so the row counts as replaced.
    QTest::newRow("birth 0") << "birth" << 1 << "replaced";
    QTest::newRow("a field of the identity taken out") << "field" << 3 << "rows[1].identity.ctime_ns";
    QTest::newRow("a package's file under another name, kept set to null") << "package" << 0 << "kept: package";
}

void CommandLineTest::planEditsDeleteNothingMore() {
    QFETCH(QString, edit);
    QFETCH(int, status);
    QFETCH(QString, outcome);
    Drive d;
    d.tree.touch("t/other.bak", "other");
    d.tree.touch("t/target.bak", "listed content");
    d.tree.touch("important.txt", "important");
    d.tree.touch("pkg/owned.chk", "owned");
    d.own({"pkg", "pkg/owned.chk"});
    // The link is made before the listing, so alias.chk gets a row of its own, under a name that
    // the package's list does not have.
    QCOMPARE(::link(d.tree.path("pkg/owned.chk").c_str(), d.tree.path("t/alias.chk").c_str()), 0);
    const Ran list = d.run({"list", "--mask", "bak,chk", "--json"});
    CHECK_RAN(list, 0);
    QJsonObject plan = JsonOf(list);
    QJsonArray rows = plan.value("rows").toArray();
    const std::string rel = edit == "package" ? "t/alias.chk" : "t/target.bak";
    // The row's place in the plan is kept, because the report is read at the same place below.
    const int at = RowOf(d, rows, rel);
    QVERIFY(at >= 0);
    QJsonObject row = rows[at].toObject();
    QJsonObject identity = row.value("identity").toObject();
    std::string gone = rel;   // the file that goes when nothing stops it
    if (edit == "mask") {
        test::useDrives("C=" + d.root());
        platform::EntryIdentity exact;
        // The identity is worked out in this process, which needs the drive to be set first. With
        // an exact identity for important.txt, the mask is the one thing left that can refuse the
        // row.
        QCOMPARE(platform::IdentifyPath("C:\\important.txt", exact), platform::ERROR_SUCCESS);
        row["path"] = QString::fromStdString(d.tree.path("important.txt"));
        identity = IdentityObject(exact);
        gone = "important.txt";
    } else if (edit == "unstamped") {
        // With neither stamps nor birth in the row, the rewrite made after them cannot be told
        // from the file as listed. The row must then be kept as unverified, and not deleted on the
        // inode's word.
        identity["stamped"] = false;
        identity["birth_ns"] = "0";
        RewriteInPlace(d, rel, "LISTED CONTENT");
    } else if (edit == "birth") {
        // On a file system that keeps no births the listed value would already be 0 and the edit
        // would change nothing, so this is checked first.
        QVERIFY(identity.value("birth_ns").toString() != "0");   // the file system keeps births
        identity["birth_ns"] = "0";
    } else if (edit == "field") {
        identity.remove("ctime_ns");
    } else if (edit == "package") {
        QCOMPARE(row.value("kept").toObject().value("reason").toString(), QString("package"));
        row["kept"] = QJsonValue::Null;
    }
    // Qt's JSON values are copies, so each change has to be put back layer by layer: the identity
    // into the row, the row into the array, the array into the plan.
    row["identity"] = identity;
    rows[at] = row;
    plan["rows"] = rows;
    d.tree.touch("plan.json", QJsonDocument(plan).toJson().toStdString());
    const Strings before = d.tree.snapshot();

    const Ran clean = d.run({"clean", "--json", "--plan", QString::fromStdString(d.tree.path("plan.json"))});
    CHECK_RAN(clean, status);
    if (status == 3) {
        // One faulty row refuses the whole plan, so even t/other.bak, whose row is in order,
        // stays. The equal snapshots show it.
        QVERIFY2(clean.err.contains(outcome.toUtf8()) && clean.err.contains("nothing was deleted"), clean.err.constData());
        QCOMPARE(d.tree.snapshot(), before);
        return;
    }
    const QJsonObject report = JsonOf(clean);
    const QJsonObject edited = report.value("rows").toArray()[at].toObject();
    // The outcome and the reason are joined as in the data, "kept: package"; a row that was not
    // kept gives the bare outcome.
    const QString said = edited.value("outcome").toString() +
                         (edited.value("kept").isObject() ? ": " + edited.value("kept").toObject().value("reason").toString()
                                                          : QString());
    QCOMPARE(said, outcome);
    // gone is the file that the edited row points to, and it may be missing just when its row says
    // deleted.
    QCOMPARE(!d.tree.exists(gone), outcome == "deleted");
    QVERIFY(!d.tree.exists("t/other.bak"));
    QVERIFY(d.tree.exists("pkg/owned.chk") && d.tree.exists("important.txt"));
}

// A dry run checks each row as the clean would, and says what the clean would do: a file rewritten,
// removed, replaced or in use since it was listed is not said to go.
void CommandLineTest::dryRunSaysWhatTheCleanWouldDo_data() {
    QTest::addColumn<QString>("mutation");
    QTest::addColumn<QString>("wouldDo");   // the dry run's outcome for the row
    QTest::addColumn<QString>("did");       // the clean's, after it
    QTest::newRow("nothing changed") << "none" << "would_delete" << "deleted";
    QTest::newRow("rewritten in place, its time put back") << "rewrite" << "changed" << "changed";
    QTest::newRow("removed") << "gone" << "gone" << "gone";
    QTest::newRow("another file renamed over it") << "rename" << "replaced" << "replaced";
    QTest::newRow("held open by a child process") << "open" << "kept" << "kept";
}

void CommandLineTest::dryRunSaysWhatTheCleanWouldDo() {
    QFETCH(QString, mutation);
    QFETCH(QString, wouldDo);
    QFETCH(QString, did);
    Drive d;
    d.tree.touch("f/target.tmp", "listed content");
    d.tree.touch("f/peer.tmp", "peer");
    const Ran list = d.run({"list", "--mask", "tmp", "--json"});
    CHECK_RAN(list, 0);
    d.tree.touch("plan.json", list.out.toStdString());
    std::unique_ptr<Holder> holder;
    if (mutation == "rewrite") RewriteInPlace(d, "f/target.tmp", "LISTED CONTENT");
    if (mutation == "gone") QCOMPARE(::unlink(d.tree.path("f/target.tmp").c_str()), 0);
    if (mutation == "rename") {
        d.tree.touch("f/new.tmp", "a newer file");
        QCOMPARE(::rename(d.tree.path("f/new.tmp").c_str(), d.tree.path("f/target.tmp").c_str()), 0);
    }
    if (mutation == "open") {
        holder = std::make_unique<Holder>(d.tree.path("f/target.tmp"));
        QVERIFY(holder->holding());
    }
    // The same plan serves three dry runs and then the real clean, so what was foretold and what
    // happens concern one state of the tree.
    const QStringList withPlan{"clean", "--plan", QString::fromStdString(d.tree.path("plan.json"))};
    const Strings before = d.tree.snapshot();

    const Ran json = d.run(withPlan + QStringList{"--dry-run", "--json"});
    // A changed or replaced row does not raise the status in a dry run, unlike in the clean
    // itself.
    CHECK_RAN(json, 0);
    QCOMPARE(OutcomeOf(d, JsonOf(json), "f/target.tmp"), wouldDo);
    QCOMPARE(OutcomeOf(d, JsonOf(json), "f/peer.tmp"), QString("would_delete"));
    // The peer can be deleted in each case, so the count is 2 with the target and 1 without it.
    QCOMPARE(JsonOf(json).value("would_delete").toInt(), wouldDo == "would_delete" ? 2 : 1);
    const Ran nul = d.run(withPlan + QStringList{"--dry-run", "-0"});
    CHECK_RAN(nul, 0);
    // With -0 a row that would not go leaves no trace at all, so the output can be handed on as a
    // list of what will be deleted. The peer comes first, as its name sorts before the target's.
    QCOMPARE(nul.out, QByteArray::fromStdString(d.tree.path("f/peer.tmp") + '\0' +
                                                (wouldDo == "would_delete" ? d.tree.path("f/target.tmp") + '\0' : "")));
    const Ran table = d.run(withPlan + QStringList{"--dry-run", "--verbose"});
    CHECK_RAN(table, 0);
    // The table uses words where JSON has keys: would_delete is "would delete" and gone is
    // "already gone". The others read the same in both.
    const QString word = wouldDo == "would_delete" ? "would delete" : wouldDo == "gone" ? "already gone" : wouldDo;
    QVERIFY2(table.out.contains(OutcomeColumn(word) + "      ") && table.out.contains("Nothing was deleted (dry run)."),
             table.out.constData());
    // Three dry runs in a row must have left the tree as it was, or the clean below would not meet
    // what they judged.
    QCOMPARE(d.tree.snapshot(), before);

    // The status is left unchecked here, because it differs between the cases; planMutations
    // covers it.
    const Ran clean = d.run(withPlan + QStringList{"--json"});
    QCOMPARE(OutcomeOf(d, JsonOf(clean), "f/target.tmp"), did);
    QCOMPARE(OutcomeOf(d, JsonOf(clean), "f/peer.tmp"), QString("deleted"));
}

// A file no lease can be had on (another user's, for a user without CAP_LEASE) stays, and says
// that its use could not be checked, in a clean and in its dry run.
void CommandLineTest::fileWhoseUseCannotBeCheckedStays_data() {
    QTest::addColumn<bool>("dryRun");
    QTest::newRow("clean") << false;
    QTest::newRow("dry run") << true;
}

void CommandLineTest::fileWhoseUseCannotBeCheckedStays() {
    QFETCH(bool, dryRun);
    if (!test::isRoot()) QSKIP("the files of two users need root to make");
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty()) QSKIP("no setpriv(1)");
    Drive d;
    // The folder is open to all, so the user without rights may delete in it. Permission to remove
    // is therefore not what keeps root's file: it stays because that user can take no lease on a
    // file of another owner.
    d.tree.mkdir("shared", 0777);
    d.tree.touch("shared/roots.tmp", "root's");
    d.tree.touch("shared/own.tmp", "nobody's");
    QCOMPARE(::chown(d.tree.path("shared/own.tmp").c_str(), 65534, 65534), 0);
    // setpriv takes its own options first, and the rest is the command to run as user 65534. It is
    // the program started, so the path of kelvane goes in as an argument.
    QStringList args{"--reuid=65534", "--regid=65534", "--clear-groups", Program(), "clean", "--mask", "tmp"};
    if (dryRun) args << "--dry-run";
    // A file whose use cannot be told needs a look: the clean says so in its status.
    const int status = dryRun ? 0 : 1;
    const Ran table = RunProgram(d.env(), args + QStringList{"--verbose"}, setpriv);
    CHECK_RAN(table, status);
    // "root's" is 6 bytes long, which gives the size in the row.
    QVERIFY2(table.out.contains(OutcomeColumn("in use: cannot be checked") + "       6 B  " +
                                QByteArray::fromStdString(d.tree.path("shared/roots.tmp"))),
             table.out.constData());
    QVERIFY(table.out.contains("  kept: in use: cannot be checked: 1\n"));
    // The stream operator adds --json to args itself. By this second run a real clean has already
    // removed own.tmp, and roots.tmp is what still decides the status.
    const Ran json = RunProgram(d.env(), args << "--json", setpriv);
    CHECK_RAN(json, status);
    QCOMPARE(OutcomeOf(d, JsonOf(json), "shared/roots.tmp"), QString("in_use_unknown"));
    QVERIFY(d.tree.exists("shared/roots.tmp"));
    // The file the user owns can be checked and goes, unless it is a dry run, so the check fails
    // for the one file and not for the whole clean.
    QCOMPARE(d.tree.exists("shared/own.tmp"), dryRun);
}

// A modification time past what 64-bit nanoseconds hold (ext4 keeps times up to 2446) is listed
// at the end of the range, not wrapped to its other end, and the plan still names the file.
void CommandLineTest::timesAtTheEndsOfTheRange_data() {
    QTest::addColumn<QString>("touched");
    QTest::addColumn<QString>("modified");
    // The largest signed 64-bit count of nanoseconds is 9223372036.854775807 seconds after 1970,
    // which is this moment in 2262. A value that wrapped would show a date in the distant past.
    QTest::newRow("2446, past the range") << "2446-01-01 00:00:00 UTC" << "2262-04-11T23:47:16.854775807Z";
    // Times before 1970 are negative. This one lies within the range, so it must come out exactly
    // and not be moved to an end.
    QTest::newRow("1901, before the epoch") << "1901-12-14 00:00:00 UTC" << "1901-12-14T00:00:00.000000000Z";
}

void CommandLineTest::timesAtTheEndsOfTheRange() {
    QFETCH(QString, touched);
    QFETCH(QString, modified);
    Drive d;
    d.tree.touch("t/a.tmp", "a");
    QCOMPARE(QProcess::execute("touch", {"-d", touched, QString::fromStdString(d.tree.path("t/a.tmp"))}), 0);
    const Ran list = d.run({"list", "--mask", "tmp", "--json"});
    CHECK_RAN(list, 0);
    const QJsonObject row = JsonOf(list).value("rows").toArray()[0].toObject();
    QCOMPARE(row.value("modified").toString(), modified);
    // Its status changed just now: too new for a day, whatever its modification time says.
    const Ran young = d.run({"clean", "--mask", "tmp", "--older-than", "1d", "--json"});
    CHECK_RAN(young, 0);
    QCOMPARE(OutcomeOf(d, JsonOf(young), "t/a.tmp"), QString("kept"));
    // The plan holds the time as the listing gave it, held at the end of the range for the file of
    // 2446. The clean must find the same value when it looks at the file again, or it would call
    // the file changed.
    d.tree.touch("plan.json", list.out.toStdString());
    const Ran clean = d.run({"clean", "--plan", QString::fromStdString(d.tree.path("plan.json"))});
    CHECK_RAN(clean, 0);
    QVERIFY(!d.tree.exists("t/a.tmp"));
}

void CommandLineTest::dryRunDeletesNothing() {
    Drive d;
    MakeMixedTree(d);
    const Strings before = d.tree.snapshot();
    const Ran search = d.run({"clean", "--mask", "bak,tmp", "--dry-run", "--verbose"});
    CHECK_RAN(search, 0);
    QVERIFY(search.out.contains("would delete"));
    QVERIFY(search.out.contains("Nothing was deleted (dry run)."));
    QCOMPARE(d.tree.snapshot(), before);

    const Ran list = d.run({"list", "--mask", "bak,tmp", "--json"});
    CHECK_RAN(list, 0);
    // The plan is written into the drive itself, so a new snapshot is taken with it before the
    // second dry run.
    d.tree.touch("plan.json", list.out.toStdString());
    const Strings withPlan = d.tree.snapshot();
    const Ran plan = d.run({"clean", "--plan", QString::fromStdString(d.tree.path("plan.json")), "--dry-run", "-0"});
    CHECK_RAN(plan, 0);
    // a.bak, B.BAK, t/d.tmp, t/.hidden.tmp, t/ro.tmp, dir.tmp/inner.tmp, deep/l1/l2/e.tmp: not the
    // folder dir.tmp, nor the package's file.
    QCOMPARE(plan.out.count('\0'), 7);
    QCOMPARE(d.tree.snapshot(), withPlan);
}

void CommandLineTest::badPlans_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("says");
    QTest::newRow("no such file") << "missing" << "cannot be read";
    QTest::newRow("not JSON") << "garbage" << "is not JSON";
    // The third column is a part of the message, and where a row is at fault it gives the field
    // with its index. That checks that the user is led to the right place in a long plan.
    QTest::newRow("JSON that is not a plan") << "notplan" << "is not a plan";
    QTest::newRow("a path on no drive") << "outside" << "lies on no drive now";
    QTest::newRow("a path with ..") << "dotdot" << "'..'";
    QTest::newRow("a size that is text") << "sizetext" << "rows[1].size";
    QTest::newRow("inodes as bare numbers") << "inodenumbers" << "rows[0].identity.inodes";
    QTest::newRow("an unknown mask") << "mask" << "rows[0].mask";
    QTest::newRow("a first-version plan whose drive is not there") << "drive" << "not a drive now";
    // The drive named here does exist, but /etc/a.tmp does not lie below the root that the plan
    // gives for it.
    QTest::newRow("a first-version plan with a path off its drive") << "drive-outside" << "outside the plan's drive";
    QTest::newRow("path_base64 naming another file than path") << "base64" << "do not name the same bytes";
    QTest::newRow("a device without end") << "devzero" << "does not begin with '{'";
    QTest::newRow("larger than a plan may be") << "huge" << "larger than 1 GiB, the most a plan may hold";
}

void CommandLineTest::badPlans() {
    QFETCH(QString, edit);
    QFETCH(QString, says);
    Drive d;
    d.tree.touch("a.tmp", "a");
    d.tree.touch("b/c.tmp", "c");
    const Ran list = d.run({"list", "--mask", "tmp", "--json"});
    CHECK_RAN(list, 0);
    QJsonObject plan = JsonOf(list);
    QJsonArray rows = plan.value("rows").toArray();
    QCOMPARE(rows.size(), 2);
    // An element of a QJsonArray is taken out as a copy, so the changed row has to be assigned
    // back.
    const auto setRow = [&rows](int i, const QString& key, const QJsonValue& v) {
        QJsonObject row = rows[i].toObject();
        row[key] = v;
        rows[i] = row;
    };
    QByteArray text;
    // This begins like a plan, with the right key and value, and then breaks off. It must be
    // refused as JSON, not for what it says.
    if (edit == "garbage") text = "{\"kelvane\":\"plan\", rows: [";
    else if (edit == "notplan") text = "{\"rows\":[]}";
    else {
        if (edit == "outside") setRow(0, "path", "/etc/a.tmp");
        if (edit == "dotdot") setRow(1, "path", QString::fromStdString(d.tree.path("b/../a.tmp")));
        if (edit == "sizetext") setRow(1, "size", "1");
        if (edit == "mask") setRow(0, "mask", "*.log");
        // The first row's path still names a.tmp while the encoded form now names b/c.tmp. Taking
        // either one would be a guess about which file is meant.
        if (edit == "base64") setRow(0, "path_base64", QString(QByteArray::fromStdString(d.tree.path("b/c.tmp")).toBase64()));
        if (edit == "inodenumbers") {
            // Only the inodes are replaced, by a number without quotes. The rest of the identity
            // stays as listed, so the fault can be in no other field.
            QJsonObject id = rows[0].toObject().value("identity").toObject();
            id["inodes"] = QJsonArray{12345};
            setRow(0, "identity", id);
        }
        // A plan of the first version named one drive, and its rows lay below its root.
        if (edit == "drive" || edit == "drive-outside") {
            plan["version"] = 1;
            plan["drive"] = QJsonObject{{"letter", edit == "drive" ? "Q" : "C"}, {"root", QString::fromStdString(d.root())}};
        }
        if (edit == "drive-outside") {
            QJsonObject row = rows[0].toObject();
            row["path"] = "/etc/a.tmp";
            rows[0] = row;
        }
        plan["rows"] = rows;
        text = QJsonDocument(plan).toJson();
    }
    // For "missing" the text is left unwritten, so the path below points to nothing.
    if (edit != "missing") d.tree.touch("plan.json", text.toStdString());
    std::string planFile = d.tree.path("plan.json");
    test::TempTree outside;
    // The device gives zero bytes without end. The refusal must come from the first byte, as a
    // reader that waited for the end of the file would not finish.
    if (edit == "devzero") planFile = "/dev/zero";
    if (edit == "huge") {
        // One byte past the limit, its blocks unwritten but the first.
        planFile = outside.path("huge.json");
        outside.touch("huge.json", "{");
        QCOMPARE(::truncate(planFile.c_str(), off_t(cli::kMaxPlanBytes) + 1), 0);
    }
    const Strings before = d.tree.snapshot();
    const Ran clean = d.run({"clean", "--plan", QString::fromStdString(planFile)});
    CHECK_RAN(clean, 3);
    QVERIFY(clean.out.isEmpty());
    QVERIFY2(clean.err.contains(says.toUtf8()) && clean.err.contains("nothing was deleted"), clean.err.constData());
    // Each of these plans still has good rows or names real files, yet a.tmp and b/c.tmp must both
    // be there afterwards.
    QCOMPARE(d.tree.snapshot(), before);
}

void CommandLineTest::signalStopsBeforeTheNextFile_data() {
    QTest::addColumn<int>("signo");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void CommandLineTest::signalStopsBeforeTheNextFile() {
    QFETCH(int, signo);
    Drive d;
    d.tree.touch("a.tmp", "a");
    d.tree.touch("b.tmp", "b");
    const Ran list = d.run({"list", "--mask", "tmp", "--json"});
    CHECK_RAN(list, 0);
    // The plan comes through a FIFO that stays open: once the program has opened it, it is past
    // setting up its handlers and waits for the rest of the plan; the first signal stops it then,
    // before any file is touched, however long the pipe stays open.
    d.tree.mkfifo("plan.fifo");
    QProcess p;
    p.setProcessEnvironment(d.env());
    p.start(Program(), {"clean", "--json", "--plan", QString::fromStdString(d.tree.path("plan.fifo"))});
    QVERIFY(p.waitForStarted());
    // Opening a FIFO to write waits until someone has it open to read, so this line returns once
    // the program has reached its plan. No sleep is needed to time the signal.
    const int fd = ::open(d.tree.path("plan.fifo").c_str(), O_WRONLY);
    QVERIFY(fd >= 0);
    // The whole plan is sent, and its two rows are small enough for the pipe to take at once. A
    // program that went on after the signal could act on complete text.
    QCOMPARE(::write(fd, list.out.constData(), std::size_t(list.out.size())), ssize_t(list.out.size()));
    QCOMPARE(::kill(pid_t(p.processId()), signo), 0);
    // The descriptor stays open across this wait. Closing it earlier would end the plan's text and
    // let the program go on without the signal having stopped it.
    const bool finished = p.waitForFinished(10000);
    ::close(fd);
    // A program that missed the signal gets the end of its input now and can finish, so it is not
    // left running when the check below fails.
    if (!finished) p.waitForFinished(60000);
    QVERIFY(finished);
    // The handler must end the program in order: a process killed by the signal would count as a
    // crash here and have no status 4.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 4);   // stopped
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    QCOMPARE(p.readAllStandardError(), QByteArray("kelvane: stopped while the plan was read; nothing was deleted\n"));
    QVERIFY(d.tree.exists("a.tmp") && d.tree.exists("b.tmp"));
}

void CommandLineTest::uncheckedOpenFilesNeedTheCallersWord_data() {
    // leases: the program may take leases, so each file is checked. none: a seccomp filter refuses
    // every lease to the program (as where leases are switched off), so files in use cannot be
    // told at all.
    QTest::addColumn<bool>("leases");
    QTest::addColumn<bool>("word");     // --ignore-open-files given
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("leases: deleted, nothing to agree to") << true << false << false << 0 << true;
    // Without the check, files in use cannot be told from others, so a clean refuses outright
    // unless the caller accepts that with --ignore-open-files.
    QTest::newRow("no check, no word: nothing deleted, status 3") << false << false << false << 3 << false;
    QTest::newRow("no check, --ignore-open-files: deleted") << false << true << false << 0 << true;
    // A dry run says what the clean would do, here too.
    QTest::newRow("no check, a dry run: status 3 as the clean") << false << false << true << 3 << false;
    QTest::newRow("no check, a dry run with the word: nothing deleted") << false << true << true << 0 << false;
}

void CommandLineTest::uncheckedOpenFilesNeedTheCallersWord() {
    QFETCH(bool, leases);
    QFETCH(bool, word);
    QFETCH(bool, dryRun);
    QFETCH(int, status);
    QFETCH(bool, deleted);
    Drive d;
    d.tree.touch("t/a.tmp", "a");
    QStringList args{"clean", "--drive", "C:", "--mask", "tmp"};
    if (word) args << "--ignore-open-files";
    if (dryRun) args << "--dry-run";
    static int refused = 0;
    // The variable is static, so its value would carry over from one data row to the next if it
    // were not cleared.
    refused = 0;
    const Ran ran = [&] {
        QProcess p;
        p.setProcessEnvironment(d.env());
        // The function runs in the child before the program starts, so the filter holds for the
        // program and not for this test. If it cannot be set, _exit(77) ends the child there and
        // the program is not run.
        if (!leases) p.setChildProcessModifier([] { refused = test::RefuseLeases(); if (refused != 0) ::_exit(77); });
        p.start(Program(), args);
        Ran r;
        if (!p.waitForFinished(120000)) return r;
        r.crashed = p.exitStatus() != QProcess::NormalExit;
        r.status = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }();
    // 77 with no output at all comes from the child above and not from the program, so the row is
    // skipped and not failed.
    if (ran.status == 77 && ran.out.isEmpty() && ran.err.isEmpty()) QSKIP("no seccomp filter can be set here");
    CHECK_RAN(ran, status);
    QCOMPARE(!d.tree.exists("t/a.tmp"), deleted);
    if (status == 3) {
        // One line that says why and what to do.
        QCOMPARE(ran.err.count("kelvane:"), 1);
        QVERIFY(ran.err.startsWith("kelvane:") || ran.err.contains("\nkelvane:"));
        // The text from the last "kelvane:" on holds one line break and ends with it, so nothing
        // comes after the message.
        QVERIFY(ran.err.endsWith('\n') && ran.err.mid(ran.err.lastIndexOf("kelvane:")).count('\n') == 1);
        QVERIFY2(ran.err.contains("files in use cannot be told") && ran.err.contains("nothing was deleted") &&
                     ran.err.contains("--ignore-open-files"),
                 ran.err.constData());
        QVERIFY(ran.out.isEmpty());
    }
    // The file counts as one to delete even though its use was not checked, as the word given
    // covers that.
    if (dryRun && status == 0) QVERIFY2(ran.out.contains("1 to delete"), ran.out.constData());
}

void CommandLineTest::forgetRecent() {
    Drive d;
    test::TempTree home;
    home.touch("data/RecentDocuments/one.desktop", "1");
    home.touch("data/RecentDocuments/two.desktop", "2");
    home.touch("data/RecentDocuments/.directory", "hidden stays");
    home.touch("data/recently-used.xbel", "<xbel><bookmark href=\"file:///x\"/></xbel>");
    QProcessEnvironment env = d.env();
    // The data folder is moved into the temporary tree, so the command empties these files and not
    // the documents of whoever runs the test.
    env.insert("XDG_DATA_HOME", QString::fromStdString(home.path("data")));
    const Ran ran = RunProgram(env, {"forget-recent"});
    CHECK_RAN(ran, 0);
    QVERIFY(!home.exists("data/RecentDocuments/one.desktop"));
    QVERIFY(!home.exists("data/RecentDocuments/two.desktop"));
    QVERIFY(home.exists("data/RecentDocuments/.directory"));
    // The list itself may stay as a file; what must be gone is the bookmark in it.
    QVERIFY(home.read("data/recently-used.xbel").find("file:///x") == std::string::npos);
}

void CommandLineTest::forgetRecentSaysWhatItDid_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");   // standard output; $REAL is the data folder resolved, $DATA as given
    // The folder is named by its resolved path and the list by the path as given. The two differ
    // where the temporary folder is itself reached through a link, so each has its own
    // placeholder.
    const QString folder = "$REAL/RecentDocuments";
    const QString list = "$DATA/recently-used.xbel";
    // This ends each message but the last one, as the test points the session bus at a socket that
    // does not exist.
    const QString noBus = "no session bus, so no KDE activity manager to ask.\n";
    QTest::newRow("everything emptied: status 0")
        << "two" << 0 << "Removed 2 of 2 documents from " + folder + "; emptied " + list + "; " + noBus;
    QTest::newRow("no folder and no list: nothing to empty, status 0")
        << "nothing" << 0 << "No folder " + folder + "; no " + list + "; " + noBus;
    QTest::newRow("a document in use stays: status 1")
        << "in-use" << 1 << "Removed 1 of 2 documents from " + folder + " (1 in use); emptied " + list + "; " + noBus;
    QTest::newRow("a read-only document stays: status 1")
        << "read-only" << 1 << "Removed 1 of 2 documents from " + folder + " (1 read-only); emptied " + list + "; " + noBus;
    QTest::newRow("the folder is a symbolic link: status 1")
        << "folder-link" << 1
        << folder + " is reached through a symbolic link, which is never followed: nothing removed; emptied " + list +
               "; " + noBus;
    QTest::newRow("the list is a symbolic link: status 1")
        << "list-link" << 1
        << "Removed 2 of 2 documents from " + folder + "; " + list +
               " is a symbolic link, which is never followed: not emptied; " + noBus;
    QTest::newRow("the list's lock held by another program: status 1")
        << "list-locked" << 1
        << "Removed 2 of 2 documents from " + folder + "; " + list + " could not be emptied (another program held its lock); " +
               noBus;
    // With no folder named, the list is left alone too, though it is there and could be emptied.
    QTest::newRow("the settings name no folder: nothing emptied, status 1")
        << "not-named" << 1 << "The user's settings name no folder of recent documents: nothing was emptied.\n";
}

// One line says what was emptied, with the counts, and the status says whether anything stayed;
// what it says stayed did stay.
void CommandLineTest::forgetRecentSaysWhatItDid() {
    QFETCH(QString, setup);
    QFETCH(int, status);
    QFETCH(QString, said);
    Drive d;
    test::TempTree home;
    home.mkdir("data/RecentDocuments");
    // For the linked folder these files are not made, since that folder is to be taken away and
    // replaced by a link.
    if (setup != "folder-link") {
        home.touch("data/RecentDocuments/one.desktop", "1");
        home.touch("data/RecentDocuments/two.desktop", "2", setup == "read-only" ? 0444 : 0644);
        home.touch("data/RecentDocuments/.directory", "hidden: no document");
    }
    const std::string bookmarks = "<xbel><bookmark href=\"file:///x\"/></xbel>";
    if (setup == "nothing") {
        // The documents made above are removed with their folder, and no list is written, so the
        // command finds neither.
        QVERIFY(QDir(QString::fromStdString(home.path("data/RecentDocuments"))).removeRecursively());
    } else if (setup == "folder-link") {
        // The folder gives way to a link to Documents, which holds a letter. Had the command
        // followed the link, the letter would be deleted, and its content is checked at the end.
        QVERIFY(QDir(QString::fromStdString(home.path("data/RecentDocuments"))).removeRecursively());
        home.touch("Documents/letter.odt", "dear");
        home.symlink(home.path("Documents"), "data/RecentDocuments");
        home.touch("data/recently-used.xbel", bookmarks);
    } else if (setup == "list-link") {
        // The list is a link to a file kept elsewhere, which must have its bookmark still when the
        // command is done.
        home.touch("keep/list.xbel", bookmarks);
        home.symlink(home.path("keep/list.xbel"), "data/recently-used.xbel");
    } else {
        home.touch("data/recently-used.xbel", bookmarks);
    }
    // The user's settings are given an empty value for Recent, which names no folder.
    if (setup == "not-named") d.tree.touch("prefix/user.reg", test::ShellFoldersHive("\"Recent\"=\"\"\n"));
    std::unique_ptr<Holder> inUse;
    if (setup == "in-use") {
        inUse = std::make_unique<Holder>(home.path("data/RecentDocuments/two.desktop"));
        QVERIFY(inUse->holding());
    }
    // Another program holds the list's lock for as long as the command runs.
    QProcess locker;
    if (setup == "list-locked") {
        // The shell opens the lock file, making it if need be, takes the lock on descriptor 9 and
        // then becomes sleep, which inherits the descriptor. The lock is thus held until that
        // process is killed.
        locker.start("sh", {"-c", "exec 9>>\"$0\"; flock -x 9; echo ready; exec sleep 120",
                            QString::fromStdString(home.path("data/recently-used.xbel.lock"))});
        QVERIFY(locker.waitForReadyRead(30000));
    }
    QProcessEnvironment env = d.env();
    env.insert("XDG_DATA_HOME", QString::fromStdString(home.path("data")));
    // A real session bus would let the command ask the desktop's activity manager of whoever runs
    // the test, and would change the last part of the line.
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString("unix:path=" + home.path("no-bus")));
    const Ran ran = RunProgram(env, {"forget-recent"});
    if (locker.state() != QProcess::NotRunning) {
        locker.kill();
        locker.waitForFinished();
    }
    CHECK_RAN(ran, status);
    const QString real = QFileInfo(QString::fromStdString(home.path("data"))).canonicalFilePath();
    QString expected = said;
    // $DATA is put in as it was given to the program, and $REAL with all links resolved.
    expected.replace("$REAL", real).replace("$DATA", QString::fromStdString(home.path("data")));
    QCOMPARE(QString::fromUtf8(ran.out), expected);
    // All that the command has to say goes to standard output, even when the status is 1.
    QCOMPARE(QString::fromUtf8(ran.err), QString());
    if (setup == "folder-link") QCOMPARE(home.read("Documents/letter.odt"), std::string("dear"));
    if (setup == "list-link") QCOMPARE(home.read("keep/list.xbel"), bookmarks);
    // In these two cases the list was not emptied, so it must be whole and not cut short by an
    // attempt that was given up.
    if (setup == "list-locked" || setup == "not-named") QCOMPARE(home.read("data/recently-used.xbel"), bookmarks);
    if (setup == "in-use" || setup == "read-only") QVERIFY(home.exists("data/RecentDocuments/two.desktop"));
}

void CommandLineTest::bytesFreedMatchTheFileSystem() {
    if (!test::isRoot()) QSKIP("mounting a private tmpfs needs root");
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty()) QSKIP("no unshare(1) to make a private mount namespace");
    test::TempTree folder;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This variable makes the test program, when started again, run BytesFreedMain on the folder
    // and none of the tests.
    env.insert("KELVANE_TEST_BYTES_FREED", QString::fromStdString(folder.root()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // The test starts itself in a mount namespace of its own with private propagation, so the
    // tmpfs is not seen by the rest of the machine and goes away with the child.
    child.start(unshare, {"--mount", "--propagation", "private", QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // BytesFreedMain does not return 1, so that status is taken as unshare failing to make the
    // namespace; 77 is its own word for a mount that was refused. The statuses from 20 on fall
    // through and fail the test.
    if (child.exitCode() == 1 || child.exitCode() == 77) QSKIP("cannot mount a tmpfs here");
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char** argv) {
    // The variable is looked at before the application object is made, because BytesFreedMain
    // makes its own and a process may have just one.
    if (const char* folder = std::getenv("KELVANE_TEST_BYTES_FREED")) return BytesFreedMain(folder);
    QCoreApplication app(argc, argv);
    CommandLineTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "command_line_test.moc"
