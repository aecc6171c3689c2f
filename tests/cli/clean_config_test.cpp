// The configuration file of list, clean and the weekly clean: what each line gives, what is
// refused (naming the line), and the user's file over the system's.
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli/clean_config.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::cli;

namespace {

// A short, comparable account of a configuration: one "key=value" per set key, lists joined by '|'.
QByteArray Describe(const CleanConfig& c) {
    // The keys come out in the order of this function, not of the text: a file that sets trash
    // before age-by still reads "age-by=... trash=...". The expected strings in the data below
    // follow this order.
    QList<QByteArray> out;
    if (c.types) {
        // One digit for each type in table order, so "10110000" is the first, third and fourth
        // type: *.bak, *.tmp and *.~~*.
        QByteArray bits;
        for (bool on : *c.types) bits += on ? '1' : '0';
        out << "types=" + bits;
    }
    const auto list = [&out](const char* key, const std::optional<std::vector<std::string>>& values) {
        // A key that was not given adds nothing, while one given with no value adds "protect=".
        // The two differ when files are merged, because an empty list replaces an earlier one.
        if (!values) return;
        QList<QByteArray> items;
        for (const std::string& v : *values) items << QByteArray::fromStdString(v);
        out << QByteArray(key) + "=" + items.join('|');
    };
    list("folder", c.folders);
    list("exclude", c.excludes);
    list("protect", c.protectedFolders);
    if (c.olderThanSeconds) out << "older-than=" + QByteArray::number(*c.olderThanSeconds);
    if (c.ageBy) out << QByteArray("age-by=") + AgeByWord(*c.ageBy);
    if (c.trash) out << QByteArray("trash=") + (*c.trash ? "yes" : "no");
    if (c.purgeAfterSeconds) out << "purge-after=" + QByteArray::number(*c.purgeAfterSeconds);
    return out.join(' ');
}

}  // namespace

// The lines and refused tests hand text straight to ParseCleanConfig and compare the result
// through Describe. The last two tests go through ReadCleanConfig, which finds its files by
// KELVANE_SYSTEM_CONFIG and XDG_CONFIG_HOME, so each sets both variables before it reads.
class CleanConfigTest : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void refused_data();
    void refused();
    void userFileReplacesSystemKeys();
    void unreadableFilesAreRefused_data();
    void unreadableFilesAreRefused();
};

void CleanConfigTest::lines_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("taken");
    QTest::newRow("nothing") << QByteArray("") << QByteArray("");
    QTest::newRow("comments and blank lines") << QByteArray("# a comment\n\n   \n  # indented\n") << QByteArray("");
    QTest::newRow("types by name and mask, any case")
        << QByteArray("types = bak, *.TMP ,~~*\n") << QByteArray("types=10110000");
    // Had the two lines added up, this would read 11000000. Folder lines, in the next row, do add
    // up.
    QTest::newRow("the last types line wins") << QByteArray("types = bak\ntypes = old\n") << QByteArray("types=01000000");
    QTest::newRow("folders repeat") << QByteArray("folder = /home/a\nfolder=/srv/build\n")
                                    << QByteArray("folder=/home/a|/srv/build");
    QTest::newRow("an empty list") << QByteArray("protect =\n") << QByteArray("protect=");
    QTest::newRow("a # inside a value is the value's") << QByteArray("exclude = */#keep#/*\n")
                                                       << QByteArray("exclude=*/#keep#/*");
    QTest::newRow("quotes keep blanks; escapes") << QByteArray("exclude = \" */odd \\\"name\\\\ \"\n")
                                                 << QByteArray("exclude= */odd \"name\\ ");
    // The columns are QByteArray for this row's sake: a QString would not keep a lone 0xE9 byte as
    // it is.
    QTest::newRow("bytes that are not UTF-8 stay bytes") << QByteArray("exclude = /srv/caf\xe9/*\n")
                                                         << QByteArray("exclude=/srv/caf\xe9/*");
    // One week and two days are 604800 + 172800 = 777600 seconds, and 30 days are 2592000.
    QTest::newRow("ages") << QByteArray("older-than = 1w2d\npurge-after=30d\n")
                          << QByteArray("older-than=777600 purge-after=2592000");
    QTest::newRow("age-by, trash") << QByteArray("age-by = access\ntrash = yes\n") << QByteArray("age-by=access trash=yes");
    QTest::newRow("carriage returns") << QByteArray("trash = no\r\nage-by = status-change\r\n")
                                      << QByteArray("age-by=status-change trash=no");
}

void CleanConfigTest::lines() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, taken);
    CleanConfig c;
    ConfigFault fault;
    QVERIFY2(ParseCleanConfig(text.toStdString(), c, fault), fault.reason.c_str());
    QCOMPARE(Describe(c), taken);
}

void CleanConfigTest::refused_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("says");
    QTest::newRow("no =") << "types = bak\nbak\n" << 2 << "no '='";
    QTest::newRow("an unknown key") << "\n\nfolders = /x\n" << 3 << "unknown key 'folders'";
    QTest::newRow("an unknown type") << "types = bak, log\n" << 1 << "unknown file type 'log'";
    QTest::newRow("a relative folder") << "folder = home/a\n" << 1 << "not an absolute path";
    QTest::newRow("a relative protected folder") << "protect = etc\n" << 1 << "not an absolute path";
    QTest::newRow("a bad age") << "older-than = 7 days\n" << 1 << "bad age";
    QTest::newRow("a bad age-by") << "age-by = birth\n" << 1 << "bad age-by";
    QTest::newRow("a bad trash") << "trash = maybe\n" << 1 << "bad trash";
    QTest::newRow("a quote not closed") << "folder = \"/x\n" << 1 << "not closed";
    QTest::newRow("text after a quote") << "folder = \"/x\" y\n" << 1 << "after the closing quote";
    QTest::newRow("a settings hive is no configuration")
        << "WINE REGISTRY Version 2\n[Software\\\\Quorvel\\\\Kelvane] 0\n\"bak\"=dword:00000001\n" << 1 << "no '='";
}

void CleanConfigTest::refused() {
    QFETCH(QString, text);
    QFETCH(int, line);
    QFETCH(QString, says);
    CleanConfig c;
    c.trash = true;   // what an earlier file gave stays when this one is refused
    ConfigFault fault;
    QVERIFY(!ParseCleanConfig(text.toStdString(), c, fault));
    QCOMPARE(fault.line, line);
    QVERIFY2(QString::fromStdString(fault.reason).contains(says), fault.reason.c_str());
    QCOMPARE(Describe(c), QByteArray("trash=yes"));
}

void CleanConfigTest::userFileReplacesSystemKeys() {
    test::TempTree t;
    t.touch("etc/clean.conf",
            "types = bak, tmp\nfolder = /srv/a\nfolder = /srv/b\nexclude = */keep/*\nolder-than = 7d\ntrash = yes\n");
    t.touch("home/.config/kelvane/clean.conf", "folder = /home/u/projects\nexclude =\ntrash = no\n");
    test::setEnv("KELVANE_SYSTEM_CONFIG", t.path("etc/clean.conf").c_str());
    test::setEnv("XDG_CONFIG_HOME", t.path("home/.config").c_str());
    CleanConfig c;
    ConfigFault fault;
    QVERIFY2(ReadCleanConfig(c, fault), fault.Text().c_str());
    // types and older-than come from the system's file, as the user's does not name them. The
    // user's folder replaces both system folders instead of joining them, its empty exclude clears
    // the system's pattern, and 7d is 604800 seconds.
    QCOMPARE(Describe(c), QByteArray("types=10100000 folder=/home/u/projects exclude= older-than=604800 trash=no"));
    // A faulty user file: refused whole, naming it and its line.
    t.touch("home/.config/kelvane/clean.conf", "trash = no\nolder-than = soon\n");
    QVERIFY(!ReadCleanConfig(c, fault));
    QCOMPARE(fault.file, t.path("home/.config/kelvane/clean.conf"));
    QCOMPARE(fault.line, 2);
    // A search backwards from position 0 can match just at the start, so this asks that the text
    // begin with the file, the line and the reason.
    QVERIFY(fault.Text().rfind(fault.file + ":2: bad age", 0) == 0);
    // No files at all: nothing set, no fault.
    test::setEnv("KELVANE_SYSTEM_CONFIG", t.path("nowhere.conf").c_str());
    test::setEnv("XDG_CONFIG_HOME", t.path("nowhere").c_str());
    CleanConfig none;
    QVERIFY(ReadCleanConfig(none, fault));
    QCOMPARE(Describe(none), QByteArray());
}

void CleanConfigTest::unreadableFilesAreRefused_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("says");
    QTest::newRow("a folder") << "folder" << "a folder";
    QTest::newRow("a FIFO") << "fifo" << "not a regular file";
    QTest::newRow("larger than 1 MiB") << "large" << "larger than 1 MiB";
    QTest::newRow("not readable (as an ordinary user)") << "unreadable" << "cannot be read";
}

void CleanConfigTest::unreadableFilesAreRefused() {
    QFETCH(QString, what);
    QFETCH(QString, says);
    test::TempTree t;
    const std::string path = t.path("clean.conf");
    if (what == "folder") t.mkdir("clean.conf");
    // Opening a FIFO to read normally waits for a writer, and none comes here, so the refusal must
    // not depend on such an open.
    if (what == "fifo") t.mkfifo("clean.conf");
    // The text is one long comment, which would parse without fault, so its size is the sole
    // ground to refuse it: 1048576 bytes and three more.
    if (what == "large") t.touch("clean.conf", "# " + std::string(1024 * 1024, 'x') + "\n");
    if (what == "unreadable") {
        // Root can read a file whatever its mode, so as root the file is made 0600 and read by an
        // unprivileged user below; an ordinary user meets mode 0000 directly.
        if (test::isRoot()) {
            t.touch("clean.conf", "trash = yes\n", 0600);
        } else {
            t.touch("clean.conf", "trash = yes\n", 0000);
        }
    }
    test::setEnv("KELVANE_SYSTEM_CONFIG", path.c_str());
    test::setEnv("XDG_CONFIG_HOME", t.path("none").c_str());
    const auto run = [&] {
        CleanConfig c;
        ConfigFault fault;
        if (ReadCleanConfig(c, fault)) return 1;
        if (fault.file != path || fault.line != 0) return 2;
        return QString::fromStdString(fault.reason).contains(says) ? 0 : 3;
    };
    QCOMPARE(what == "unreadable" && test::isRoot() ? test::runUnprivileged(run) : run(), 0);
}

QTEST_GUILESS_MAIN(CleanConfigTest)
#include "clean_config_test.moc"
