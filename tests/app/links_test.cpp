// The help, home-page and mail commands hand their target to the desktop's opener (a recording
// stand-in here) and return without waiting for it.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "app/links.h"
#include "platform/paths.h"
#include "support/recording_opener.h"
#include "support/test_env.h"

using namespace kelvane;

namespace {

enum class Command { Help, HomePage, Mail };

// The program's folder as the window computes it: Windows form, ending with a backslash.
QString programFolder()
{
    const QByteArray fromEnv = qgetenv("KELVANE_EXE_DIR");
    return fromEnv.isEmpty() ? QCoreApplication::applicationDirPath() : QString::fromLocal8Bit(fromEnv);
}

std::string exeDirOf(const QString& linuxFolder)
{
    std::string dir = platform::ToWindowsPath(QFile::encodeName(linuxFolder).toStdString());
    if (!dir.empty() && dir.back() != '\\')
        dir += '\\';
    return dir;
}

bool visibleWindowShown()
{
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            return true;
    return QApplication::activeModalWidget() != nullptr;
}

}  // namespace

class LinksTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void handsOverWithoutWaiting_data();
    void handsOverWithoutWaiting();
    void missingHelpPageShowsNothing();

private:
    std::unique_ptr<test::RecordingOpener> opener_;
    QTemporaryDir elsewhere_;
    QString savedCurrent_;
};

void LinksTest::initTestCase()
{
    opener_ = std::make_unique<test::RecordingOpener>();
    // A decoy help page in the current folder: the command must not pick it up.
    QVERIFY(elsewhere_.isValid());
    QFile decoy(elsewhere_.filePath(QStringLiteral("help.html")));
    QVERIFY(decoy.open(QIODevice::WriteOnly));
    decoy.close();
    savedCurrent_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere_.path()));
}

void LinksTest::init()
{
    opener_->reset();
}

void LinksTest::cleanupTestCase()
{
    QDir::setCurrent(savedCurrent_);
    opener_.reset();
}

void LinksTest::handsOverWithoutWaiting_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QByteArray>("address");      // exact argument; empty for the help page
    QTest::addColumn<QString>("helpFile");        // the Linux file the help page's URL names

    const QString programHelp = QDir(programFolder()).filePath(QStringLiteral("help.html"));
    QTest::newRow("help page: file URL in the program's folder, not the current one")
        << Command::Help << QByteArray() << QDir::cleanPath(programHelp);
    QTest::newRow("home page: the web address as it stands")
        << Command::HomePage << QByteArray("https://quorvel.example/") << QString();
    QTest::newRow("mail: mailto: followed by the address")
        << Command::Mail << QByteArray("mailto:info@quorvel.example") << QString();
}

void LinksTest::handsOverWithoutWaiting()
{
    QFETCH(Command, command);
    QFETCH(QByteArray, address);
    QFETCH(QString, helpFile);

    switch (command) {
    case Command::Help: OpenHelpPage(exeDirOf(programFolder())); break;
    case Command::HomePage: OpenHomePage(); break;
    case Command::Mail: OpenMailAddress(); break;
    }
    // The stand-in cannot end before it is released: a done file now means the command waited.
    QVERIFY(!opener_->done());

    QTRY_VERIFY_WITH_TIMEOUT(opener_->started(), 30000);
    const QList<QByteArray> args = opener_->arguments();
    QCOMPARE(args.size(), 1);
    if (address.isEmpty()) {
        const QUrl url = QUrl::fromEncoded(args.first());
        QCOMPARE(url.scheme(), QStringLiteral("file"));
        QCOMPARE(url.toLocalFile(), helpFile);
    } else {
        QCOMPARE(args.first(), address);
    }
    opener_->release();
    QTRY_VERIFY_WITH_TIMEOUT(opener_->done(), 30000);
}

void LinksTest::missingHelpPageShowsNothing()
{
    // A program folder on a drive of its own, with no help page in it.
    QTemporaryDir drive;
    QVERIFY(drive.isValid());
    QVERIFY(QDir(drive.path()).mkdir(QStringLiteral("program")));
    const QByteArray savedDrives = qgetenv("KELVANE_DRIVES");
    test::useDrives(savedDrives.toStdString() + ";D=" + QFile::encodeName(drive.path()).toStdString());
    const std::string exeDir = exeDirOf(drive.filePath(QStringLiteral("program")));
    QCOMPARE(QString::fromStdString(exeDir), QStringLiteral("D:\\program\\"));

    OpenHelpPage(exeDir);
    QCoreApplication::processEvents();
    QVERIFY(!visibleWindowShown());

    // The opener is asked all the same: telling the user about the missing page is its business.
    QTRY_VERIFY_WITH_TIMEOUT(opener_->started(), 30000);
    const QList<QByteArray> args = opener_->arguments();
    QCOMPARE(args.size(), 1);
    QCOMPARE(QUrl::fromEncoded(args.first()).toLocalFile(),
             QDir(drive.path()).filePath(QStringLiteral("program/help.html")));
    QVERIFY(!visibleWindowShown());
    opener_->release();
    QTRY_VERIFY_WITH_TIMEOUT(opener_->done(), 30000);

    test::useDrives(savedDrives.toStdString());
}

QTEST_MAIN(LinksTest)
#include "links_test.moc"
