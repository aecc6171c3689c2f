// Windows paths to Linux paths and back, over drives named by KELVANE_DRIVES.
#include <QtTest>

#include "platform/drives.h"
#include "platform/paths.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane::platform;

namespace {

// Roots chosen so that one is a text prefix of another (/k/dat, /k/data) and one lies inside
// another (/k/data/inner).
const char* const kDrives = "C=/k/c;D=/k/data;E=/k/data/inner;F=/k/dat;R=/";

// Stands for "no path" on both sides of a comparison. It does not begin with "/", so no absolute
// Linux path can equal it.
const QString none = QStringLiteral("<nothing>");

// fromStdString decodes as UTF-8, and QtTest decodes the table's char literals the same way, so
// the two sides of a comparison go through one conversion.
QString show(const std::optional<std::string>& path) { return path ? QString::fromStdString(*path) : none; }

}  // namespace

class PathsTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before each data row, so the drives that roundTrip and
    // splitCarriesTheDriveDevice set for themselves do not carry over into what runs next.
    void init() { kelvane::test::useDrives(kDrives); }

    void toLinuxPath_data();
    void toLinuxPath();
    void toWindowsPath_data();
    void toWindowsPath();
    void roundTrip_data();
    void roundTrip();
    void splitWindowsPath_data();
    void splitWindowsPath();
    void splitCarriesTheDriveDevice();
    void lengthLimit();
};

// The expected column holds text rather than an optional, so rows that translate and rows that
// name nothing share one comparison; the latter carry none.
void PathsTest::toLinuxPath_data() {
    QTest::addColumn<QByteArray>("windows");
    QTest::addColumn<QString>("linuxPath");

    QTest::newRow("drive root") << QByteArray("C:\\") << "/k/c";
    QTest::newRow("folders below a drive") << QByteArray("C:\\a\\b.txt") << "/k/c/a/b.txt";
    QTest::newRow("lower-case letter") << QByteArray("d:\\x") << "/k/data/x";
    QTest::newRow("slash is a separator too") << QByteArray("C:/a/b\\c") << "/k/c/a/b/c";
    // Between its separators this holds a, an empty name, ".", b and an empty name at the end.
    // Dropping the empty ones and the dot leaves a and b below /k/c.
    QTest::newRow("empty and dot names dropped") << QByteArray("C:\\a\\\\.\\b\\") << "/k/c/a/b";
    // The root already ends in a slash, so joining it to the name must give /etc and not //etc.
    QTest::newRow("drive on / itself") << QByteArray("R:\\etc") << "/etc";
    QTest::newRow("unix form") << QByteArray("\\\\?\\unix\\srv\\x") << "/srv/x";
    QTest::newRow("unix form of /") << QByteArray("\\\\?\\unix\\") << "/";
    QTest::newRow("bytes kept as they are") << QByteArray("C:\\\xff\xfe name.bak") << "/k/c/\xff\xfe name.bak";
    // ".." is not folded away: the answer is nothing, not /k/c/b.
    QTest::newRow("dot dot names nothing") << QByteArray("C:\\a\\..\\b") << none;
    QTest::newRow("dot dot in unix form names nothing") << QByteArray("\\\\?\\unix\\srv\\..\\etc") << none;
    // A drive letter counts only with a separator after the colon. On Windows "C:" and "C:a" are
    // relative to the drive's current folder, which has no counterpart here.
    QTest::newRow("letter and colon alone names nothing") << QByteArray("C:") << none;
    QTest::newRow("drive-relative path names nothing") << QByteArray("C:a\\b") << none;
    QTest::newRow("relative path names nothing") << QByteArray("a\\b") << none;
    QTest::newRow("rooted path without drive names nothing") << QByteArray("\\a\\b") << none;
    QTest::newRow("empty text names nothing") << QByteArray("") << none;
    QTest::newRow("unknown letter names nothing") << QByteArray("Q:\\x") << none;
    QTest::newRow("non-letter names nothing") << QByteArray("1:\\x") << none;
    QTest::newRow("network share names nothing") << QByteArray("\\\\server\\share\\x") << none;
    // The prefix must end at a separator; otherwise "unixsrv" would pass for the unix form
    // followed by "srv".
    QTest::newRow("unix form without separator names nothing") << QByteArray("\\\\?\\unixsrv") << none;
}

void PathsTest::toLinuxPath() {
    QFETCH(QByteArray, windows);
    QFETCH(QString, linuxPath);
    const std::string path = windows.toStdString();
    QCOMPARE(show(ToLinuxPath(path)), linuxPath);
    // Every reader of a Windows path reads it by the one rule: into a buffer that held another
    // path, and split into its start folder and names.
    std::string reused = "/an/older/and/longer/path/left/in/the/buffer";
    // The old text is longer than many of the expected paths, so appending to it, or leaving its
    // tail in place, would show. When the call returns false the buffer is not looked at.
    QCOMPARE(LinuxPathInto(path, reused) ? QString::fromStdString(reused) : none, linuxPath);
    // SplitWindowsPath accepts ".." and flags it, where ToLinuxPath gives nothing. Reading a
    // flagged split as none lets the same table serve both: C:\a\..\b splits into a, .., b and
    // still counts as nothing here.
    const auto split = SplitWindowsPath(path);
    QCOMPARE(split && !split->hasDotDot ? QString::fromStdString(LinuxPathOf(*split)) : none, linuxPath);
}

// Both columns are byte arrays, so names that are not UTF-8 are compared byte for byte. An empty
// result means that the path has no Windows form.
void PathsTest::toWindowsPath_data() {
    QTest::addColumn<QByteArray>("linuxPath");
    QTest::addColumn<QByteArray>("windows");

    QTest::newRow("drive root") << QByteArray("/k/c") << QByteArray("C:\\");
    QTest::newRow("below a drive") << QByteArray("/k/c/a/b") << QByteArray("C:\\a\\b");
    // The path lies below D's root (7 bytes) and E's root (13 bytes). The longer one must win, or
    // the answer would be D:\inner\x.
    QTest::newRow("longest root wins") << QByteArray("/k/data/inner/x") << QByteArray("E:\\x");
    QTest::newRow("root of inner drive") << QByteArray("/k/data/inner") << QByteArray("E:\\");
    // The text begins with E's root, but the next byte is "x" and not a slash, so E does not hold
    // it and D, the next longest, does.
    QTest::newRow("a root is a whole name, not a text prefix") << QByteArray("/k/data/innerx") << QByteArray("D:\\innerx");
    QTest::newRow("shorter root that is a text prefix") << QByteArray("/k/dat/x") << QByteArray("F:\\x");
    QTest::newRow("the drive on / takes the rest") << QByteArray("/srv/x") << QByteArray("R:\\srv\\x");
    QTest::newRow("doubled and trailing slashes") << QByteArray("/k/c//a/") << QByteArray("C:\\a");
    QTest::newRow("bytes kept") << QByteArray("/k/c/\xff.tmp") << QByteArray("C:\\\xff.tmp");
    QTest::newRow("relative path has no form") << QByteArray("k/c/a") << QByteArray("");
    QTest::newRow("empty path has no form") << QByteArray("") << QByteArray("");
}

void PathsTest::toWindowsPath() {
    QFETCH(QByteArray, linuxPath);
    QFETCH(QByteArray, windows);
    QCOMPARE(QByteArray::fromStdString(ToWindowsPath(linuxPath.toStdString())), windows);
}

// The Linux paths are in plain form, without doubled or trailing slashes: those are lost on the
// way to Windows, and the way back must give the same bytes.
void PathsTest::roundTrip_data() {
    QTest::addColumn<QString>("drives");
    QTest::addColumn<QByteArray>("linuxPath");
    QTest::addColumn<QByteArray>("windows");

    // Without a drive on "/", a path outside every drive takes the \\?\unix form.
    const QString partial = "C=/k/c;D=/k/data";
    QTest::newRow("on a drive") << partial << QByteArray("/k/data/x y/z") << QByteArray("D:\\x y\\z");
    QTest::newRow("on no drive") << partial << QByteArray("/srv/x") << QByteArray("\\\\?\\unix\\srv\\x");
    QTest::newRow("root on no drive") << partial << QByteArray("/") << QByteArray("\\\\?\\unix\\");
    QTest::newRow("next to a drive root") << partial << QByteArray("/k/cc") << QByteArray("\\\\?\\unix\\k\\cc");
    // 0xC3 opens a two-byte UTF-8 sequence and "(" cannot continue it, so a detour through decoded
    // text would change the name.
    QTest::newRow("non-UTF-8 name on no drive") << partial << QByteArray("/srv/\xc3(") << QByteArray("\\\\?\\unix\\srv\\\xc3(");
}

void PathsTest::roundTrip() {
    QFETCH(QString, drives);
    QFETCH(QByteArray, linuxPath);
    QFETCH(QByteArray, windows);
    // Replaces the drives set by init(), whose R=/ would take the paths meant to lie on no drive.
    // It has to come before both translations, as they depend on the drives in force.
    kelvane::test::useDrives(drives.toStdString());
    const std::string win = ToWindowsPath(linuxPath.toStdString());
    QCOMPARE(QByteArray::fromStdString(win), windows);
    const auto back = ToLinuxPath(win);
    QVERIFY(back);
    QCOMPARE(QByteArray::fromStdString(*back), linuxPath);
}

void PathsTest::splitWindowsPath_data() {
    QTest::addColumn<QByteArray>("windows");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("onDrive");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("dotDot");

    QTest::newRow("drive path") << QByteArray("d:\\a\\\\.\\b") << "/k/data" << true << "D" << QStringList{"a", "b"} << false;
    QTest::newRow("drive root has no names") << QByteArray("C:\\") << "/k/c" << true << "C" << QStringList{} << false;
    QTest::newRow("unix form starts at /") << QByteArray("\\\\?\\unix\\srv/x") << "/" << false << "" << QStringList{"srv", "x"}
                                           << false;
    // The split keeps ".." in its place among the names and sets the flag, which leaves the
    // decision to the caller.
    QTest::newRow("dot dot flagged and kept") << QByteArray("C:\\a\\..\\b") << "/k/c" << true << "C"
                                              << QStringList{"a", "..", "b"} << true;
    QTest::newRow("three dots is a name") << QByteArray("C:\\...") << "/k/c" << true << "C" << QStringList{"..."} << false;
}

void PathsTest::splitWindowsPath() {
    QFETCH(QByteArray, windows);
    QFETCH(QString, start);
    QFETCH(bool, onDrive);
    QFETCH(QString, letter);
    QFETCH(QStringList, names);
    QFETCH(bool, dotDot);
    const auto split = SplitWindowsPath(windows.toStdString());
    QVERIFY(split);
    QCOMPARE(QString::fromStdString(split->startFolder), start);
    QCOMPARE(split->onDrive, onDrive);
    // A zero letter means no drive. It is turned into empty text first, because a QString made
    // from a null character has length one and would not equal the table's "".
    QCOMPARE(split->letter ? QString(QChar(split->letter)) : QString(), letter);
    QStringList got;
    for (const auto& n : split->names) got << QString::fromStdString(n);
    QCOMPARE(got, names);
    QCOMPARE(split->hasDotDot, dotDot);
    if (!onDrive) QCOMPARE(split->device, std::uint64_t(0));
}

// Needs folders that exist, as device numbers come from the file system. /proc is a mount of its
// own, so its device differs from that of the temporary tree.
void PathsTest::splitCarriesTheDriveDevice() {
    kelvane::test::TempTree tree;
    kelvane::test::useDrives("C=" + tree.root() + ";P=/proc");
    const auto onC = SplitWindowsPath("C:\\x");
    const auto onP = SplitWindowsPath("P:\\self");
    QVERIFY(onC && onP);
    // Zero is what a path on no drive carries, so a drive whose root exists must show something
    // else.
    QVERIFY(onC->device != 0);
    QCOMPARE(onC->device, CurrentDrives()->Find('C')->device);
    QVERIFY(onP->device != onC->device);
}

void PathsTest::lengthLimit() {
    // "/k/c" plus "/" and names: a translated path of 4095 bytes names a file, one more byte does not.
    const std::string name(250, 'n');
    std::string windows = "C:";
    std::size_t linuxLength = 4;   // "/k/c"
    // Each round adds a slash and 250 bytes. From 4 the length grows by 251 sixteen times to 4020;
    // a seventeenth round would pass 4095. Names stay below the 255 bytes that Linux file systems
    // commonly allow.
    while (linuxLength + 1 + name.size() <= 4095) {
        windows += "\\" + name;
        linuxLength += 1 + name.size();
    }
    // What remains after one more slash: 4095 - 4020 - 1 = 74 bytes for the last name. The Windows
    // text is two bytes shorter than the Linux path ("C:" against "/k/c"), so the limit is shown
    // to apply to the translated length.
    const std::size_t last = 4095 - linuxLength - 1;
    const std::string fits = windows + "\\" + std::string(last, 'x');
    const std::string tooLong = fits + "y";
    const auto linuxPath = ToLinuxPath(fits);
    QVERIFY(linuxPath);
    QCOMPARE(linuxPath->size(), std::size_t(4095));
    QVERIFY(!ToLinuxPath(tooLong));
    QVERIFY(!SplitWindowsPath(tooLong));
}

QTEST_GUILESS_MAIN(PathsTest)
#include "paths_test.moc"
