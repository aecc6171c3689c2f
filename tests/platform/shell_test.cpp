// Opening documents and addresses: a recording stand-in for xdg-open sits first on PATH and writes
// what it was given and where its standard streams lead, then waits until the test releases it.
#include <QDir>
#include <QFile>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <sys/wait.h>

#include "platform/shell.h"
#include "support/recording_opener.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane::platform;
using kelvane::test::RecordingOpener;
using kelvane::test::TempTree;

class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void opensWithOneArgument_data();
    void opensWithOneArgument();
    void opensNothing();
    void failsWithoutAnOpener();

private:
    std::unique_ptr<RecordingOpener> opener_;
};

void ShellTest::initTestCase() {
    opener_ = std::make_unique<RecordingOpener>();
    kelvane::test::useDrives("C=/k/c;D=/k/My Docs");
}

void ShellTest::init() { opener_->reset(); }

void ShellTest::cleanupTestCase() {
    // Lets the last stand-in finish before its folder goes away.
    opener_.reset();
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

    QVERIFY(ShellOpen(document.toStdString()));
    // The stand-in cannot end before it is released: ShellOpen came back without waiting for it.
    QVERIFY(!opener_->done());
    // Nothing is left for us to reap: the opener is not our child.
    int status = 0;
    QCOMPARE(::waitpid(-1, &status, WNOHANG), -1);
    QCOMPARE(errno, ECHILD);

    QTRY_VERIFY_WITH_TIMEOUT(opener_->started(), 10000);
    QCOMPARE(opener_->calls(), 1);
    QCOMPARE(opener_->arguments(), QList<QByteArray>{argument});
    QCOMPARE(opener_->streams(), QByteArray("/dev/null /dev/null /dev/null"));
    opener_->release();
    QTRY_VERIFY_WITH_TIMEOUT(opener_->done(), 10000);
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
    for (const QByteArray& text : refused) QVERIFY2(!ShellOpen(text.toStdString()), text.constData());
    // An opener started for any of them would have counted its call by the time one started
    // afterwards has run.
    QVERIFY(ShellOpen("https://example.org/marker"));
    QTRY_VERIFY_WITH_TIMEOUT(opener_->started(), 10000);
    QCOMPARE(opener_->arguments(), QList<QByteArray>{"https://example.org/marker"});
    opener_->release();
    QTRY_VERIFY_WITH_TIMEOUT(opener_->done(), 10000);
    QCOMPARE(opener_->calls(), 1);
}

void ShellTest::failsWithoutAnOpener() {
    TempTree empty;
    const QByteArray path = qgetenv("PATH");
    // A relative PATH entry must not count either: the current folder holds bin/xdg-open here.
    kelvane::test::setEnv("PATH", (empty.root() + ":bin:.").c_str());
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(opener_->folder()));
    const bool opened = ShellOpen("C:\\help.html");
    QVERIFY(QDir::setCurrent(saved));
    kelvane::test::setEnv("PATH", path.constData());
    QVERIFY(!opened);
    QVERIFY(!opener_->started());
    QCOMPARE(opener_->calls(), 0);
}

QTEST_GUILESS_MAIN(ShellTest)
#include "shell_test.moc"
