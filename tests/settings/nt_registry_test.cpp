// TNTRegistry over real hive files: what ReadDword makes of each stored form, the path rules of
// OpenWithFallback, the root switch and the falling rights for a user who may only read.
#include <QtTest>

#include <memory>
#include <string>

#include "platform/registry.h"
#include "settings/nt_registry.h"
#include "support/hives.h"
#include "support/fixture_trees.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::platform;
using kelvane::test::SettingsHive;
using kelvane::test::TempTree;

namespace {

// Without a leading backslash this path is taken from the root only while no key is open, so the
// tests that use it start from a fresh TNTRegistry or say in the row what happens otherwise.
constexpr const char* kKey = "Software\\Quorvel\\Kelvane";

// The text value "m" of a key, "" when it has none or the handle is not open.
std::string Marker(HKEY key) {
    char buffer[64] = {};
    // The zeroed buffer offers only 63 of its 64 bytes, so the text ends in a zero even when the
    // stored data carries no terminator.
    DWORD size = sizeof buffer - 1;
    if (RegQueryValueExA(key, "m", nullptr, nullptr, reinterpret_cast<std::uint8_t*>(buffer), &size) != ERROR_SUCCESS)
        return {};
    return buffer;
}

}  // namespace

// Qt Test calls init and cleanup around each slot, and around each row of a slot that has a _data
// twin, so no row sees a hive that an earlier one changed.
class NtRegistryTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { tree_.reset(); }
    void format_data();
    void format();
    void readDword_data();
    void readDword();
    void openWithFallback_data();
    void openWithFallback();
    void selectRootClosesOnlyOnChange();
    void destructionClosesTheKey();
    void readOnlyUserGetsAReadHandle();

private:
    // The tests write prefix/system.reg in this tree, and that hive is what HKEY_LOCAL_MACHINE
    // then reads.
    std::unique_ptr<kelvane::test::PrefixTree> tree_;
};

void NtRegistryTest::init() {
    tree_ = std::make_unique<kelvane::test::PrefixTree>();
}

void NtRegistryTest::format_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("get") << QString::fromUtf8(kFailedToGetData) << "chk" << "Failed to get data for 'chk'";
    QTest::newRow("type") << QString::fromUtf8(kInvalidDataType) << "Recent" << "Invalid data type for 'Recent'";
    QTest::newRow("set") << QString::fromUtf8(kFailedToSetData) << "~~*" << "Failed to set data for '~~*'";
    // Putting "%s" in for a %s gives the message back unchanged, which holds only if the inserted
    // name is not searched for placeholders again.
    QTest::newRow("a %s in the name stays as it is") << "a %s b %s" << "%s" << "a %s b %s";
}

void NtRegistryTest::format() {
    QFETCH(QString, message);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QCOMPARE(QString::fromUtf8(ERegistryException::Format(message.toStdString(), name.toStdString()).what()), text);
}

// Two different failures are told apart here. Data longer than four bytes already fails the query,
// while data that fits but is no dword fails the type check after it. Text counts its terminator:
// "abc" takes 3 + 1 = 4 bytes and gets the type error, "abcd" takes 5 and gets the query error.
void NtRegistryTest::readDword_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("error");
    QTest::newRow("dword 1") << QByteArray("\"tmp\"=dword:00000001") << 1 << QString();
    QTest::newRow("dword 0") << QByteArray("\"tmp\"=dword:00000000") << 0 << QString();
    QTest::newRow("dword 2") << QByteArray("\"tmp\"=dword:00000002") << 2 << QString();
    QTest::newRow("dword -1") << QByteArray("\"tmp\"=dword:ffffffff") << -1 << QString();
    // Type 4 is a dword, but only one byte is stored. The result is 5 only if the other three
    // bytes were zero before the query.
    QTest::newRow("a one-byte dword has zero high bytes") << QByteArray("\"tmp\"=hex(4):05") << 5 << QString();
    QTest::newRow("text \"1\" fits: wrong type") << QByteArray("\"tmp\"=\"1\"") << 0 << "Invalid data type for 'tmp'";
    QTest::newRow("text of three fits: wrong type") << QByteArray("\"tmp\"=\"abc\"") << 0 << "Invalid data type for 'tmp'";
    QTest::newRow("text of four is too long") << QByteArray("\"tmp\"=\"abcd\"") << 0 << "Failed to get data for 'tmp'";
    QTest::newRow("expandable text fits: wrong type") << QByteArray("\"tmp\"=str(2):\"1\"") << 0 << "Invalid data type for 'tmp'";
    QTest::newRow("four binary bytes: wrong type") << QByteArray("\"tmp\"=hex:01,00,00,00") << 0 << "Invalid data type for 'tmp'";
    // Both the length and the type are wrong here, and the length is what gets reported.
    QTest::newRow("five binary bytes: too long") << QByteArray("\"tmp\"=hex:01,00,00,00,00") << 0 << "Failed to get data for 'tmp'";
    QTest::newRow("missing value") << QByteArray("\"other\"=dword:00000001") << 0 << "Failed to get data for 'tmp'";
}

void NtRegistryTest::readDword() {
    QFETCH(QByteArray, line);
    QFETCH(int, value);
    QFETCH(QString, error);
    tree_->touch("prefix/system.reg", SettingsHive(line.toStdString() + "\n"));
    TNTRegistry reg;
    reg.SelectRoot(HKEY_LOCAL_MACHINE);
    QVERIFY(reg.OpenWithFallback(kKey, false));
    try {
        const std::int32_t got = reg.ReadDword("tmp");
        // Reached only when ReadDword returned, so a row that names an error fails here; the 0 in
        // its value column is never compared.
        QVERIFY2(error.isEmpty(), "no exception");
        QCOMPARE(got, value);
    } catch (const ERegistryException& e) {
        // A row that expects a value has an empty error, so an unexpected exception fails this
        // comparison too.
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

void NtRegistryTest::openWithFallback_data() {
    QTest::addColumn<QString>("first");      // key opened before, "" for none
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("openPath");   // the open key's path afterwards
    QTest::addColumn<QString>("marker");     // its "m" value; "" none open; "-" open without one
    const QString kelvane = kKey;
    QTest::newRow("relative, none open: from the root")
        << "" << "Software\\Quorvel" << false << true << "Software\\Quorvel" << "quorvel";
    QTest::newRow("leading backslash: from the root, without it")
        << "" << "\\Software\\Quorvel" << false << true << "Software\\Quorvel" << "quorvel";
    QTest::newRow("relative with a key open: below it")
        << kelvane << "Software" << false << true << "Software\\Quorvel\\Kelvane\\Software" << "nested";
    QTest::newRow("leading backslash with a key open: from the root")
        << kelvane << "\\Software" << false << true << "Software" << "software";
    QTest::newRow("missing key: the open key stays") << kelvane << "Missing" << false << false << kelvane << "kelvane";
    QTest::newRow("missing key, none open: none") << "" << "Missing" << false << false << "" << "";
    QTest::newRow("create false makes nothing") << "" << "Software\\New" << false << false << "" << "";
    QTest::newRow("create makes the key below the open key")
        << "Software\\Quorvel" << "New\\Deep" << true << true << "Software\\Quorvel\\New\\Deep" << "-";
    QTest::newRow("create with a leading backslash: from the root")
        << kelvane << "\\Software\\Made" << true << true << "Software\\Made" << "-";
    QTest::newRow("create opens an existing key") << "" << kelvane << true << true << kelvane << "kelvane";
    QTest::newRow("the given spelling is kept")
        << "" << "SOFTWARE\\quorvel" << false << true << "SOFTWARE\\quorvel" << "quorvel";
}

void NtRegistryTest::openWithFallback() {
    QFETCH(QString, first);
    QFETCH(QString, path);
    QFETCH(bool, create);
    QFETCH(bool, result);
    QFETCH(QString, openPath);
    QFETCH(QString, marker);
    // Each key carries its own marker because "Software" exists twice, at the root and below
    // Kelvane. With Kelvane open, "Software" must reach "nested" and "\Software" must reach
    // "software". Four backslashes in the source become two in the hive, which stand for one in
    // the key path.
    tree_->touch("prefix/system.reg",
                 "WINE REGISTRY Version 2\n\n[Software] 1\n\"m\"=\"software\"\n\n[Software\\\\Quorvel] 1\n\"m\"=\"quorvel\"\n\n"
                 "[Software\\\\Quorvel\\\\Kelvane] 1\n\"m\"=\"kelvane\"\n\n"
                 "[Software\\\\Quorvel\\\\Kelvane\\\\Software] 1\n\"m\"=\"nested\"\n");
    TNTRegistry reg;
    reg.SelectRoot(HKEY_LOCAL_MACHINE);
    if (!first.isEmpty()) QVERIFY(reg.OpenWithFallback(first.toStdString(), false));
    // Kept as a bare handle value, so that it can be probed after the object has moved on to
    // another key.
    const HKEY before = reg.OpenKey();

    QCOMPARE(reg.OpenWithFallback(path.toStdString(), create), result);
    QCOMPARE(QString::fromStdString(reg.OpenKeyPath()), openPath);
    if (marker.isEmpty()) {
        QCOMPARE(reg.OpenKey(), HKEY(0));
    } else {
        QVERIFY(reg.OpenKey() != 0);
        // Marker gives "" both for a closed handle and for a key without "m", so the check for a
        // nonzero handle has to come first, and "-" is turned into "" here.
        QCOMPARE(QString::fromStdString(Marker(reg.OpenKey())), marker == "-" ? QString() : marker);
        // The path names the key that is open.
        HKEY again = 0;
        // Opening from the root shows that OpenKeyPath is the full path: after "New\Deep" below
        // Software\Quorvel it must be Software\Quorvel\New\Deep, not the part that was passed in.
        QCOMPARE(int(RegOpenKeyExA(HKEY_LOCAL_MACHINE, reg.OpenKeyPath(), 0, KEY_READ, &again)), int(ERROR_SUCCESS));
        RegCloseKey(again);
    }
    // Only a successful open replaces the key. When the open fails with a key already open, the
    // marker check above has required that key to be open still.
    if (result && before != 0) {
        // The key that was open before is closed.
        DWORD size = 0;
        // This also needs the new key to have a different handle value; with the same one, the
        // query would reach the new key instead of failing as invalid.
        QCOMPARE(int(RegQueryValueExA(before, "m", nullptr, nullptr, nullptr, &size)), int(ERROR_INVALID_HANDLE));
    }
    HKEY made = 0;
    // In the present rows the right side is false throughout: Software\New is asked for only with
    // create false, and New\Deep belongs below Software\Quorvel.
    QCOMPARE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, KEY_READ, &made) == ERROR_SUCCESS,
             create && path == "Software\\New");
}

void NtRegistryTest::selectRootClosesOnlyOnChange() {
    tree_->touch("prefix/system.reg", SettingsHive("\"m\"=\"kelvane\"\n"));
    TNTRegistry reg;
    // A new object starts at the current user's root with no key open, so every other test has to
    // select the local machine first.
    QCOMPARE(reg.Root(), HKEY_CURRENT_USER);
    QCOMPARE(reg.OpenKey(), HKEY(0));
    reg.SelectRoot(HKEY_LOCAL_MACHINE);
    QVERIFY(reg.OpenWithFallback(kKey, false));
    const HKEY key = reg.OpenKey();
    // Selecting the root that is already selected must leave the key alone. The handle value alone
    // would not show that, so the marker is read through it as well.
    reg.SelectRoot(HKEY_LOCAL_MACHINE);
    QCOMPARE(reg.OpenKey(), key);
    QCOMPARE(Marker(key), std::string("kelvane"));
    reg.SelectRoot(HKEY_CURRENT_USER);
    QCOMPARE(reg.Root(), HKEY_CURRENT_USER);
    QCOMPARE(reg.OpenKey(), HKEY(0));
    QCOMPARE(reg.OpenKeyPath(), std::string());
    DWORD size = 0;
    // Clearing the object's own handle and path is not enough: the saved copy shows that the key
    // was really closed.
    QCOMPARE(int(RegQueryValueExA(key, "m", nullptr, nullptr, nullptr, &size)), int(ERROR_INVALID_HANDLE));
}

void NtRegistryTest::destructionClosesTheKey() {
    tree_->touch("prefix/system.reg", SettingsHive("\"m\"=\"kelvane\"\n"));
    // Lives outside the block so that the handle can still be probed once the TNTRegistry is gone.
    HKEY key = 0;
    {
        TNTRegistry reg;
        reg.SelectRoot(HKEY_LOCAL_MACHINE);
        QVERIFY(reg.OpenWithFallback(kKey, false));
        key = reg.OpenKey();
        QCOMPARE(Marker(key), std::string("kelvane"));
    }
    DWORD size = 0;
    QCOMPARE(int(RegQueryValueExA(key, "m", nullptr, nullptr, nullptr, &size)), int(ERROR_INVALID_HANDLE));
}

void NtRegistryTest::readOnlyUserGetsAReadHandle() {
    if (!kelvane::test::isRoot()) QSKIP("needs root to own the hive and drop to another user");
    // Mode 0644 lets the other user read the hive but not write it, which is the case under test.
    tree_->touch("prefix/system.reg", SettingsHive("\"tmp\"=dword:00000001\n"), 0644);
    // The body runs as the unprivileged user and reports through its return value: 10 to 13 name
    // the step that failed, 0 means all held.
    const int rc = kelvane::test::runUnprivileged([] {
        TNTRegistry reg;
        reg.SelectRoot(HKEY_LOCAL_MACHINE);
        if (!reg.OpenWithFallback(kKey, false)) return 10;
        if (reg.ReadDword("tmp") != 1) return 11;
        const std::uint8_t zero[4] = {};
        // The open succeeded although writing is not allowed, so the handle must be one with read
        // rights only, and setting a value through it is refused.
        if (RegSetValueExA(reg.OpenKey(), "tmp", 0, REG_DWORD, zero, 4) != LONG(ERROR_ACCESS_DENIED)) return 12;
        // With create, the key exists but cannot be written: both create calls fail.
        TNTRegistry other;
        other.SelectRoot(HKEY_LOCAL_MACHINE);
        if (other.OpenWithFallback(kKey, true)) return 13;
        return 0;
    });
    QCOMPARE(rc, 0);
}

QTEST_GUILESS_MAIN(NtRegistryTest)
#include "nt_registry_test.moc"
