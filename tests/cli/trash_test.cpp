// The way back: a clean to the desktop's trash, seen and put back by the desktop's own tools
// (trash-cli, gio), undone by the program while its files are still the ones it put there, with
// the space held in the trash told apart from the space freed, and purged after an age.
#include <QtTest>

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/program_run.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test::cli;
using test::TempTree;

namespace {

// A drive whose trash is the home trash: the data folder lies in the same file system.
struct TrashDrive {
    Drive d;
    QProcessEnvironment env = d.env();
    TrashDrive() {
        d.tree.mkdir("data");
        d.tree.mkdir("state");
        env.insert("XDG_DATA_HOME", QString::fromStdString(d.tree.path("data")));
        env.insert("XDG_STATE_HOME", QString::fromStdString(d.tree.path("state")));
    }
    std::string trash(const std::string& rel) const { return d.tree.path("data/Trash/" + rel); }
    Ran run(const QStringList& words) const { return RunProgram(env, words); }
    // A desktop tool run with the same data folder.
    Ran tool(const QString& program, const QStringList& args, const QByteArray& input = {}) const {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        Ran ran;
        if (!p.waitForStarted(10000)) return ran;
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return ran;
        }
        ran.crashed = p.exitStatus() != QProcess::NormalExit;
        ran.status = p.exitCode();
        ran.out = p.readAllStandardOutput();
        ran.err = p.readAllStandardError();
        return ran;
    }
};

bool Have(const char* program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

struct stat StatOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

}  // namespace

class TrashTest : public QObject {
    Q_OBJECT
private slots:
    void trashedFilesSeenByTheDesktopsTools();
    void undoPutsBackExactly();
    void undoAcceptsWhatOtherProgramsDid();
    void undoLeavesWhatIsNoLongerItsOwn();
    void noTrashOnThisFileSystem();
    void purgeTakesOnlyItsOwnOldFiles();
};

void TrashTest::trashedFilesSeenByTheDesktopsTools() {
    TrashDrive t;
    t.d.tree.touch("a/x.tmp", std::string(5000, 'x'));
    t.d.tree.touch("b/x.tmp", "y");
    const Ran clean = t.run({"clean", "--trash", "--mask", "tmp", "--json"});
    CHECK_RAN(clean, 0);
    const QJsonObject report = JsonOf(clean);
    // Moved, not freed: the report tells the two apart.
    QCOMPARE(report.value("bytes_freed").toInt(), 0);
    QVERIFY(report.value("bytes_trashed").toInt() >= 5000);
    QVERIFY(!report.value("run").toString().isEmpty());
    for (const QJsonValue& v : report.value("rows").toArray()) QCOMPARE(v.toObject().value("outcome").toString(), QString("trashed"));
    QVERIFY(!t.d.tree.exists("a/x.tmp") && !t.d.tree.exists("b/x.tmp"));
    // Two files of one name: two names in the trash.
    QVERIFY(::access(t.trash("files/x.tmp").c_str(), F_OK) == 0 && ::access(t.trash("files/x.tmp.2").c_str(), F_OK) == 0);

    if (!Have("trash-list")) QSKIP("trash-cli is not installed (scripts/deps.sh installs it)");
    const Ran listed = t.tool("trash-list", {});
    CHECK_RAN(listed, 0);
    for (const char* rel : {"a/x.tmp", "b/x.tmp"}) QVERIFY2(listed.out.contains(QByteArray::fromStdString(t.d.tree.path(rel))), listed.out.constData());
    QVERIFY(listed.out.contains(QDate::currentDate().toString(Qt::ISODate).toUtf8()));
    if (!Have("gio") || !Have("dbus-run-session")) QSKIP("gio or dbus-run-session is not installed");
    const Ran gio = t.tool("dbus-run-session", {"--", "gio", "trash", "--list"});
    if (gio.out.isEmpty() && gio.err.contains("not supported")) QSKIP("gio has no trash here (gvfs is not installed)");
    for (const char* rel : {"a/x.tmp", "b/x.tmp"}) QVERIFY2(gio.out.contains(QByteArray::fromStdString(t.d.tree.path(rel))), gio.out.constData());
}

void TrashTest::undoPutsBackExactly() {
    TrashDrive t;
    t.d.tree.touch("a/x.tmp", "content");
    t.d.tree.chmod("a/x.tmp", 0640);
    if (test::isRoot()) QCOMPARE(::chown(t.d.tree.path("a/x.tmp").c_str(), 65534, 65534), 0);
    const struct stat before = StatOf(t.d.tree.path("a/x.tmp"));
    const Ran clean = t.run({"clean", "--trash", "--mask", "tmp"});
    CHECK_RAN(clean, 0);
    QVERIFY(!t.d.tree.exists("a/x.tmp"));
    // Another user's file, trashed by root, goes to the trash of the user who trashes it.
    QCOMPARE(StatOf(t.trash("files/x.tmp")).st_ino, before.st_ino);
    const Ran history = t.run({"history"});
    CHECK_RAN(history, 0);
    QVERIFY2(history.out.contains("1 found, 1 to the trash") && history.out.contains("1 still in the trash"), history.out.constData());
    const Ran undo = t.run({"undo"});
    CHECK_RAN(undo, 0);
    QVERIFY2(undo.out.contains("restored: " + QByteArray::fromStdString(t.d.tree.path("a/x.tmp"))), undo.out.constData());
    const struct stat after = StatOf(t.d.tree.path("a/x.tmp"));
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(t.d.tree.read("a/x.tmp"), std::string("content"));
    QVERIFY(::access(t.trash("info/x.tmp.trashinfo").c_str(), F_OK) != 0);
    // Done: a second undo finds nothing of the run's left in the trash.
    const Ran again = t.run({"undo"});
    CHECK_RAN(again, 0);
    QVERIFY(again.out.contains("0 put back"));
    // A run that deleted for good cannot be undone, and says so.
    t.d.tree.touch("b/y.tmp", "y");
    CHECK_RAN(t.run({"clean", "--mask", "tmp", "--exclude", "*/a/*"}), 0);
    const Ran forGood = t.run({"undo"});
    CHECK_RAN(forGood, 3);
    QVERIFY(forGood.err.contains("deleted its files for good"));
}

void TrashTest::undoAcceptsWhatOtherProgramsDid() {
    if (!Have("trash-restore") || !Have("trash-rm")) QSKIP("trash-cli is not installed (scripts/deps.sh installs it)");
    TrashDrive t;
    for (const char* rel : {"a/one.tmp", "a/two.tmp", "a/three.tmp"}) t.d.tree.touch(rel, rel);
    CHECK_RAN(t.run({"clean", "--trash", "--mask", "tmp"}), 0);
    // trash-cli puts one back and empties another from the trash.
    const Ran restored = t.tool("trash-restore", {QString::fromStdString(t.d.tree.path("a/one.tmp"))}, "0\n");
    QVERIFY2(t.d.tree.exists("a/one.tmp"), restored.err.constData());
    CHECK_RAN(t.tool("trash-rm", {"two.tmp"}), 0);
    const Ran undo = t.run({"undo"});
    CHECK_RAN(undo, 0);
    QVERIFY(undo.out.contains("already back: " + QByteArray::fromStdString(t.d.tree.path("a/one.tmp"))));
    QVERIFY(undo.out.contains("gone from the trash: " + QByteArray::fromStdString(t.d.tree.path("a/two.tmp"))));
    QVERIFY(undo.out.contains("restored: " + QByteArray::fromStdString(t.d.tree.path("a/three.tmp"))));
    QCOMPARE(t.d.tree.read("a/three.tmp"), std::string("a/three.tmp"));
}

void TrashTest::undoLeavesWhatIsNoLongerItsOwn() {
    TrashDrive t;
    for (const char* rel : {"a/changed.tmp", "a/taken.tmp", "a/fine.tmp"}) t.d.tree.touch(rel, rel);
    CHECK_RAN(t.run({"clean", "--trash", "--mask", "tmp"}), 0);
    {
        QFile f(QString::fromStdString(t.trash("files/changed.tmp")));
        QVERIFY(f.open(QIODevice::Append));
        f.write("written in the trash");
    }
    t.d.tree.touch("a/taken.tmp", "the user's new file");
    const Ran undo = t.run({"undo"});
    CHECK_RAN(undo, 1);
    QVERIFY2(undo.out.contains("changed in the trash: " + QByteArray::fromStdString(t.d.tree.path("a/changed.tmp"))), undo.out.constData());
    QVERIFY(undo.out.contains("something is at its place: " + QByteArray::fromStdString(t.d.tree.path("a/taken.tmp"))));
    QVERIFY(undo.out.contains("1 put back"));
    QCOMPARE(t.d.tree.read("a/taken.tmp"), std::string("the user's new file"));
    QVERIFY(::access(t.trash("files/taken.tmp").c_str(), F_OK) == 0);
    QVERIFY(::access(t.trash("files/changed.tmp").c_str(), F_OK) == 0);
    // Its place free again, the file waiting there comes back at the next undo.
    QCOMPARE(::unlink(t.d.tree.path("a/taken.tmp").c_str()), 0);
    // The changed file was said once: it is the user's to look at, no longer the program's.
    const Ran again = t.run({"undo"});
    CHECK_RAN(again, 0);
    QCOMPARE(t.d.tree.read("a/taken.tmp"), std::string("a/taken.tmp"));
    QVERIFY(::access(t.trash("files/changed.tmp").c_str(), F_OK) == 0);
}

void TrashTest::noTrashOnThisFileSystem() {
    if (!test::isRoot()) QSKIP("needs root: a user that may make no trash at the top of the file system");
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty()) QSKIP("no setpriv(1)");
    TrashDrive t;
    t.d.tree.mkdir("a", 0777);
    t.d.tree.touch("a/x.tmp", "x");
    QCOMPARE(::chown(t.d.tree.path("a/x.tmp").c_str(), 65534, 65534), 0);
    // The user's data folder on another file system (/dev/shm): the file's own file system has
    // no trash of the home's, and the user may make none at its top.
    TempTree shm;
    if (::access("/dev/shm", W_OK) != 0 || StatOf("/dev/shm").st_dev == StatOf(t.d.root()).st_dev)
        QSKIP("no /dev/shm on another file system here");
    char folder[] = "/dev/shm/kelvane-trash-test-XXXXXX";
    QVERIFY(::mkdtemp(folder));
    QCOMPARE(::chown(folder, 65534, 65534), 0);
    struct Remove {
        std::string path;
        ~Remove() { QProcess::execute("rm", {"-rf", QString::fromStdString(path)}); }
    } remove{folder};
    QProcessEnvironment env = t.env;
    env.insert("XDG_DATA_HOME", folder);
    env.insert("XDG_STATE_HOME", folder);
    if (StatOf("/").st_dev != StatOf(t.d.root()).st_dev) QSKIP("the tests' tree is not on the root file system");
    const Ran ran = RunProgram(env, {"--reuid=65534", "--regid=65534", "--clear-groups", Program(), "clean", "--trash",
                                     "--mask", "tmp", "--json"},
                               setpriv);
    CHECK_RAN(ran, 1);
    QCOMPARE(JsonOf(ran).value("rows").toArray().first().toObject().value("outcome").toString(), QString("no_trash"));
    QVERIFY(t.d.tree.exists("a/x.tmp"));
}

void TrashTest::purgeTakesOnlyItsOwnOldFiles() {
    TrashDrive t;
    t.d.tree.touch("a/old.tmp", std::string(4096, 'o'));
    t.d.tree.touch("a/mine.txt", "not the program's");
    CHECK_RAN(t.run({"clean", "--trash", "--mask", "tmp"}), 0);
    if (Have("trash-put")) CHECK_RAN(t.tool("trash-put", {QString::fromStdString(t.d.tree.path("a/mine.txt"))}), 0);
    // Younger than the age: kept in the trash.
    t.d.tree.touch("b/new.tmp", "n");
    CHECK_RAN(t.run({"clean", "--mask", "tmp", "--purge-after", "1d"}), 0);
    QVERIFY(::access(t.trash("files/old.tmp").c_str(), F_OK) == 0);
    // Older: purged, and only the program's own.
    const Ran purge = t.run({"clean", "--mask", "tmp", "--purge-after", "0s"});
    CHECK_RAN(purge, 0);
    QVERIFY2(purge.err.contains("emptied from the trash 1 files"), purge.err.constData());
    QVERIFY(::access(t.trash("files/old.tmp").c_str(), F_OK) != 0);
    QVERIFY(::access(t.trash("info/old.tmp.trashinfo").c_str(), F_OK) != 0);
    if (Have("trash-put")) QVERIFY(::access(t.trash("files/mine.txt").c_str(), F_OK) == 0);
    const Ran history = t.run({"history"});
    QVERIFY2(history.out.contains("0 still in the trash"), history.out.constData());
}

QTEST_GUILESS_MAIN(TrashTest)
#include "trash_test.moc"
