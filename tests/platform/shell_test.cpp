// Opening documents and addresses: a recording stand-in for xdg-open sits first on PATH and writes
// what it was given, then sleeps, then marks that it has ended.
#include <QFile>
#include <QtTest>

#include <cerrno>
#include <sys/wait.h>

#include "platform/shell.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane::platform;
using kelvane::test::TempTree;

namespace {

// Record: the argument count on the first line, the stand-in's stdin/stdout/stderr targets on the
// second, then every argument followed by a NUL byte.
const char* const kStandIn =
    "#!/bin/sh\n"
    "record=\"$KELVANE_OPEN_RECORD\"\n"
    "fds=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"\n"
    "{ printf '%s\\n%s\\n' \"$#\" \"$fds\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$record.part\"\n"
    "mv \"$record.part\" \"$record\"\n"
    "sleep 2\n"
    "touch \"$record.done\"\n";

struct Record {
    int count = -1;
    QByteArray fds;
    QList<QByteArray> arguments;
};

Record readRecord(const std::string& path) {
    QFile file(QString::fromStdString(path));
    Record r;
    if (!file.open(QIODevice::ReadOnly)) return r;
    const QByteArray all = file.readAll();
    const int first = all.indexOf('\n');
    const int second = all.indexOf('\n', first + 1);
    r.count = all.left(first).toInt();
    r.fds = all.mid(first + 1, second - first - 1);
    QByteArray rest = all.mid(second + 1);
    while (!rest.isEmpty()) {
        const int nul = rest.indexOf('\0');
        r.arguments << rest.left(nul);
        rest = rest.mid(nul + 1);
    }
    return r;
}

bool exists(const std::string& path) { return QFile::exists(QString::fromStdString(path)); }

}  // namespace

class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void opensWithOneArgument_data();
    void opensWithOneArgument();
    void opensNothing();
    void failsWithoutAnOpener();

private:
    TempTree tree_;
    QByteArray savedPath_;
    int records_ = 0;
    std::string nextRecord();
};

std::string ShellTest::nextRecord() {
    const std::string path = tree_.path("record-" + std::to_string(++records_));
    kelvane::test::setEnv("KELVANE_OPEN_RECORD", path.c_str());
    return path;
}

void ShellTest::initTestCase() {
    tree_.touch("bin/xdg-open", kStandIn, 0755);
    savedPath_ = qgetenv("PATH");
    const std::string path = tree_.path("bin") + ":" + savedPath_.toStdString();
    kelvane::test::setEnv("PATH", path.c_str());
    kelvane::test::useDrives("C=/k/c;D=/k/My Docs");
}

void ShellTest::cleanupTestCase() {
    // Let the last stand-ins finish before their folder goes away.
    for (int i = 1; i <= records_; ++i) {
        const std::string record = tree_.path("record-" + std::to_string(i));
        if (exists(record)) QTRY_VERIFY_WITH_TIMEOUT(exists(record + ".done"), 10000);
    }
    kelvane::test::setEnv("PATH", savedPath_.constData());
}

void ShellTest::opensWithOneArgument_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("argument");

    QTest::newRow("drive path becomes a file URL") << QByteArray("C:\\help.html") << QByteArray("file:///k/c/help.html");
    QTest::newRow("blanks, UTF-8 and percent are escaped")
        << QByteArray("D:\\räksmörgås 100%.html") << QByteArray("file:///k/My%20Docs/r%C3%A4ksm%C3%B6rg%C3%A5s%20100%25.html");
    QTest::newRow("URL delimiters in names are escaped")
        << QByteArray("\\\\?\\unix\\srv\\a#b?c;d&e'f") << QByteArray("file:///srv/a%23b%3Fc%3Bd%26e%27f");
    QTest::newRow("invalid UTF-8 byte is escaped") << QByteArray("c:/x\xff.txt") << QByteArray("file:///k/c/x%FF.txt");
    QTest::newRow("name starting with a dash stays inside the URL") << QByteArray("C:\\-rf") << QByteArray("file:///k/c/-rf");
    QTest::newRow("http address as is") << QByteArray("http://example.org/a b?q=1&x=$(id)")
                                        << QByteArray("http://example.org/a b?q=1&x=$(id)");
    QTest::newRow("https address as is") << QByteArray("https://example.org/") << QByteArray("https://example.org/");
    QTest::newRow("mailto address as is") << QByteArray("mailto:someone@example.org") << QByteArray("mailto:someone@example.org");
}

void ShellTest::opensWithOneArgument() {
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, argument);
    const std::string record = nextRecord();

    QVERIFY(ShellOpen(document.toStdString()));
    // The stand-in sleeps before it marks its end: ShellOpen came back without waiting for it.
    QVERIFY(!exists(record + ".done"));
    // Nothing is left for us to reap: the opener is not our child.
    int status = 0;
    QCOMPARE(::waitpid(-1, &status, WNOHANG), -1);
    QCOMPARE(errno, ECHILD);

    QTRY_VERIFY_WITH_TIMEOUT(exists(record), 10000);
    const Record r = readRecord(record);
    QCOMPARE(r.count, 1);
    QCOMPARE(r.arguments, QList<QByteArray>{argument});
    QCOMPARE(r.fds, QByteArray("/dev/null /dev/null /dev/null"));
}

void ShellTest::opensNothing() {
    const QList<QByteArray> refused = {"help.html",
                                       "docs\\help.html",
                                       "-help.html",
                                       "--version",
                                       "javascript:alert(1)",
                                       "file:///etc/passwd",
                                       "ftp://example.org/",
                                       "C:",
                                       "Q:\\unknown.html",
                                       "C:\\a\\..\\help.html",
                                       ""};
    std::vector<std::string> records;
    for (const QByteArray& text : refused) {
        records.push_back(nextRecord());
        QVERIFY2(!ShellOpen(text.toStdString()), text.constData());
    }
    // An opener started for any of them would have written its record by the time one started
    // afterwards has finished.
    const std::string marker = nextRecord();
    QVERIFY(ShellOpen("https://example.org/marker"));
    QTRY_VERIFY_WITH_TIMEOUT(exists(marker + ".done"), 10000);
    for (std::size_t i = 0; i < records.size(); ++i) QVERIFY2(!exists(records[i]), refused[int(i)].constData());
}

void ShellTest::failsWithoutAnOpener() {
    TempTree empty;
    const QByteArray path = qgetenv("PATH");
    // A relative PATH entry must not count either: the current folder holds an xdg-open here.
    kelvane::test::setEnv("PATH", (empty.root() + ":bin:.").c_str());
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QString::fromStdString(tree_.root())));
    const std::string record = nextRecord();
    const bool opened = ShellOpen("C:\\help.html");
    QVERIFY(QDir::setCurrent(saved));
    kelvane::test::setEnv("PATH", path.constData());
    QVERIFY(!opened);
    QVERIFY(!exists(record));
}

QTEST_GUILESS_MAIN(ShellTest)
#include "shell_test.moc"
