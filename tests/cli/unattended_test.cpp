// Unattended runs, as a timer and an administrator meet them: the places searched (folders named,
// the user's own by default), the configuration files, protected folders, exclusions that keep
// the walk out, the output a log gets (under systemd with each line's priority), the statuses a
// timer acts on, and the desktop notification when rows need a look.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "support/activity_bus.h"
#include "support/program_run.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test::cli;
using test::TempTree;

namespace {

// The rows of a plan or report, as paths relative to the tree (those outside it as they are).
std::set<std::string> RowsOf(const TempTree& tree, const Ran& ran) {
    std::set<std::string> rows;
    for (const QJsonValue& v : JsonOf(ran).value("rows").toArray()) {
        const std::string path = v.toObject().value("path").toString().toStdString();
        rows.insert(path.rfind(tree.root() + "/", 0) == 0 ? path.substr(tree.root().size() + 1) : path);
    }
    return rows;
}

// A configuration file for the user (XDG_CONFIG_HOME) and one for the system (KELVANE_SYSTEM_CONFIG).
void UseConfigs(QProcessEnvironment& env, TempTree& tree, const std::string& system, const std::string& user) {
    tree.touch("etc-kelvane/clean.conf", system);
    tree.touch("config/kelvane/clean.conf", user);
    env.insert("KELVANE_SYSTEM_CONFIG", QString::fromStdString(tree.path("etc-kelvane/clean.conf")));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(tree.path("config")));
}

// Rewrites a file in place with its modification time put back: the same inode, other content.
void Rewrite(TempTree& tree, const std::string& rel) {
    struct stat st {};
    QCOMPARE(::stat(tree.path(rel).c_str(), &st), 0);
    tree.touch(rel, "CHANGED");
    const QString stamp = QString("@%1.%2").arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec, 9, 10, QChar('0'));
    QCOMPARE(QProcess::execute("touch", {"-d", stamp, QString::fromStdString(tree.path(rel))}), 0);
}

}  // namespace

class UnattendedTest : public QObject {
    Q_OBJECT
private slots:
    void foldersNamedAreThePlaces();
    void theUsersOwnPlacesByDefault();
    void configurationFiles_data();
    void configurationFiles();
    void protectedFoldersKeepTheirFiles();
    void exclusionsKeepTheWalkOut();
    void logOutputUnderTheJournal();
    void statusesATimerActsOn_data();
    void statusesATimerActsOn();
    void notificationWhenRowsNeedALook();
};

void UnattendedTest::foldersNamedAreThePlaces() {
    Drive d;
    for (const char* rel : {"a/x.bak", "b/y.bak", "c/z.bak", "a/deep/w.bak"}) d.tree.touch(rel, "x");
    d.tree.symlink(d.tree.path("b"), "link-to-b");
    const Ran list = d.run(QStringList({"list", "--mask", "bak", "--json", QString::fromStdString(d.tree.path("a")),
                                 QString::fromStdString(d.tree.path("link-to-b"))}));
    CHECK_RAN(list, 0);
    // Each place searched as a drive is, the link in the name resolved once.
    QCOMPARE(RowsOf(d.tree, list), (std::set<std::string>{"a/x.bak", "a/deep/w.bak", "b/y.bak"}));
    QCOMPARE(JsonOf(list).value("places").toArray(),
             (QJsonArray{QString::fromStdString(d.tree.path("a")), QString::fromStdString(d.tree.path("b"))}));
    const Ran clean = d.run(QStringList({"clean", "--mask", "bak", QString::fromStdString(d.tree.path("c"))}));
    CHECK_RAN(clean, 0);
    QVERIFY(!d.tree.exists("c/z.bak"));
    QVERIFY(d.tree.exists("a/x.bak") && d.tree.exists("b/y.bak"));
    // A folder that is not there: nothing is searched.
    const Ran missing = d.run(QStringList({"clean", "--mask", "bak", QString::fromStdString(d.tree.path("nowhere"))}));
    CHECK_RAN(missing, 3);
    QVERIFY2(missing.err.contains("no such folder"), missing.err.constData());
    QVERIFY(d.tree.exists("a/x.bak"));
    // A relative FOLDER names nothing.
    CHECK_RAN(d.run(QStringList({"list", "--mask", "bak", "a"})), 2);
}

void UnattendedTest::theUsersOwnPlacesByDefault() {
    if (!test::isRoot()) QSKIP("needs root: a file of another user in a shared folder");
    TempTree home;
    home.touch("projects/old.bak", "mine");
    TempTree shared;   // a folder in /tmp, as every user's temporary files are
    shared.touch("mine.bak", "mine");
    shared.touch("theirs.bak", "theirs");
    QCOMPARE(::chown(shared.path("theirs.bak").c_str(), 65534, 65534), 0);
    shared.mkdir("private", 0700);
    shared.touch("private/secret.bak", "theirs");
    for (const char* rel : {"private", "private/secret.bak"}) QCOMPARE(::chown(shared.path(rel).c_str(), 65534, 65534), 0);
    if (shared.root().rfind("/tmp/", 0) != 0) QSKIP("the temporary folder is not in /tmp here");
    Drive d;
    QProcessEnvironment env = d.env();
    env.insert("KELVANE_DRIVES", "C=/");
    env.insert("HOME", QString::fromStdString(home.root()));
    const Ran list = RunAsGiven(env, {"list", "--mask", "bak", "--json"});
    QVERIFY2(!list.crashed && (list.status == 0 || list.status == 1), qPrintable(Context(list)));
    std::set<std::string> rows;
    for (const QJsonValue& v : JsonOf(list).value("rows").toArray()) rows.insert(v.toObject().value("path").toString().toStdString());
    QVERIFY(rows.count(home.path("projects/old.bak")) == 1);
    QVERIFY(rows.count(shared.path("mine.bak")) == 1);
    // Another user's files, and their folders, are none of this user's business.
    QVERIFY(rows.count(shared.path("theirs.bak")) == 0);
    QVERIFY(rows.count(shared.path("private/secret.bak")) == 0);
    const QJsonArray places = JsonOf(list).value("places").toArray();
    QCOMPARE(places.first().toString().toStdString(), home.root());
    QVERIFY(places.contains(QString("/tmp")));
}

void UnattendedTest::configurationFiles_data() {
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("words");   // after "list --json"
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("rows");        // the rows listed, or what is said
    QTest::newRow("types, folders and exclusions from the system's file")
        << "types = bak\nfolder = TREE/a\nfolder = TREE/b\nexclude = */b/keep.*\n" << "" << QStringList{} << 0
        << "a/x.bak b/keep.bak(excluded) b/z.bak";
    QTest::newRow("the user's file replaces the system's keys") << "types = bak\nfolder = TREE/a\n"
                                                                << "types = tmp\nfolder = TREE/b\n" << QStringList{}
                                                                << 0 << "b/y.tmp";
    QTest::newRow("the command line comes first") << "types = bak\nfolder = TREE/a\n" << "" << QStringList{"--mask", "tmp"}
                                                  << 0 << "a/w.tmp";
    QTest::newRow("the command line's exclusions beside the configuration's")
        << "types = bak\nfolder = TREE/b\nexclude = */b/keep.*\n" << "" << QStringList{"--exclude", "*/b/z*"} << 0
        << "b/keep.bak(excluded) b/z.bak(excluded)";
    QTest::newRow("a line that cannot be taken: refused with its line") << "types = bak\n\nolder-than = soon\n" << ""
                                                                          << QStringList{} << 3
                                                                          << "etc-kelvane/clean.conf:3: bad age";
    QTest::newRow("a hive is no configuration") << "" << "[Software\\\\Quorvel\\\\Kelvane]\n\"bak\"=dword:1\n"
                                                << QStringList{} << 3 << "config/kelvane/clean.conf:1:";
    QTest::newRow("a folder of the configuration that is gone: said, status 1")
        << "types = bak\nfolder = TREE/a\nfolder = TREE/gone\n" << "" << QStringList{} << 1 << "a/x.bak";
}

void UnattendedTest::configurationFiles() {
    QFETCH(QString, system);
    QFETCH(QString, user);
    QFETCH(QStringList, words);
    QFETCH(int, status);
    QFETCH(QString, rows);
    Drive d;
    for (const char* rel : {"a/x.bak", "a/w.tmp", "b/y.tmp", "b/keep.bak", "b/z.bak"}) d.tree.touch(rel, "x");
    const QString tree = QString::fromStdString(d.root());
    QProcessEnvironment env = d.env();
    UseConfigs(env, d.tree, system.replace("TREE", tree).toStdString(), user.replace("TREE", tree).toStdString());
    const Ran ran = RunAsGiven(env, QStringList{"list", "--json"} + words);
    CHECK_RAN(ran, status);
    if (status == 3) {
        QVERIFY2(ran.err.contains(rows.toUtf8()) && ran.err.count('\n') == 1, ran.err.constData());
        QVERIFY(ran.out.isEmpty());
        return;
    }
    QStringList listed;
    for (const QJsonValue& v : JsonOf(ran).value("rows").toArray()) {
        QString path = v.toObject().value("path").toString().mid(tree.size() + 1);
        if (v.toObject().value("kept").isObject()) path += "(" + v.toObject().value("kept").toObject().value("reason").toString() + ")";
        listed << path;
    }
    listed.sort();
    QCOMPARE(listed.join(' '), rows);
    if (status == 1) QVERIFY2(ran.err.contains("gone: no such folder"), ran.err.constData());
}

void UnattendedTest::protectedFoldersKeepTheirFiles() {
    Drive d;
    for (const char* rel : {"etc/fstab.bak", "etc/xml/catalog.old", "var/lib/sgml/super.old", "home/u/x.bak"})
        d.tree.touch(rel, "x");
    QProcessEnvironment env = d.env();
    const std::string etc = d.tree.path("etc");
    UseConfigs(env, d.tree, "protect = " + etc + "\nprotect = " + d.tree.path("var/lib") + "\n", "");
    // The whole drive: the protected folders keep their files, and say so.
    const Ran all = RunProgram(env, {"clean", "--mask", "bak,old", "--json"});
    CHECK_RAN(all, 0);
    QVERIFY(d.tree.exists("etc/fstab.bak") && d.tree.exists("etc/xml/catalog.old") && d.tree.exists("var/lib/sgml/super.old"));
    QVERIFY(!d.tree.exists("home/u/x.bak"));
    for (const QJsonValue& v : JsonOf(all).value("rows").toArray()) {
        const QJsonObject row = v.toObject();
        if (!row.value("path").toString().contains("/etc/")) continue;
        QCOMPARE(row.value("kept").toObject().value("reason").toString(), QString("protected"));
        QCOMPARE(row.value("kept").toObject().value("protected_folder").toString().toStdString(), etc);
    }
    QCOMPARE(JsonOf(all).value("not_deleted_by_reason").toObject().value("kept_protected").toInt(), 3);
    // A folder named inside a protected one is cleaned, and only that one.
    const Ran named = RunProgram(env, QStringList({"clean", "--mask", "bak,old", QString::fromStdString(d.tree.path("etc/xml"))}));
    CHECK_RAN(named, 0);
    QVERIFY(!d.tree.exists("etc/xml/catalog.old"));
    QVERIFY(d.tree.exists("etc/fstab.bak"));
}

void UnattendedTest::exclusionsKeepTheWalkOut() {
    Drive d;
    for (int i = 0; i < 60; ++i) d.tree.touch("keep/f" + std::to_string(i) + "/a.tmp", "x");
    d.tree.touch("go/b.tmp", "x");
    const Ran all = d.run({"list", "--mask", "tmp", "--json"});
    CHECK_RAN(all, 0);
    const Ran pruned = d.run({"list", "--mask", "tmp", "--json", "--exclude", "*/keep/*"});
    CHECK_RAN(pruned, 0);
    // Every folder below keep/ is left unread, and so are its rows.
    QCOMPARE(JsonOf(all).value("folders_read").toInt() - JsonOf(pruned).value("folders_read").toInt(), 61);
    QCOMPARE(RowsOf(d.tree, pruned), (std::set<std::string>{"go/b.tmp"}));
    QVERIFY(pruned.err.isEmpty());
    // A pattern that ends otherwise keeps its rows, listed and kept, and reads the folders.
    const Ran each = d.run({"list", "--mask", "tmp", "--json", "--exclude", "*/keep/*/a.tmp"});
    QCOMPARE(JsonOf(each).value("folders_read").toInt(), JsonOf(all).value("folders_read").toInt());
    QCOMPARE(RowsOf(d.tree, each).size(), std::size_t{61});
    // A pattern that can never match a full path is said, and the clean goes on.
    const Ran never = d.run({"clean", "--mask", "tmp", "--dry-run", "--exclude", ".cache"});
    CHECK_RAN(never, 0);
    QVERIFY2(never.err.contains("the pattern '.cache' can never match") && never.err.contains("'*/.cache*'"),
             never.err.constData());
}

void UnattendedTest::logOutputUnderTheJournal() {
    Drive d;
    for (int i = 0; i < 20; ++i) d.tree.touch("go/f" + std::to_string(i) + ".tmp", "x");
    d.tree.touch("changed.tmp", "listed");
    const Ran list = d.run({"list", "--mask", "tmp", "--json"});
    d.tree.touch("plan.json", list.out.toStdString());
    Rewrite(d.tree, "changed.tmp");
    // Standard output a file that systemd named as its journal stream.
    TempTree out;
    out.touch("stdout");
    struct stat st {};
    QCOMPARE(::stat(out.path("stdout").c_str(), &st), 0);
    QProcessEnvironment env = d.env();
    env.insert("JOURNAL_STREAM", QString("%1:%2").arg(st.st_dev).arg(st.st_ino));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QString::fromStdString(out.path("stdout")), QIODevice::Append);
    p.start(Program(), {"clean", "--plan", QString::fromStdString(d.tree.path("plan.json"))});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 1);
    const QList<QByteArray> lines = QByteArray::fromStdString(out.read("stdout")).split('\n');
    // The summary first, a warning as a row needs a look; then the counts; then that row alone.
    QVERIFY2(lines[0].startsWith("<4>Kelvane clean: 21 files found, 20 deleted, 1 not deleted;") &&
                 lines[0].endsWith("; 1 row needs a look"),
             lines[0].constData());
    QCOMPARE(lines[1], QByteArray("<5>  changed since listed: 1"));
    QCOMPARE(lines[2], "<4>changed: " + QByteArray::fromStdString(d.tree.path("changed.tmp")));
    QCOMPARE(lines.size(), 4);   // and the end of the last line
    // Without the journal, the same lines without priorities: the plan again, whose files are
    // gone (done already, not listed) but the changed one.
    const Ran plain = d.run({"clean", "--plan", QString::fromStdString(d.tree.path("plan.json"))});
    CHECK_RAN(plain, 1);
    QVERIFY2(plain.out.startsWith("Kelvane clean: 21 files found, 0 deleted, 21 not deleted;") &&
                 plain.out.contains("\n  changed since listed: 1\n  already gone: 20\nchanged: ") && plain.out.count('\n') == 4,
             plain.out.constData());
    // With --verbose, every row.
    d.tree.touch("again.tmp", "x");
    const Ran verbose = d.run({"clean", "--mask", "tmp", "--verbose"});
    QVERIFY2(verbose.out.startsWith("OUTCOME") && verbose.out.contains("Kelvane report"), verbose.out.constData());
}

void UnattendedTest::statusesATimerActsOn_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("status");
    QTest::newRow("everything done") << "done" << 0;
    QTest::newRow("an applied plan run again: its files are gone already") << "again" << 0;
    QTest::newRow("a row changed since listed") << "changed" << 1;
    QTest::newRow("a folder that cannot be read") << "unreadable" << 1;
    QTest::newRow("the command line cannot be taken") << "usage" << 2;
    QTest::newRow("nothing to look for") << "nothing" << 3;
    QTest::newRow("a configuration that cannot be taken") << "config" << 3;
    QTest::newRow("a settings file written by hand with single backslashes") << "hive" << 3;
}

void UnattendedTest::statusesATimerActsOn() {
    QFETCH(QString, what);
    QFETCH(int, status);
    if (what == "unreadable" && !test::isRoot()) QSKIP("needs root: a folder the user nobody cannot read");
    Drive d;
    d.tree.touch("a/x.tmp", "x");
    d.tree.touch("b/y.tmp", "y");
    QProcessEnvironment env = d.env();
    QStringList words{"clean", "--mask", "tmp"};
    if (what == "again" || what == "changed") {
        const Ran list = d.run({"list", "--mask", "tmp", "--json"});
        d.tree.touch("plan.json", list.out.toStdString());
        words = QStringList{"clean", "--plan", QString::fromStdString(d.tree.path("plan.json"))};
        if (what == "again") CHECK_RAN(d.run(words), 0);
        if (what == "changed") Rewrite(d.tree, "a/x.tmp");
    }
    if (what == "usage") words << "--older-than" << "soon";
    if (what == "nothing") words = QStringList{"clean"};
    if (what == "config") UseConfigs(env, d.tree, "", "trash = perhaps\n");
    if (what == "hive") {
        d.tree.touch("prefix/system.reg", "WINE REGISTRY Version 2\n\n[Software\\Quorvel\\Kelvane] 0\n\"tmp\"=dword:00000001\n");
        words = QStringList{"clean"};
    }
    QString program = Program();
    if (what == "unreadable") {
        d.tree.chmod("a", 0700);
        for (const char* rel : {"b", "b/y.tmp"}) QCOMPARE(::chown(d.tree.path(rel).c_str(), 65534, 65534), 0);
        program = QStandardPaths::findExecutable("setpriv");
        if (program.isEmpty()) QSKIP("no setpriv(1)");
        words = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", Program()} + words;
    }
    const Ran ran = RunProgram(env, words, program);
    CHECK_RAN(ran, status);
    if (what == "hive") QVERIFY2(ran.err.contains("has no key") && d.tree.exists("a/x.tmp"), ran.err.constData());
    if (what == "unreadable") {
        // Named on standard error, as find names them; what could be read is cleaned.
        QVERIFY2(ran.err.contains(QByteArray::fromStdString("cannot read " + d.tree.path("a") + ": permission denied")),
                 ran.err.constData());
        QVERIFY(!d.tree.exists("b/y.tmp"));
        d.tree.chmod("a", 0755);
    }
}

void UnattendedTest::notificationWhenRowsNeedALook() {
    if (!test::ActivityBus::available()) QSKIP("dbus-daemon is not installed");
    for (const bool needsALook : {false, true}) {
        test::ActivityBus bus(test::ActivityBus::Manager::Answering, "org.freedesktop.Notifications");
        QVERIFY2(bus.failure().isEmpty(), qPrintable(bus.failure()));
        Drive d;
        d.tree.touch("a/x.tmp", "x");
        const Ran list = d.run({"list", "--mask", "tmp", "--json"});
        d.tree.touch("plan.json", list.out.toStdString());
        if (needsALook) Rewrite(d.tree, "a/x.tmp");
        QProcessEnvironment env = d.env();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        const Ran ran = RunProgram(env, {"clean", "--notify", "--plan", QString::fromStdString(d.tree.path("plan.json"))});
        CHECK_RAN(ran, needsALook ? 1 : 0);
        const QStringList calls = bus.calls();
        if (!needsALook) {
            QCOMPARE(calls, QStringList());
            continue;
        }
        QCOMPARE(calls.size(), 1);
        QVERIFY2(calls[0].contains("org.freedesktop.Notifications.Notify") &&
                     calls[0].contains("Kelvane: 1 file or folder needs a look") &&
                     calls[0].contains("journalctl --user -u kelvane-clean"),
                 qPrintable(calls[0]));
    }
}

QTEST_GUILESS_MAIN(UnattendedTest)
#include "unattended_test.moc"
