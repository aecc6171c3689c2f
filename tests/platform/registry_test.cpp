// The registry over real hive files in a temporary prefix: values, names, rights from the file
// system and the user's own rights, the Recent folder answer, unreadable and damaged hives and
// their reports, writes that change nothing, hives behind links, crash safety and concurrent writers.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "hive/reading.h"
#include "platform/paths.h"
#include "platform/recent_files.h"
#include "platform/registry.h"
#include "support/hives.h"
#include "support/fixture_trees.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane::platform;
using kelvane::test::DwordBytes;
using kelvane::test::HiveWithKey;
using kelvane::test::ReadFile;
using kelvane::test::SettingsHive;
using kelvane::test::ShellFoldersHive;
using kelvane::test::TempTree;

namespace {

// The key in the hives that the tests write through SettingsHive. The path carries no root,
// because the root handle picks the file: HKEY_LOCAL_MACHINE is kept in system.reg and
// HKEY_CURRENT_USER in user.reg. In the file's text the backslashes stand doubled.
constexpr const char* kKey = "Software\\Quorvel\\Kelvane";
// Opened under HKEY_CURRENT_USER, where this key answers even when there is no user.reg.
constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// Values stored by one writer process. The concurrency test runs two of them and expects 2 * 150 =
// 300 values, so child and parent must share this constant.
constexpr int kWrites = 150;


// Returns the raw code instead of checking it, since many callers expect a refusal. The length is
// fixed at 4, the size of a dword's data.
LONG SetDword(HKEY key, const std::string& name, std::uint32_t v) {
    const std::string bytes = DwordBytes(v);
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(bytes.data()), 4);
}

// The value's type and bytes, or the error code as the type with empty data.
std::pair<LONG, std::string> Query(HKEY key, const std::string& name, DWORD* type = nullptr) {
    // With no buffer the call gives only the size. A failure here, such as a missing value, ends
    // the query with that code and no bytes. The code is the pair's first member; the value's type
    // goes out through the pointer alone.
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return {rc, {}};
    // The size counts the NUL that ends a text, so callers compare text with '\0' appended: "abc"
    // comes back as four bytes.
    std::string data(size, '\0');
    rc = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<std::uint8_t*>(data.data()), &size);
    return {rc, data};
}

// The path is looked up relative to this source file, so the test finds the sample whatever folder
// it is started from.
std::string Sample() { return ReadFile(QFINDTESTDATA("../hive/data/hives/sample.reg").toStdString()); }

// Writer mode: the concurrency test runs this program twice more, each writing its own values.
int WriterMain(const std::string& tag) {
    // The key is opened and closed again on each pass, so the two processes can interleave between
    // writes as well as between whole runs. The exit code tells the parent which call failed: 10
    // for the key, 11 for the value.
    for (int i = 0; i < kWrites; ++i) {
        HKEY key = 0;
        // Created, not opened: whichever writer comes first makes the hive and the key, and the
        // other then finds them there.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return 10;
        // The tag keeps the two writers' names apart, a0 to a149 and b0 to b149. Neither
        // overwrites the other on purpose, so a name missing at the end is a lost update.
        const LONG rc = SetDword(key, tag + std::to_string(i), static_cast<std::uint32_t>(i));
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return 11;
    }
    return 0;
}

// Read-only mount mode: run by the test in a private mount namespace (unshare --mount), so the
// mounts vanish with this process. As root, every right but reading is refused on a read-only mount.
int ReadOnlyMountMain(int argc, char** argv, const QString& folder) {
    QCoreApplication app(argc, argv);
    // The empty tmpfs covers the prefix folder, so the hive below is made from nothing. 77 says
    // that mounting is not possible here and makes the parent skip the test; 10 to 18 each name
    // one failed check.
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "mode=0755", "tmpfs", folder}) != 0) return 77;
    HKEY key = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 10;
    if (SetDword(key, "tmp", 1) != ERROR_SUCCESS) return 11;
    RegCloseKey(key);
    // The remount keeps the contents, so the hive and its value 1 are still there to be read while
    // writes to the file system are refused.
    if (QProcess::execute("mount", {"-o", "remount,ro", folder}) != 0) return 77;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key) != LONG(ERROR_ACCESS_DENIED)) return 12;
    // The read+set+create mask of the rights table: a request that mixes reading with writing is
    // refused as a whole, not cut down to reading.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, 0x2001F, &key) != LONG(ERROR_ACCESS_DENIED)) return 13;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 14;
    if (Query(key, "tmp").second != DwordBytes(1)) return 15;
    // 0 differs from the stored 1, so this is a real change. Storing the same value again could
    // succeed without a write and would prove nothing.
    if (SetDword(key, "tmp", 0) != LONG(ERROR_ACCESS_DENIED)) return 16;
    // The predefined root handle was not opened by a call that checked rights, so the write itself
    // has to refuse.
    if (SetDword(HKEY_LOCAL_MACHINE, "tmp", 0) != LONG(ERROR_ACCESS_DENIED)) return 17;
    HKEY other = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr) !=
        LONG(ERROR_ACCESS_DENIED))
        return 18;
    RegCloseKey(key);
    return 0;
}

}  // namespace

// Runs the registry calls against hive files in a tree that init() makes anew for each test row. A
// test puts hive text in place, calls the registry and then compares return codes, file text,
// modes or a snapshot of the tree. Checks that need another user, a crash or a time limit run in a
// child process, whose lambda returns a small number that names the failed step. QtTest runs a
// function ending in _data first and the test of the same name once for each of its rows.
class RegistryTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void queryValue_data();
    void queryValue();
    void namesIgnoreCaseAndKeepIt();
    void wildcardNamesAreLiteral();
    void createMakesParentsAndAHiveFile();
    void readingChangesNothing();
    void writeKeepsTheRestOfTheHive();
    void missingPrefixIsMadeOnlyToWrite();
    void emptyHiveFileIsAnEmptyHive();
    void unreadableHiveStaysClosed_data();
    void unreadableHiveStaysClosed();
    void damagedHiveIsReadButNeverWritten_data();
    void damagedHiveIsReadButNeverWritten();
    void byteOrderMarkIsRead();
    void sameValueWritesLeaveTheFileAlone();
    void linkedHiveIsWrittenThroughItsLink_data();
    void linkedHiveIsWrittenThroughItsLink();
    void wineShapedHiveKeepsEveryOtherLine();
    void rights_data();
    void rights();
    void readOnlyUserCannotWrite();
    void rootWritesAReadOnlyHiveKeepingItsMode();
    void readOnlyMountRefusesEvenRoot();
    void userHiveOpensWithAllRightsInARootOwnedPrefix_data();
    void userHiveOpensWithAllRightsInARootOwnedPrefix();
    void recentFolderWithoutUserHive_data();
    void recentFolderWithoutUserHive();
    void recentFolderNotThereGivesItsPlainPath();
    void recentFolderFromUserHive_data();
    void recentFolderFromUserHive();
    void crashBeforeRenameKeepsOldHive();
    void concurrentWritersLoseNothing();
    void lockHeldByAnotherProgramFailsTheWrite();

private:
    // The prefix's entries but its lock files, which a write attempt may leave.
    QStringList HiveFiles() const {
        // The match is made on the whole snapshot line, and its trailing space keeps names that
        // merely go on after ".lock" in the list.
        QStringList out;
        for (const std::string& line : tree_->snapshot())
            if (line.find(".lock ") == std::string::npos) out << QString::fromStdString(line);
        return out;
    }
    std::string prefix() const { return tree_->path("prefix"); }
    std::string systemReg() const { return tree_->path("prefix/system.reg"); }
    // Gives 0 for any failure, so it suits tests that need the key to open and check it with
    // QVERIFY. Tests about a certain error code call RegOpenKeyExA themselves. By default it asks
    // for write rights, which the machine hive grants only where its file can be written.
    HKEY Open(const char* path, REGSAM rights = KEY_ALL_ACCESS, HKEY root = HKEY_LOCAL_MACHINE) {
        HKEY key = 0;
        const LONG rc = RegOpenKeyExA(root, path, 0, rights, &key);
        return rc == ERROR_SUCCESS ? key : 0;
    }
    std::unique_ptr<kelvane::test::PrefixTree> tree_;
};

// Runs before each row, so no row sees the files, hook or reported problems of an earlier one. The
// environment, the hook and the list of problems belong to the whole process, so making a new tree
// would not reset the last two.
void RegistryTest::init() {
    tree_ = std::make_unique<kelvane::test::PrefixTree>();
    // The answer for the Recent folder is built from this folder, so it must lie inside the tree
    // and not in the home of whoever runs the tests.
    kelvane::test::setEnv("XDG_DATA_HOME", tree_->path("data").c_str());
    testing::SetBeforeRenameHook(nullptr);
    TakeHiveProblems();   // problems of earlier tests' hives
}

// Drops the tree before the next init() builds its own. Assigning a new one over it would
// construct the second tree while the first still existed.
void RegistryTest::cleanup() { tree_.reset(); }

// The size column is what the size argument holds after the call. "abc" needs three bytes and a
// NUL, hence 4 in the rows for "s", whether the call succeeds or not.
void RegistryTest::queryValue_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bufferSize");   // -1: no buffer
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("buffer");   // the whole buffer afterwards
    // The buffer is filled with 0xAA beforehand, so a byte written where none should be shows up.
    const QByteArray untouched3(3, '\xAA');
    QTest::newRow("no buffer: the size") << "s" << -1 << int(ERROR_SUCCESS) << 4 << int(REG_SZ) << QByteArray();
    QTest::newRow("too small: more data, buffer untouched")
        << "s" << 3 << int(ERROR_MORE_DATA) << 4 << int(REG_SZ) << untouched3;
    QTest::newRow("text fits with its NUL") << "s" << 4 << int(ERROR_SUCCESS) << 4 << int(REG_SZ) << QByteArray("abc\0", 4);
    QTest::newRow("larger buffer: rest untouched")
        << "s" << 6 << int(ERROR_SUCCESS) << 4 << int(REG_SZ) << QByteArray("abc\0\xAA\xAA", 6);
    QTest::newRow("dword") << "d" << 4 << int(ERROR_SUCCESS) << 4 << int(REG_DWORD) << QByteArray("\x07\0\0\0", 4);
    // Nothing is copied in part: the size comes back as the needed 5 and the four bytes keep their
    // filling.
    QTest::newRow("five bytes into four") << "b" << 4 << int(ERROR_MORE_DATA) << 5 << int(REG_BINARY)
                                          << QByteArray(4, '\xAA');
    // For a missing value the size argument stays at the 4 passed in. A type of -1 means that the
    // type is not compared.
    QTest::newRow("missing value") << "nope" << 4 << int(ERROR_FILE_NOT_FOUND) << 4 << -1 << QByteArray(4, '\xAA');
}

void RegistryTest::queryValue() {
    QFETCH(QString, name);
    QFETCH(int, bufferSize);
    QFETCH(int, result);
    QFETCH(int, size);
    QFETCH(int, type);
    QFETCH(QByteArray, buffer);
    tree_->touch("prefix/system.reg", SettingsHive("\"s\"=\"abc\"\n\"d\"=dword:00000007\n\"b\"=hex:01,02,03,04,05\n"));
    const HKEY key = Open(kKey, KEY_READ);
    QVERIFY(key);
    // A bufferSize of -1 gives an empty array and a size of 0, and the call below then passes a
    // null buffer.
    QByteArray data(std::max(bufferSize, 0), '\xAA');
    // Goes in as the room available and comes out as the size of the value, so the same variable
    // serves both.
    DWORD got = static_cast<DWORD>(std::max(bufferSize, 0));
    DWORD gotType = 0xFFFFFFFFu;
    const LONG rc = RegQueryValueExA(key, name.toStdString(), nullptr, &gotType,
                                     bufferSize < 0 ? nullptr : reinterpret_cast<std::uint8_t*>(data.data()), &got);
    // Closed before the comparisons, because a failing QCOMPARE returns from the function at once.
    RegCloseKey(key);
    QCOMPARE(int(rc), result);
    QCOMPARE(int(got), size);
    if (type >= 0) QCOMPARE(int(gotType), type);
    QCOMPARE(data, buffer);
}

// Lookups ignore case, while the spelling already in the file is kept. Key and value are addressed
// here in other cases than they were stored in, and the file's text shows which spelling survived.
void RegistryTest::namesIgnoreCaseAndKeepIt() {
    tree_->touch("prefix/system.reg", SettingsHive("\"MixedCase\"=dword:00000001\n"));
    const HKEY key = Open("SOFTWARE\\quorvel\\KELVANE");
    QVERIFY(key);
    QCOMPARE(Query(key, "mixedcase").second, DwordBytes(1));
    QCOMPARE(int(SetDword(key, "MIXEDCASE", 2)), int(ERROR_SUCCESS));
    HKEY sub = 0;
    QCOMPARE(int(RegCreateKeyExA(key, "NewSub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr)), int(ERROR_SUCCESS));
    RegCloseKey(sub);
    RegCloseKey(key);
    HKEY deep = 0;
    // The parents are given in yet another case. They must be matched to the existing keys, or the
    // file would gain a second branch spelled software\\QUORVEL.
    QCOMPARE(int(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\QUORVEL\\kelvane\\Deep", 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &deep, nullptr)),
             int(ERROR_SUCCESS));
    RegCloseKey(deep);

    const std::string text = ReadFile(systemReg());
    QVERIFY(text.find("\"MixedCase\"=dword:00000002\n") != std::string::npos);
    // The write changed the existing value and did not add one under the caller's spelling.
    QVERIFY(text.find("MIXEDCASE") == std::string::npos);
    QVERIFY(text.find("[Software\\\\Quorvel\\\\Kelvane\\\\NewSub]") != std::string::npos);
    QVERIFY(text.find("[Software\\\\Quorvel\\\\Kelvane\\\\Deep]") != std::string::npos);
}

void RegistryTest::wildcardNamesAreLiteral() {
    tree_->touch("prefix/system.reg", SettingsHive("\"~~a\"=dword:00000005\n\"ab~\"=dword:00000006\n"));
    const HKEY key = Open(kKey);
    QVERIFY(key);
    QCOMPARE(int(Query(key, "~~*").first), int(ERROR_FILE_NOT_FOUND));
    QCOMPARE(int(Query(key, "??~").first), int(ERROR_FILE_NOT_FOUND));
    // These add two new values. Had they hit the neighbours, the 5 and 6 read below would have
    // become 1.
    QCOMPARE(int(SetDword(key, "~~*", 1)), int(ERROR_SUCCESS));
    QCOMPARE(int(SetDword(key, "??~", 1)), int(ERROR_SUCCESS));
    QCOMPARE(Query(key, "~~a").second, DwordBytes(5));
    QCOMPARE(Query(key, "ab~").second, DwordBytes(6));
    QCOMPARE(Query(key, "~~*").second, DwordBytes(1));
    RegCloseKey(key);
    const auto hive = ParseHive(ReadFile(systemReg()), nullptr);
    QVERIFY(hive);
    // Two values from the start and two added make 4; a pattern match would have left fewer.
    QCOMPARE(hive->keys[0].values.size(), std::size_t(4));
}

// Starts from a prefix without hive files. The first call has to make the file, the parents and
// the key, and the second must find the key; the disposition tells the two apart.
void RegistryTest::createMakesParentsAndAHiveFile() {
    HKEY key = 0;
    DWORD disposition = 0;
    QCOMPARE(int(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition)),
             int(ERROR_SUCCESS));
    QCOMPARE(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    QCOMPARE(int(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition)),
             int(ERROR_SUCCESS));
    QCOMPARE(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
    // The parent was never asked for by name, yet it can be opened as a key of its own.
    QVERIFY(Open("Software\\Quorvel"));
    const std::string text = ReadFile(systemReg());
    QVERIFY(text.rfind("WINE REGISTRY Version 2\n", 0) == 0);
    QVERIFY(text.find("\n[Software\\\\Quorvel\\\\Kelvane] ") != std::string::npos);
    // The mask keeps Qt's owner, group and other bits and drops the 0x0700 group, which speaks of
    // the current user and so depends on who runs the test. What is left must equal mode 0644.
    QCOMPARE(QFileInfo(QString::fromStdString(systemReg())).permissions() & 0x7077,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // Creating a machine key touches system.reg alone, and the temporary file of the save is gone
    // once it has been renamed.
    QVERIFY(!tree_->exists("prefix/user.reg"));
    QVERIFY(!tree_->exists("prefix/system.reg.new"));
}

// Opening a key, even with write rights, reading a value and creating a key that exists already
// must leave the file and its time as they were and make no lock file.
void RegistryTest::readingChangesNothing() {
    tree_->touch("prefix/system.reg", Sample());
    const auto before = tree_->snapshot();
    QFile f(QString::fromStdString(systemReg()));
    QVERIFY(f.open(QIODevice::ReadWrite));
    // Three days back, so that a rewrite would move the time by far more than the whole seconds
    // compared below.
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-3);
    QVERIFY(f.setFileTime(past, QFileDevice::FileModificationTime));
    f.close();

    const HKEY key = Open(kKey);
    QVERIFY(key);
    QCOMPARE(Query(key, "tmp").second, DwordBytes(1));
    RegCloseKey(key);
    HKEY again = 0;
    QCOMPARE(int(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again, nullptr)),
             int(ERROR_SUCCESS));
    RegCloseKey(again);

    QCOMPARE(ReadFile(systemReg()), Sample());
    // The file is looked up again by name here, so a new file renamed into place would be noticed
    // too.
    QCOMPARE(QFileInfo(f).lastModified().toSecsSinceEpoch(), past.toSecsSinceEpoch());
    QVERIFY(!tree_->exists("prefix/system.reg.lock"));
}

void RegistryTest::writeKeepsTheRestOfTheHive() {
    tree_->touch("prefix/system.reg", Sample());
    const HKEY key = Open(kKey);
    QVERIFY(key);
    QCOMPARE(int(SetDword(key, "tmp", 0)), int(ERROR_SUCCESS));
    RegCloseKey(key);
    auto expected = ParseHive(Sample(), nullptr);
    auto written = ParseHive(ReadFile(systemReg()), nullptr);
    QVERIFY(expected && written);
    // The same change is made on the parsed original, which gives the hive that the file should
    // now hold.
    expected->keys[0].SetValue("tmp", REG_DWORD, DwordBytes(0));
    QCOMPARE(written->preamble, expected->preamble);
    QCOMPARE(written->keys.size(), expected->keys.size());
    // The written key is compared by its values alone, which leaves its other fields free to
    // change with a write. The two untouched keys must be equal in full.
    QVERIFY(written->keys[0].values == expected->keys[0].values);
    QVERIFY(written->keys[1] == expected->keys[1]);
    QVERIFY(written->keys[2] == expected->keys[2]);
}

void RegistryTest::missingPrefixIsMadeOnlyToWrite() {
    const std::string folder = tree_->path("config/kelvane");
    // Neither this folder nor its parent "config" exists yet, so the first write has to make both.
    kelvane::test::setEnv("KELVANE_PREFIX", folder.c_str());
    HKEY key = 0;
    // With no prefix the key is simply not found. Opening must not make folders, so even the
    // parent is checked for below.
    QCOMPARE(int(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key)), int(ERROR_FILE_NOT_FOUND));
    QVERIFY(!tree_->exists("config"));
    QCOMPARE(int(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)),
             int(ERROR_SUCCESS));
    QCOMPARE(int(SetDword(key, "bak", 1)), int(ERROR_SUCCESS));
    RegCloseKey(key);
    // The new prefix folder is open to its owner alone, mode 0700.
    QCOMPARE(QFileInfo(QString::fromStdString(folder)).permissions() & 0x7077,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(tree_->exists("config/kelvane/system.reg"));
}

// A file of zero bytes counts as a hive without keys: opening a key gives "not found" and not
// ERROR_BADDB, and creating one fills the file with text that parses.
void RegistryTest::emptyHiveFileIsAnEmptyHive() {
    tree_->touch("prefix/system.reg", "");
    HKEY key = 0;
    QCOMPARE(int(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key)), int(ERROR_FILE_NOT_FOUND));
    QCOMPARE(int(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)),
             int(ERROR_SUCCESS));
    RegCloseKey(key);
    QVERIFY(ParseHive(ReadFile(systemReg()), nullptr));
}

void RegistryTest::unreadableHiveStaysClosed_data() {
    QTest::addColumn<QString>("kind");         // "text", "folder" or "fifo"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("sparseSize");
    QTest::newRow("text of another kind") << "text" << QByteArray("hello world\n") << qint64(0);
    QTest::newRow("another first line") << "text" << QByteArray("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n") << qint64(0);
    // The literal is split after \x7f because the E that follows is a hex digit and would be taken
    // into the escape. The length is given since the bytes contain NULs.
    QTest::newRow("binary bytes") << "text" << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe", 13) << qint64(0);
    // The first line is right, so the size alone, one byte over the limit, makes the file
    // unreadable. It is grown by a resize, so the test need not write all those bytes.
    QTest::newRow("larger than 64 MiB") << "text" << QByteArray("WINE REGISTRY Version 2\n") << qint64(kMaxHiveSize + 1);
    QTest::newRow("a folder in its place") << "folder" << QByteArray() << qint64(0);
    // Opening a FIFO for reading can wait for a writer that never comes, so this row also checks
    // that the calls return at all.
    QTest::newRow("a FIFO in its place") << "fifo" << QByteArray() << qint64(0);
}

void RegistryTest::unreadableHiveStaysClosed() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(qint64, sparseSize);
    // A handle opened while the hive was sound, then the hive is damaged behind its back.
    tree_->touch("prefix/system.reg", SettingsHive("\"v\"=dword:00000001\n"));
    const HKEY open = Open(kKey);
    QVERIFY(open);
    for (const char* name : {"prefix/system.reg", "prefix/user.reg"}) {
        // user.reg does not exist at this point, so removing it does nothing; system.reg is the
        // sound hive that the open handle came from.
        QFile::remove(QString::fromStdString(tree_->path(name)));
        if (kind == "folder") {
            tree_->mkdir(name);
            // A file inside makes the folder non-empty, so it cannot be removed as an empty one,
            // and the later comparison shows that its content is still there.
            tree_->touch(std::string(name) + "/inside", "x");
        } else if (kind == "fifo") {
            tree_->mkfifo(name);
        } else {
            tree_->touch(name, content.toStdString());
            if (sparseSize) QVERIFY(QFile::resize(QString::fromStdString(tree_->path(name)), sparseSize));
        }
    }
    // Taken after the damage, so the comparison below shows that the failed calls neither repaired
    // nor replaced anything.
    const auto before = HiveFiles();

    HKEY key = 0;
    // The error must differ from "not found": a caller that took the hive for an empty one could
    // go on to write a new hive over it.
    QCOMPARE(int(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key)), int(ERROR_BADDB));
    QCOMPARE(int(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)),
             int(ERROR_BADDB));
    QCOMPARE(int(SetDword(open, "v", 2)), int(ERROR_BADDB));
    // Reading through the older handle fails as well, so a handle does not go on serving the
    // values from the time it was opened.
    QCOMPARE(int(Query(open, "v").first), int(ERROR_BADDB));
    RegCloseKey(open);
    // Even the shell-folder key that the user hive always answers stays closed.
    QCOMPARE(int(RegOpenKeyExA(HKEY_CURRENT_USER, kShellFolders, 0, KEY_ALL_ACCESS, &key)), int(ERROR_BADDB));
    QCOMPARE(HiveFiles(), before);

    // Each file is reported once, as a whole (the commands word it: mask_commands_test).
    const std::vector<HiveProblem> problems = TakeHiveProblems();
    // Four failed calls reached system.reg and one reached user.reg, yet there are two problems:
    // one for each file, not one for each call.
    QCOMPARE(problems.size(), std::size_t(2));
    for (const HiveProblem& p : problems) {
        // The order of the two problems is not assumed here. Each is matched to its file by the
        // userHive flag, and the check after the loop makes sure that both files are present.
        QCOMPARE(p.file, p.userHive ? tree_->path("prefix/user.reg") : systemReg());
        QCOMPARE(int(p.line), 0);
        QVERIFY(!p.partlyRead);
        const HiveProblem::Cause cause = kind == "folder" ? HiveProblem::Cause::Folder
                                         : kind == "fifo" ? HiveProblem::Cause::NotRegularFile
                                                          : HiveProblem::Cause::Text;
        QCOMPARE(int(p.cause), int(cause));
        // The fault is compared for the Text cause alone, as folders and FIFOs are refused for
        // what they are and not for their text.
        if (cause == HiveProblem::Cause::Text)
            QCOMPARE(int(p.fault), int(sparseSize ? HiveFault::TooLarge : HiveFault::NotAHive));
    }
    QVERIFY(problems[0].userHive != problems[1].userHive);
    // Taking the problems empties the list, so a second call finds nothing.
    QVERIFY(TakeHiveProblems().empty());
}

void RegistryTest::damagedHiveIsReadButNeverWritten_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("line");   // the first bad line
    QTest::addColumn<int>("fault");
    // Lines 1-3: header, blank, key.
    QTest::newRow("a dword of ten digits")
        << QByteArray::fromStdString(SettingsHive("\"v\"=dword:00000001\n\"w\"=dword:0123456789\n\"x\"=dword:00000003\n")) << 5
        << int(HiveFault::BadDword);
    QTest::newRow("a stray line") << QByteArray::fromStdString(SettingsHive("\"v\"=dword:00000001\nstray\n\"x\"=dword:00000003\n"))
                                  << 5 << int(HiveFault::UnexpectedText);
    QTest::newRow("a value cut short before the last")
        << QByteArray::fromStdString(SettingsHive("\"v\"=dword:00000001\n\"s\"=\"C:\\\\Us\n\"x\"=dword:00000003\n")) << 5
        << int(HiveFault::Unterminated);
}

// A hive with one bad line can still be read, but a save could drop that line, so writes are
// refused. The two hives refuse at different points: the machine key when write rights are asked
// for, the user's key only when something is written.
void RegistryTest::damagedHiveIsReadButNeverWritten() {
    QFETCH(QByteArray, content);
    QFETCH(int, line);
    QFETCH(int, fault);
    tree_->touch("prefix/system.reg", SettingsHive("\"v\"=dword:00000001\n"));
    // Opened with write rights while the hive is sound, since this open would fail once the damage
    // is in place.
    const HKEY open = Open(kKey);
    QVERIFY(open);
    tree_->touch("prefix/system.reg", content.toStdString());
    tree_->touch("prefix/user.reg", content.toStdString());
    const auto before = HiveFiles();

    // The good lines are read.
    HKEY key = 0;
    QCOMPARE(int(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key)), int(ERROR_SUCCESS));
    QCOMPARE(Query(key, "v").second, DwordBytes(1));
    // "x" stands after the bad line and is read all the same.
    QCOMPARE(Query(key, "x").second, DwordBytes(3));
    RegCloseKey(key);
    // Nothing is stored: no write rights on the machine key, no write through an older handle.
    QCOMPARE(int(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key)), int(ERROR_BADDB));
    QCOMPARE(int(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)),
             int(ERROR_BADDB));
    QCOMPARE(int(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)),
             int(ERROR_BADDB));
    // "v" is already 1, and in a sound hive this write would succeed without storing anything. In
    // a damaged one it is refused like a real change.
    QCOMPARE(int(SetDword(open, "v", 1)), int(ERROR_BADDB));
    QCOMPARE(int(SetDword(open, "v", 2)), int(ERROR_BADDB));
    RegCloseKey(open);
    // The user's own key opens with every right; its writes fail.
    QCOMPARE(int(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &key)), int(ERROR_SUCCESS));
    QCOMPARE(Query(key, "x").second, DwordBytes(3));
    QCOMPARE(int(SetDword(key, "v", 2)), int(ERROR_BADDB));
    RegCloseKey(key);
    QCOMPARE(HiveFiles(), before);

    const std::vector<HiveProblem> problems = TakeHiveProblems();
    QCOMPARE(problems.size(), std::size_t(2));
    for (const HiveProblem& p : problems) {
        QCOMPARE(int(p.line), line);
        QVERIFY(p.partlyRead);
        QCOMPARE(p.badLines, std::size_t(1));
        QCOMPARE(int(p.cause), int(HiveProblem::Cause::Text));
        QCOMPARE(int(p.fault), fault);
        QCOMPARE(p.reason, "line " + std::to_string(line) + ": " + HiveFaultText(HiveFault(fault)));
    }
    // Here the order does count: system.reg was read first and is reported first.
    QCOMPARE(problems[0].file, systemReg());
    QVERIFY(!problems[0].userHive);
    QCOMPARE(problems[1].file, tree_->path("prefix/user.reg"));
    QVERIFY(problems[1].userHive);
    QVERIFY(TakeHiveProblems().empty());
}

void RegistryTest::byteOrderMarkIsRead() {
    // The three bytes of the UTF-8 mark stand before the header, so a plain comparison of the
    // first line would fail on this hive.
    tree_->touch("prefix/system.reg", "\xEF\xBB\xBF" + SettingsHive("\"v\"=dword:00000001\n\"w\"=dword:00000005\n"));
    const HKEY key = Open(kKey);
    QVERIFY(key);
    QCOMPARE(Query(key, "w").second, DwordBytes(5));
    QCOMPARE(int(SetDword(key, "v", 2)), int(ERROR_SUCCESS));
    RegCloseKey(key);
    // Written back without the mark, as this format's other writer reads it.
    const std::string text = ReadFile(systemReg());
    QVERIFY(text.rfind("WINE REGISTRY Version 2\n", 0) == 0);
    // Both values are there in their old order, so the mark cost nothing but itself, and the check
    // below shows that it is not reported as damage.
    QVERIFY(text.find("\"v\"=dword:00000002\n\"w\"=dword:00000005\n") != std::string::npos);
    QVERIFY(TakeHiveProblems().empty());
}

// A write that would change nothing must not touch the disk: no new file, no lock file, no new
// time. The snapshot holds inodes, so even an identical file renamed into place would differ from
// the one before.
void RegistryTest::sameValueWritesLeaveTheFileAlone() {
    // A start: the defaults check, the values read, and every box's value stored again.
    tree_->touch("prefix/system.reg", Sample());
    QFile f(QString::fromStdString(systemReg()));
    QVERIFY(f.open(QIODevice::ReadWrite));
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-3);
    QVERIFY(f.setFileTime(past, QFileDevice::FileModificationTime));
    f.close();
    const auto before = tree_->snapshot();   // names, inodes, modes, contents

    HKEY key = Open(kKey);
    QVERIFY(key);
    RegCloseKey(key);
    // Each value is read and stored back under its name in upper case, "bak" as "BAK". Neither the
    // equal data nor the other spelling may count as a change.
    for (const char* name : {"bak", "tmp", "old", "~~*", "_mp", "chk", "??~", "---"}) {
        QCOMPARE(int(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)),
                 int(ERROR_SUCCESS));
        const std::string stored = Query(key, name).second;
        const std::string upper = QString(name).toUpper().toStdString();
        QCOMPARE(int(RegSetValueExA(key, upper, 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(stored.data()), 4)),
                 int(ERROR_SUCCESS));
        RegCloseKey(key);
    }
    // A key name with letters beyond ASCII and a "]" inside it, the character that also ends a
    // key's name in the file.
    const HKEY test = Open("Software\\Test\\Ключ ]скобка");
    QVERIFY(test);
    // The length is passed as 4 because the data begins with a NUL and the literal adds one of its
    // own at the end. The sample holds these same bytes, so nothing is stored.
    QCOMPARE(int(RegSetValueExA(test, "Bin", 0, REG_BINARY, reinterpret_cast<const std::uint8_t*>("\0\1\2\xff"), 4)),
             int(ERROR_SUCCESS));
    QVERIFY(tree_->snapshot() == before);
    QCOMPARE(QFileInfo(f).lastModified().toSecsSinceEpoch(), past.toSecsSinceEpoch());

    // The same bytes under another type are a change.
    QCOMPARE(int(RegSetValueExA(test, "Bin", 0, REG_NONE, reinterpret_cast<const std::uint8_t*>("\0\1\2\xff"), 4)),
             int(ERROR_SUCCESS));
    RegCloseKey(test);
    // Shows too that the snapshot does notice a real write, without which the equality above would
    // mean little.
    QVERIFY(tree_->snapshot() != before);
    QVERIFY(ReadFile(systemReg()).find("\"Bin\"=hex(0):00,01,02,ff\n") != std::string::npos);
}

// "@" stands for the root of the tree, whose path is known only at run time. A relative target
// counts from the folder the link is in, so "../dotfiles" starts from the prefix and the chain's
// "system.reg" from dotfiles.
void RegistryTest::linkedHiveIsWrittenThroughItsLink_data() {
    QTest::addColumn<QString>("link");    // what prefix/system.reg points to
    QTest::addColumn<QString>("chain");   // "" or a second link: dotfiles/chain -> dotfiles/system.reg
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("absolute link") << "@/dotfiles/system.reg" << "" << true;
    QTest::newRow("relative link") << "../dotfiles/system.reg" << "" << true;
    QTest::newRow("link to a link") << "../dotfiles/chain" << "system.reg" << true;
    QTest::newRow("dangling link: its target is made") << "../dotfiles/system.reg" << "" << false;
}

void RegistryTest::linkedHiveIsWrittenThroughItsLink() {
    QFETCH(QString, link);
    QFETCH(QString, chain);
    QFETCH(bool, targetExists);
    // "@/dotfiles/system.reg" loses its first character and gains the tree's root in front; other
    // rows are used as they stand.
    const std::string target = link.startsWith('@') ? tree_->root() + link.mid(1).toStdString() : link.toStdString();
    tree_->mkdir("dotfiles");
    // 0640 differs from the 0644 of a newly made hive, so the check below can tell a kept mode
    // from a fresh one.
    if (targetExists) tree_->touch("dotfiles/system.reg", SettingsHive("\"v\"=dword:00000001\n"), 0640);
    if (!chain.isEmpty()) tree_->symlink(chain.toStdString(), "dotfiles/chain");
    tree_->symlink(target, "prefix/system.reg");

    HKEY key = 0;
    // Created, not opened, because in the dangling row there is no file yet. In the other rows the
    // call finds the key that is there.
    QCOMPARE(int(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)),
             int(ERROR_SUCCESS));
    QCOMPARE(int(SetDword(key, "v", 2)), int(ERROR_SUCCESS));
    QCOMPARE(Query(key, "v").second, DwordBytes(2));
    RegCloseKey(key);

    // Still the same link.
    char buf[4096];
    // readlink adds no NUL, so the string is built from the returned length. It gives -1 when the
    // path is no longer a link, which becomes an empty string and fails the comparison, as when a
    // save has renamed its file over the link.
    const ssize_t n = ::readlink(systemReg().c_str(), buf, sizeof buf);
    QCOMPARE(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), target);
    const auto hive = ParseHive(tree_->read("dotfiles/system.reg"), nullptr);
    QVERIFY(hive && hive->FindKey(kKey) && hive->FindKey(kKey)->FindValue("v"));
    QCOMPARE(hive->FindKey(kKey)->FindValue("v")->data, DwordBytes(2));
    if (targetExists)
        QCOMPARE(QFileInfo(QString::fromStdString(tree_->path("dotfiles/system.reg"))).permissions() & 0x7077,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // The new file and the lock lived beside the target.
    QVERIFY(tree_->exists("dotfiles/system.reg.lock"));
    QVERIFY(!tree_->exists("dotfiles/system.reg.new"));
    QVERIFY(!tree_->exists("prefix/system.reg.new"));
    QVERIFY(!tree_->exists("prefix/system.reg.lock"));
}

void RegistryTest::wineShapedHiveKeepsEveryOtherLine() {
    // Forms of the format's other writer that this one would spell otherwise stay as they stood
    // when another value of the hive changes.
    const std::string others =
        "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n"
        "[Control Panel\\\\International\\\\\\xd83c\\xdf0e] 1797320053\n#time=1dd8c66b689332e\n"
        "\"Name\"=\"caf\\x00e9\\012\"\n\"Bin\"=hex:0A,FF,\\\n  01\n@=hex(ffff0007):03,00,00,00\n"
        "\"Dll\"=str(7):\"cryptnet.dll\\0\"\n\n";
    // The key that is written stands last, so the earlier part keeps its place in the file and can
    // be compared from offset 0.
    tree_->touch("prefix/system.reg", others + "[Software\\\\Quorvel\\\\Kelvane] 1\n\"bak\"=dword:00000000\n");
    const HKEY key = Open(kKey);
    QVERIFY(key);
    QCOMPARE(int(SetDword(key, "bak", 1)), int(ERROR_SUCCESS));
    // A second write saves the hive again from the first save's output, so the foreign forms must
    // survive two rounds. "tmp" is new and is placed after "bak".
    QCOMPARE(int(SetDword(key, "tmp", 1)), int(ERROR_SUCCESS));
    RegCloseKey(key);
    const std::string text = ReadFile(systemReg());
    QCOMPARE(text.substr(0, others.size()), others);
    QVERIFY(text.find("\"bak\"=dword:00000001\n\"tmp\"=dword:00000001\n") != std::string::npos);
}

// The hive and the prefix belong to root and the caller is another user, so the last digit of each
// mode decides. Rows without a hive give 0 for its mode, which is not used.
void RegistryTest::rights_data() {
    QTest::addColumn<bool>("hivePresent");
    QTest::addColumn<int>("hiveMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("create");
    QTest::addColumn<uint>("rights");
    QTest::addColumn<int>("result");
    const int denied = int(ERROR_ACCESS_DENIED);
    QTest::newRow("read-only hive: all access denied") << true << 0644 << 0755 << false << uint(KEY_ALL_ACCESS) << denied;
    QTest::newRow("read-only hive: read+set+create denied") << true << 0644 << 0755 << false << 0x2001Fu << denied;
    QTest::newRow("read-only hive: set value denied") << true << 0644 << 0755 << false << uint(KEY_SET_VALUE) << denied;
    QTest::newRow("read-only hive: create subkey denied") << true << 0644 << 0755 << false << uint(KEY_CREATE_SUB_KEY) << denied;
    // The 0 in the result column is ERROR_SUCCESS.
    QTest::newRow("read-only hive: read granted") << true << 0644 << 0755 << false << uint(KEY_READ) << 0;
    QTest::newRow("writable hive in a closed folder: denied (the save renames)")
        << true << 0666 << 0755 << false << uint(KEY_ALL_ACCESS) << denied;
    QTest::newRow("writable hive and folder: all access") << true << 0666 << 0777 << false << uint(KEY_ALL_ACCESS) << 0;
    QTest::newRow("unreadable hive: read denied") << true << 0600 << 0755 << false << uint(KEY_READ) << denied;
    QTest::newRow("no hive, closed folder: create denied") << false << 0 << 0755 << true << uint(KEY_ALL_ACCESS) << denied;
    // Opening reports "not found" even where creating would be denied: with no hive there is
    // nothing to refuse.
    QTest::newRow("no hive, closed folder: open finds nothing")
        << false << 0 << 0755 << false << uint(KEY_READ) << int(ERROR_FILE_NOT_FOUND);
    QTest::newRow("no hive, open folder: create granted") << false << 0 << 0777 << true << uint(KEY_ALL_ACCESS) << 0;
}

void RegistryTest::rights() {
    // Root is not held back by mode bits, so the check has to run as another user, and only root
    // can switch to one.
    if (!kelvane::test::isRoot()) QSKIP("needs root to own the hive and drop to another user");
    QFETCH(bool, hivePresent);
    QFETCH(int, hiveMode);
    QFETCH(int, folderMode);
    QFETCH(bool, create);
    QFETCH(uint, rights);
    QFETCH(int, result);
    if (hivePresent) tree_->touch("prefix/system.reg", SettingsHive("\"tmp\"=dword:00000001\n"), static_cast<unsigned>(hiveMode));
    tree_->chmod("prefix", static_cast<unsigned>(folderMode));
    const int rc = kelvane::test::runUnprivileged([&] {
        HKEY key = 0;
        const LONG r = create ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, rights, nullptr, &key, nullptr)
                              : RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, rights, &key);
        // The registry's own code serves as the child's result. The codes expected in the table
        // are small, 5 for access denied and 2 for not found, and so fit a process's exit status.
        return int(r);
    });
    QCOMPARE(rc, result);
}

// Goes past opening: with a handle that has read rights, each way of changing the hive must be
// refused, through the handle, through the root and by making keys.
void RegistryTest::readOnlyUserCannotWrite() {
    if (!kelvane::test::isRoot()) QSKIP("needs root to own the hive and drop to another user");
    tree_->touch("prefix/system.reg", SettingsHive("\"tmp\"=dword:00000001\n"), 0644);
    const auto before = tree_->snapshot();
    const int rc = kelvane::test::runUnprivileged([] {
        HKEY key = 0;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 10;
        if (Query(key, "tmp").second != DwordBytes(1)) return 11;
        if (SetDword(key, "tmp", 0) != LONG(ERROR_ACCESS_DENIED)) return 12;
        if (SetDword(HKEY_LOCAL_MACHINE, "tmp", 0) != LONG(ERROR_ACCESS_DENIED)) return 13;
        HKEY sub = 0;
        // Only KEY_READ is asked for, so the refusal comes from having to make the key and not
        // from the rights requested for it.
        if (RegCreateKeyExA(key, "Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr) != LONG(ERROR_ACCESS_DENIED)) return 14;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr) !=
            LONG(ERROR_ACCESS_DENIED))
            return 15;
        RegCloseKey(key);
        return 0;
    });
    QCOMPARE(rc, 0);
    // The refused attempts left no lock file or temporary file either.
    QVERIFY(tree_->snapshot() == before);
}

void RegistryTest::rootWritesAReadOnlyHiveKeepingItsMode() {
    if (!kelvane::test::isRoot()) QSKIP("only root may write a read-only hive");
    // Neither the hive nor, below, its folder has a write bit, yet root may write both. Rights
    // must therefore follow what the system would allow and not the mode bits alone.
    tree_->touch("prefix/system.reg", SettingsHive("\"tmp\"=dword:00000001\n"), 0444);
    tree_->chmod("prefix", 0555);
    const HKEY key = Open(kKey);
    QVERIFY(key);
    QCOMPARE(int(SetDword(key, "tmp", 0)), int(ERROR_SUCCESS));
    RegCloseKey(key);
    tree_->chmod("prefix", 0755);
    // A save puts a new file in the old one's place, so the mode 0444 must have been carried over
    // to it.
    QCOMPARE(QFileInfo(QString::fromStdString(systemReg())).permissions() & 0x7077,
             QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QVERIFY(ReadFile(systemReg()).find("\"tmp\"=dword:00000000") != std::string::npos);
}

void RegistryTest::readOnlyMountRefusesEvenRoot() {
    if (!kelvane::test::isRoot()) QSKIP("mounting needs root");
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty()) QSKIP("no unshare(1) to make a private mount namespace");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This variable sends the child, which is this same program, into ReadOnlyMountMain with the
    // prefix as its folder.
    env.insert("KELVANE_TEST_READONLY_MOUNT", QString::fromStdString(prefix()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Private propagation keeps the child's mounts from spreading back into the namespace that the
    // tests run in.
    child.start(unshare, {"--mount", "--propagation", "private", QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // 1 is unshare's own failure and 77 a failed mount. The checks use other numbers, so a real
    // failure is not taken for a reason to skip.
    if (child.exitCode() == 1 || child.exitCode() == 77) QSKIP("cannot mount here");
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(!tree_->exists("prefix/system.reg"));   // the mount, and what it held, went with the child
}

void RegistryTest::userHiveOpensWithAllRightsInARootOwnedPrefix_data() {
    QTest::addColumn<bool>("userHive");
    QTest::newRow("no user.reg") << false;
    QTest::newRow("a user.reg the user may only read") << true;
}

// The user's hive and the machine's hive differ here: a user key opens with every right even where
// its file cannot be written and refuses at the write, while the machine key refuses at the open.
void RegistryTest::userHiveOpensWithAllRightsInARootOwnedPrefix() {
    if (!kelvane::test::isRoot()) QSKIP("needs root to own the prefix and drop to another user");
    QFETCH(bool, userHive);
    tree_->touch("prefix/system.reg", SettingsHive("\"tmp\"=dword:00000001\n"), 0644);
    if (userHive) tree_->touch("prefix/user.reg", SettingsHive("\"v\"=dword:00000007\n"), 0644);
    tree_->chmod("prefix", 0755);
    // Worked out before the child changes user, with the NUL that the registry counts as part of a
    // text.
    const std::string recent = RecentDocumentsFolder() + '\0';
    const auto before = tree_->snapshot();
    const int rc = kelvane::test::runUnprivileged([&] {
        HKEY key = 0;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kShellFolders, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 10;
        DWORD type = 0;
        if (Query(key, "Recent", &type).second != recent || type != REG_SZ) return 11;
        // The write is what fails.
        if (SetDword(key, "Other", 1) != LONG(ERROR_ACCESS_DENIED)) return 12;
        RegCloseKey(key);
        // Without a user.reg this key does not exist, so these checks apply to one row only.
        if (userHive) {
            if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 13;
            if (Query(key, "v").second != DwordBytes(7)) return 14;
            if (SetDword(key, "v", 8) != LONG(ERROR_ACCESS_DENIED)) return 15;
            if (SetDword(key, "v", 7) != ERROR_SUCCESS) return 16;   // nothing to store
            RegCloseKey(key);
        }
        HKEY made = 0;
        // Making a key has to store something, so it fails at once, unlike opening one.
        if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr) !=
            LONG(ERROR_ACCESS_DENIED))
            return 17;
        // The machine's hive keeps its file rights.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key) != LONG(ERROR_ACCESS_DENIED)) return 18;
        return 0;
    });
    QCOMPARE(rc, 0);
    QVERIFY(tree_->snapshot() == before);
}

void RegistryTest::recentFolderWithoutUserHive_data() {
    QTest::addColumn<QString>("dataHome");   // XDG_DATA_HOME, below the tree
    QTest::addColumn<QString>("expected");   // the answer's folder, below the tree
    QTest::newRow("a real folder") << "data" << "data/RecentDocuments";
    QTest::newRow("a link in last place is named, not followed") << "linked" << "linked/RecentDocuments";
    QTest::newRow("a data home reached through a link is canonical") << "datalink" << "real/data/RecentDocuments";
}

// All three layouts are built in every row, and only XDG_DATA_HOME decides which one is used.
// Links on the way to the data folder are resolved, but a link that is itself named
// RecentDocuments keeps its name.
void RegistryTest::recentFolderWithoutUserHive() {
    QFETCH(QString, dataHome);
    QFETCH(QString, expected);
    tree_->mkdir("data/RecentDocuments");
    tree_->mkdir("linked");
    tree_->mkdir("elsewhere");
    tree_->symlink(tree_->path("elsewhere"), "linked/RecentDocuments");
    tree_->mkdir("real/data/RecentDocuments");
    tree_->symlink(tree_->path("real/data"), "datalink");
    kelvane::test::setEnv("XDG_DATA_HOME", tree_->path(dataHome.toStdString()).c_str());
    // The temporary folder may itself be reached through a link, so the expected path starts from
    // the resolved root. realpath allocates the string, which is freed below.
    char* root = ::realpath(tree_->root().c_str(), nullptr);
    QVERIFY(root);
    const std::string want = ToWindowsPath(std::string(root) + "/" + expected.toStdString());
    std::free(root);
    // Without this check two empty paths would compare as equal and the test would pass for
    // nothing.
    QVERIFY(!want.empty());
    QCOMPARE(RecentDocumentsFolder(), want);

    const HKEY key = Open(kShellFolders, KEY_ALL_ACCESS, HKEY_CURRENT_USER);
    QVERIFY(key);
    DWORD type = 0;
    // Asked for in lower case: the name is matched without regard to case even when the value
    // comes from no file.
    const auto [rc, data] = Query(key, "recent", &type);
    RegCloseKey(key);
    QCOMPARE(int(rc), int(ERROR_SUCCESS));
    QCOMPARE(int(type), int(REG_SZ));
    QCOMPARE(data, want + '\0');
    // The answer was made up on the spot; neither the open with all rights nor the query may
    // create the hive.
    QVERIFY(!tree_->exists("prefix/user.reg"));
}

// init() names the data folder but no RecentDocuments is made in it. The answer is then the path
// as it stands, converted to Windows form, not an empty one.
void RegistryTest::recentFolderNotThereGivesItsPlainPath() {
    QCOMPARE(RecentDocumentsFolder(), ToWindowsPath(tree_->path("data/RecentDocuments")));
}

void RegistryTest::recentFolderFromUserHive_data() {
    QTest::addColumn<QByteArray>("userHive");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");   // "" for the answer from the data folder
    // A hive with the shell-folder key and no values; most rows append their own line to it.
    const QByteArray key = QByteArray::fromStdString(ShellFoldersHive(""));
    QTest::newRow("key without Recent: the data folder") << key + "\"Personal\"=\"C:\\\\Docs\"\n" << int(REG_SZ) << QByteArray();
    QTest::newRow("its own text wins") << key + "\"Recent\"=\"C:\\\\Own\"\n" << int(REG_SZ) << QByteArray("C:\\Own\0", 7);
    // Found although it is spelled in upper case, and given back with its own type and with %X%
    // not expanded.
    QTest::newRow("its own expandable text wins")
        << key + "\"RECENT\"=str(2):\"%X%\"\n" << int(REG_EXPAND_SZ) << QByteArray("%X%\0", 4);
    QTest::newRow("its own dword wins") << key + "\"Recent\"=dword:00000001\n" << int(REG_DWORD) << QByteArray("\1\0\0\0", 4);
    // A Recent value under some other key must not be mistaken for the folder's.
    QTest::newRow("other keys only: the data folder")
        << QByteArray::fromStdString(HiveWithKey("Software\\Other", "\"Recent\"=\"no\"\n")) << int(REG_SZ)
        << QByteArray();
}

void RegistryTest::recentFolderFromUserHive() {
    QFETCH(QByteArray, userHive);
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    tree_->touch("prefix/user.reg", userHive.toStdString());
    // An empty data column marks the rows that expect the data folder. This works because none of
    // the hives' own values here is empty.
    const std::string expected = data.isEmpty() ? RecentDocumentsFolder() + '\0' : data.toStdString();
    const HKEY key = Open("software\\microsoft\\windows\\currentversion\\explorer\\shell folders", KEY_ALL_ACCESS,
                          HKEY_CURRENT_USER);
    QVERIFY(key);
    DWORD gotType = 0;
    const auto [rc, got] = Query(key, "Recent", &gotType);
    // Writing another value lists the key in user.reg and leaves the answer as it was.
    QCOMPARE(int(SetDword(key, "Other", 1)), int(ERROR_SUCCESS));
    const auto [rc2, got2] = Query(key, "Recent");
    RegCloseKey(key);
    QCOMPARE(int(rc), int(ERROR_SUCCESS));
    QCOMPARE(int(gotType), type);
    QCOMPARE(got, expected);
    QCOMPARE(got2, expected);
}

// A save writes system.reg.new in full and then renames it over the hive. Stopping just before the
// rename shows that the old hive stays whole until then, and the second half shows that the
// leftovers do not block later writes.
void RegistryTest::crashBeforeRenameKeepsOldHive() {
    // The prefix is open to everyone so that the child, whoever it runs as, may write.
    tree_->chmod("prefix", 0777);
    tree_->touch("prefix/system.reg", SettingsHive("\"v\"=dword:00000001\n"), 0666);
    const std::string before = ReadFile(systemReg());
    const int rc = kelvane::test::runUnprivileged([] {
        // Set in the child alone, so the parent's own write below runs without it. _exit ends the
        // process at once with no tidying up, much as a crash would.
        testing::SetBeforeRenameHook([] { ::_exit(42); });
        HKEY key = 0;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 10;
        SetDword(key, "v", 2);
        // Reached only if the hook did not run; the 42 expected below proves that the save got as
        // far as the rename.
        return 11;
    });
    QCOMPARE(rc, 42);
    QCOMPARE(ReadFile(systemReg()), before);
    QVERIFY(tree_->exists("prefix/system.reg.new"));   // the crash left its new file behind

    const HKEY key = Open(kKey);
    QVERIFY(key);
    QCOMPARE(Query(key, "v").second, DwordBytes(1));
    // This save has to cope with the file the child left, which may belong to another user, and
    // its rename takes that file away.
    QCOMPARE(int(SetDword(key, "v", 2)), int(ERROR_SUCCESS));
    QCOMPARE(Query(key, "v").second, DwordBytes(2));
    RegCloseKey(key);
    QVERIFY(!tree_->exists("prefix/system.reg.new"));
}

// Each write reads the hive, changes it and replaces the file. Without a lock around the whole of
// that, one process could save over values that the other had just added.
void RegistryTest::concurrentWritersLoseNothing() {
    QProcess a, b;
    // Both are started before either is waited for, so that their writes overlap. They take the
    // prefix from the environment they inherit.
    for (auto [p, tag] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KELVANE_TEST_WRITER", tag);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(QCoreApplication::applicationFilePath(), {});
    }
    for (QProcess* p : {&a, &b}) {
        // Up to four minutes for each, as the writers save the hive 150 times apiece and wait for
        // one another.
        QVERIFY(p->waitForFinished(240000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }
    const auto hive = ParseHive(ReadFile(systemReg()), nullptr);
    QVERIFY(hive);
    const HiveKey* key = hive->FindKey(kKey);
    QVERIFY(key);
    // The count shows that nothing is missing or extra, and the loop below checks that each name
    // still has its own number.
    QCOMPARE(key->values.size(), std::size_t(2 * kWrites));
    for (const char* tag : {"a", "b"})
        for (int i = 0; i < kWrites; ++i) {
            const HiveValue* v = key->FindValue(tag + std::to_string(i));
            QVERIFY2(v, (tag + std::to_string(i)).c_str());
            QCOMPARE(v->data, DwordBytes(static_cast<std::uint32_t>(i)));
        }
}

// Another program holds the hive's lock and never lets go: the write gives up after a short wait,
// as a write that cannot be stored, and leaves the hive as it was. (A child, ended by an alarm if
// the write waits for good.)
void RegistryTest::lockHeldByAnotherProgramFailsTheWrite() {
    tree_->touch("prefix/system.reg", SettingsHive("\"v\"=dword:00000001\n"));
    const std::string before = ReadFile(systemReg());
    // The name must be the one the registry uses, the hive's own with ".lock" added. Otherwise the
    // write would not meet this lock.
    const int holder = ::open((prefix() + "/system.reg.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX), 0);
    // The child returns 0 only for a sharing violation: 10 says that the key did not open and 11
    // that the write gave some other result. The 20 seconds of the alarm must stay longer than the
    // registry's own wait.
    const int rc = kelvane::test::runInChild(
        [] {
            HKEY key = 0;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 10;
            const LONG set = SetDword(key, "v", 2);
            RegCloseKey(key);
            return set == LONG(ERROR_SHARING_VIOLATION) ? 0 : 11;
        },
        [] {
            ::alarm(20);
            return 0;
        });
    QCOMPARE(rc, 0);
    QCOMPARE(ReadFile(systemReg()), before);
    // Here too, in this program: the lock is taken by another open file.
    const HKEY key = Open(kKey);
    QVERIFY(key);
    QCOMPARE(int(SetDword(key, "v", 3)), int(ERROR_SHARING_VIOLATION));
    QCOMPARE(ReadFile(systemReg()), before);
    // Once the lock is free, the same write goes through.
    ::close(holder);
    // Through the same handle as the failed write, so a lock timeout does not spoil the handle.
    QCOMPARE(int(SetDword(key, "v", 2)), int(ERROR_SUCCESS));
    QCOMPARE(Query(key, "v").second, DwordBytes(2));
    RegCloseKey(key);
}

// The tests start this program again as their helper, with the mode given in the environment. Both
// modes are checked first, so a helper does its one job and never runs the tests itself.
int main(int argc, char** argv) {
    if (const char* tag = std::getenv("KELVANE_TEST_WRITER")) return WriterMain(tag);
    if (const char* folder = std::getenv("KELVANE_TEST_READONLY_MOUNT"))
        return ReadOnlyMountMain(argc, argv, QString::fromLocal8Bit(folder));
    QCoreApplication app(argc, argv);
    RegistryTest test;
    // Tells QtTest where this source file is, which it uses when the tests look for their data
    // files.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "registry_test.moc"
