// The mask settings store over a real system.reg: defaults at the first start, nothing written
// later, stored values into the boxes, missing values read as unticked (and named once), stops at
// a value of the wrong kind, and users who may only read.
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <array>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "hive/reading.h"
#include "platform/registry.h"
#include "commands/mask_commands.h"
#include "settings/mask_settings.h"
#include "settings/nt_registry.h"
#include "support/hives.h"
#include "support/fixture_trees.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::platform;
using kelvane::test::TempTree;

namespace {

using kelvane::test::DwordLine;
using kelvane::test::kNoDword;
using kelvane::test::MaskDwordLines;
using kelvane::test::ReadFile;
using kelvane::test::StoredDword;
using kelvane::test::WineSettingsHive;

// The mask names in screen order, the order in which the store writes them.
const std::array<std::string_view, 8>& kScreenOrder = kelvane::test::MaskValueNames();

// True when /proc/locks shows a process waiting for a lock on the file with this inode.
bool SomeoneWaitsForLock(ino_t inode) {
    // The file is opened anew on each call, so a caller that polls sees the locks as they stand at
    // that moment.
    std::ifstream locks("/proc/locks");
    // A line of /proc/locks names its file as major:minor:inode followed by a space. The colon and
    // the space fence the number in: for inode 5678 the text ":5678 " matches neither 15678 nor
    // 56789. The device is not compared.
    const std::string tail = ":" + std::to_string(inode) + " ";
    // The kernel lists a blocked request under the lock it waits for and marks it with "->".
    // Without that test the holder's own line, which has the same inode, would count as a waiter.
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(tail) != std::string::npos) return true;
    return false;
}

}  // namespace

// Each test builds a system.reg in its own prefix, runs EnsureDefaultSettings, LoadMaskSettings or
// a tick over it, and then compares the boxes with the text of the file. Tests share nothing
// through the class but tree_, which is renewed for every run.
class MaskSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    // Dropping the tree here means the old one is destroyed before init() builds the next. An
    // assignment in init() alone would construct the new tree first and destroy the old one after
    // it.
    void cleanup() { tree_.reset(); }
    void firstStartMakesEightZerosInScreenOrder();
    void laterStartWritesNothing();
    void startWithTickedBoxesWritesNothing();
    // QtTest fills a table from the slot ending in _data and runs the slot of the same name once
    // for each row, with init() and cleanup() around every row. A row therefore never sees the
    // hive another row left.
    void storedValues_data();
    void storedValues();
    void missingValuesCountAsUnticked_data();
    void missingValuesCountAsUnticked();
    void textValue_data();
    void textValue();
    void boxChangesAreStored();
    void limitedUserSeesButCannotStore();
    void limitedUserWithoutKeyGetsNothing();
    void failedWriteAfterOpen_data();
    void failedWriteAfterOpen();
    void lockHeldElsewhere();
    void problemReasonsInRussian_data();
    void problemReasonsInRussian();
    void problemSentences_data();
    void problemSentences();
    void problemsOfRealFilesSaidOnce();

private:
    // Valid only between init() and cleanup(), while tree_ holds a tree.
    std::string hiveFile() const { return tree_->path("prefix/system.reg"); }
    std::unique_ptr<kelvane::test::PrefixTree> tree_;
};

void MaskSettingsTest::init() {
    tree_ = std::make_unique<kelvane::test::PrefixTree>();
    // Starts every test without a hook, so a save in this test cannot run a callback that was set
    // for another one.
    testing::SetBeforeRenameHook(nullptr);
}

void MaskSettingsTest::firstStartMakesEightZerosInScreenOrder() {
    EnsureDefaultSettings();
    const std::string text = ReadFile(hiveFile());
    // The literal's four backslashes are two in the file, where the separator between key names is
    // written escaped. The position found is the starting point for the order check below.
    std::size_t last = text.find("[Software\\\\Quorvel\\\\Kelvane]");
    QVERIFY(last != std::string::npos);
    for (std::string_view name : kScreenOrder) {
        // Each line is searched from the start of the text and must lie beyond the one before it.
        // A value that is present but written out of screen order thus fails as surely as a
        // missing one.
        const std::size_t at = text.find(DwordLine(name, 0));
        QVERIFY2(at != std::string::npos && at > last, std::string(name).c_str());
        last = at;
    }
    // The loop proves that the eight names are there; the count proves that nothing else was
    // written into the key.
    QCOMPARE(ParseHive(text, nullptr)->FindKey(SettingsKey)->values.size(), std::size_t(8));

    WindowState w;
    LoadMaskSettings(w);
    for (int box = 1; box <= 8; ++box) QVERIFY(!w.Ticked(box));
    QCOMPARE(ReadFile(hiveFile()), text);
}

void MaskSettingsTest::laterStartWritesNothing() {
    // A present key is never completed: the values it lacks stay missing.
    const std::string text = WineSettingsHive(DwordLine("bak", 1) + DwordLine("tmp", 0));
    tree_->touch("prefix/system.reg", text);
    QFile f(QString::fromStdString(hiveFile()));
    QVERIFY(f.open(QIODevice::ReadWrite));
    // Two days back is far enough that any rewrite during the test would move the time visibly,
    // even one that writes the same bytes and so passes the text comparison.
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-2);
    QVERIFY(f.setFileTime(past, QFileDevice::FileModificationTime));
    f.close();

    EnsureDefaultSettings();
    QCOMPARE(ReadFile(hiveFile()), text);
    // Compared in whole seconds, so a file system that keeps a coarser fraction of the time does
    // not fail the test.
    QCOMPARE(QFileInfo(f).lastModified().toSecsSinceEpoch(), past.toSecsSinceEpoch());
}

void MaskSettingsTest::startWithTickedBoxesWritesNothing() {
    // Loading ticks boxes, and each tick stores its value again: the same value, so no write.
    std::string values;
    // The comparison serves as the number: 1 for seven of the names and 0 for "tmp". The one
    // unticked box shows that each box gets its own value.
    for (std::string_view name : kScreenOrder) values += DwordLine(name, name != "tmp");
    tree_->touch("prefix/system.reg", WineSettingsHive(values));
    QFile f(QString::fromStdString(hiveFile()));
    QVERIFY(f.open(QIODevice::ReadWrite));
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-2);
    QVERIFY(f.setFileTime(past, QFileDevice::FileModificationTime));
    f.close();
    // A save puts a new file in place by renaming, which changes the inode. The snapshot therefore
    // catches a rewrite with equal contents as well.
    const auto before = tree_->snapshot();   // inodes and contents

    // The second round begins with a fresh window state over whatever the first left, so a change
    // made by loading would show in the boxes too.
    for (int start = 0; start < 2; ++start) {
        WindowState w;
        EnsureDefaultSettings();
        LoadMaskSettings(w);
        for (int box = 1; box <= 8; ++box) QCOMPARE(w.Ticked(box), box != 3);   // box 3 is "tmp"
    }
    QVERIFY(tree_->snapshot() == before);
    QCOMPARE(QFileInfo(f).lastModified().toSecsSinceEpoch(), past.toSecsSinceEpoch());
}

void MaskSettingsTest::storedValues_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("1 ticks") << 1 << true;
    QTest::newRow("0 leaves unticked") << 0 << false;
    QTest::newRow("2 leaves unticked and stays stored") << 2 << false;
    QTest::newRow("-1 leaves unticked and stays stored") << -1 << false;
}

void MaskSettingsTest::storedValues() {
    QFETCH(int, stored);
    QFETCH(bool, ticked);
    // The cast wraps a negative number: -1 goes into the hive as 4294967295, ffffffff in hex, and
    // is expected back as -1 below.
    tree_->touch("prefix/system.reg", WineSettingsHive(MaskDwordLines(static_cast<std::uint32_t>(stored))));
    WindowState w;
    EnsureDefaultSettings();
    LoadMaskSettings(w);
    for (int box = 1; box <= 8; ++box) QCOMPARE(w.Ticked(box), ticked);
    const std::string text = ReadFile(hiveFile());
    for (std::string_view name : kScreenOrder) QCOMPARE(StoredDword(text, name), qint64(stored));
    // The whole text must match, so loading may not tidy a 2 or a -1 into 0 just because the box
    // shows as unticked.
    if (!ticked) QCOMPARE(text, WineSettingsHive(MaskDwordLines(static_cast<std::uint32_t>(stored))));
}

void MaskSettingsTest::missingValuesCountAsUnticked_data() {
    QTest::addColumn<QStringList>("stored");   // the values the key holds, each 1
    QTest::addColumn<QList<int>>("ticked");    // the boxes ticked after the reading
    QTest::addColumn<QString>("said");          // after "В файле настроек «<hive>» нет "
    // Screen order and box numbers differ: "tmp" stands second on the screen but is box 3, and
    // "chk" stands sixth but is box 5. The order inside the list of ticked boxes does not matter,
    // since the test only asks whether it contains a number.
    QTest::newRow("one value missing: the others, after it too, are still read")
        << QStringList{"bak", "tmp", "old", "~~*", "_mp", "??~", "---"} << QList<int>{1, 3, 2, 4, 6, 7, 8}
        << QString::fromUtf8("значения «chk»: этот тип файлов не отмечен.");
    QTest::newRow("only tmp, as a hand-edited file may hold: tmp ticked, the seven others named")
        << QStringList{"tmp"} << QList<int>{3}
        << QString::fromUtf8("значений «bak», «old», «~~*», «_mp», «chk», «??~», «---»: эти типы файлов не отмечены.");
    QTest::newRow("an empty key: nothing ticked, all eight named in screen order")
        << QStringList{} << QList<int>{}
        << QString::fromUtf8("значений «bak», «tmp», «old», «~~*», «_mp», «chk», «??~», «---»: эти типы файлов не отмечены.");
    QStringList all;
    // The length is passed because a string_view does not promise a terminating NUL.
    for (std::string_view name : kScreenOrder) all << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    QTest::newRow("nothing missing: nothing said") << all << QList<int>{1, 2, 3, 4, 5, 6, 7, 8} << QString();
}

void MaskSettingsTest::missingValuesCountAsUnticked() {
    QFETCH(QStringList, stored);
    QFETCH(QList<int>, ticked);
    QFETCH(QString, said);
    std::string values;
    for (const QString& name : stored) values += DwordLine(name.toStdString(), 1);
    tree_->touch("prefix/system.reg", WineSettingsHive(values));
    const std::string before = ReadFile(hiveFile());
    WindowState w;
    EnsureDefaultSettings();   // a present key is never completed
    // Missing values come back as a message and do not stop the reading, whereas a value of the
    // wrong kind throws, as textValue() checks.
    const std::string message = LoadMaskSettings(w);
    for (int box = 1; box <= 8; ++box) QCOMPARE(w.Ticked(box), ticked.contains(box));
    if (said.isEmpty())
        QVERIFY(message.empty());
    else
        QCOMPARE(QString::fromStdString(message),
                 QString::fromUtf8("В файле настроек «") + QString::fromStdString(hiveFile()) + QString::fromUtf8("» нет ") + said);
    // Reading writes nothing; a later tick of a missing one stores it.
    QCOMPARE(ReadFile(hiveFile()), before);
    // Runs only for the rows where "chk" (box 5) was missing or unread. In the row with all eight
    // values the box is already ticked, so there would be no change to store.
    if (!ticked.contains(5)) {
        w.SetTicked(5, true);
        QCOMPARE(StoredDword(ReadFile(hiveFile()), "chk"), qint64(1));
    }
}

void MaskSettingsTest::textValue_data() {
    QTest::addColumn<QByteArray>("tmpLine");
    QTest::addColumn<QString>("message");
    // As UTF-16 with its terminator "1" takes 4 bytes, exactly the size of a dword, while "abcd"
    // takes 10. The first is expected to fail on its type, the second already on fetching its
    // data.
    QTest::newRow("short text: type") << QByteArray("\"tmp\"=\"1\"\n") << "Invalid data type for 'tmp'";
    QTest::newRow("long text: data") << QByteArray("\"tmp\"=\"abcd\"\n") << "Failed to get data for 'tmp'";
}

void MaskSettingsTest::textValue() {
    QFETCH(QByteArray, tmpLine);
    QFETCH(QString, message);
    std::string values;
    // Every other value is 1, so a box found unticked afterwards was not reached; its stored value
    // cannot be the reason.
    for (std::string_view name : kScreenOrder) values += name == "tmp" ? tmpLine.toStdString() : DwordLine(name, 1);
    tree_->touch("prefix/system.reg", WineSettingsHive(values));
    WindowState w;
    try {
        LoadMaskSettings(w);
        QFAIL("no exception");
    } catch (const ERegistryException& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    // "bak" comes before "tmp" in screen order and was applied before the exception. Boxes 2 and 4
    // to 8 come after it and stay unticked despite their stored 1: what was loaded is kept, and
    // the rest is not attempted.
    QVERIFY(w.Ticked(1));
    for (int box = 2; box <= 8; ++box) QVERIFY(!w.Ticked(box));
}

void MaskSettingsTest::boxChangesAreStored() {
    // Without the key, a change makes it with that one value.
    WindowState w;
    w.SetTicked(8, true);
    std::string text = ReadFile(hiveFile());
    QCOMPARE(StoredDword(text, "---"), qint64(1));
    // Storing one box does not fill in the other seven values. A later load of such a key counts
    // them as unticked.
    QCOMPARE(ParseHive(text, nullptr)->FindKey(SettingsKey)->values.size(), std::size_t(1));

    // With the key now present, one change adds a value and the other overwrites one. Unticking
    // stores 0 and does not remove the value, which the check on "---" below relies on.
    w.SetTicked(3, true);
    w.SetTicked(8, false);
    text = ReadFile(hiveFile());
    QCOMPARE(StoredDword(text, "tmp"), qint64(1));
    QCOMPARE(StoredDword(text, "---"), qint64(0));
}

void MaskSettingsTest::limitedUserSeesButCannotStore() {
    if (!kelvane::test::isRoot()) QSKIP("needs root to own the hive and drop to another user");
    std::string values;
    for (std::string_view name : kScreenOrder) values += DwordLine(name, name == "~~*" || name == "bak");
    // Owned by root with mode 0644, the hive can be read by the other user but not written.
    tree_->touch("prefix/system.reg", WineSettingsHive(values), 0644);
    const auto before = tree_->snapshot();
    // The checks run in a child process, so they report through its exit code: 11 to 18 name the
    // box that loaded wrongly, 20 means a box did not keep its new state.
    const int rc = kelvane::test::runUnprivileged([] {
        WindowState w;
        EnsureDefaultSettings();
        LoadMaskSettings(w);
        for (int box = 1; box <= 8; ++box)
            if (w.Ticked(box) != (box == 1 || box == 4)) return 10 + box;
        // Neither change can be stored, yet neither throws, and the boxes follow the user. This
        // differs from failedWriteAfterOpen(), where the file could be opened for writing and the
        // save then failed with an exception.
        w.SetTicked(2, true);
        w.SetTicked(1, false);
        if (!w.Ticked(2) || w.Ticked(1)) return 20;
        return 0;
    });
    QCOMPARE(rc, 0);
    QVERIFY(tree_->snapshot() == before);
}

void MaskSettingsTest::limitedUserWithoutKeyGetsNothing() {
    if (!kelvane::test::isRoot()) QSKIP("needs root to own the prefix and drop to another user");
    // The other user may enter the prefix but not create a file in it, so the defaults cannot be
    // made. Both the start and the load must get through that without throwing.
    tree_->chmod("prefix", 0755);
    const int rc = kelvane::test::runUnprivileged([] {
        WindowState w;
        EnsureDefaultSettings();
        LoadMaskSettings(w);
        for (int box = 1; box <= 8; ++box)
            if (w.Ticked(box)) return 10 + box;
        return 0;
    });
    QCOMPARE(rc, 0);
    QVERIFY(!tree_->exists("prefix/system.reg"));
}

void MaskSettingsTest::failedWriteAfterOpen_data() {
    QTest::addColumn<bool>("atStart");
    QTest::newRow("defaults at start: stop at the first value") << true;
    QTest::newRow("a box change: the box keeps its state") << false;
}

void MaskSettingsTest::failedWriteAfterOpen() {
    QFETCH(bool, atStart);
    // The child makes its own prefix in a folder open to all, and shuts that prefix just before
    // a chosen save renames its new file into place.
    tree_->mkdir("world", 0777);
    const std::string prefix = tree_->path("world/prefix");
    const int rc = kelvane::test::runUnprivileged([&]() -> int {
        // Points the settings at the child's own prefix before anything touches them. The child
        // owns that folder and can therefore change its permissions.
        kelvane::test::usePrefix(prefix);
        const QString folder = QString::fromStdString(prefix);
        int saves = 0;
        // At start, save 1 creates the key and save 2 would store "bak", the first value in screen
        // order, so the second must fail. For a tick the key already exists and the tick itself is
        // save 1.
        const int failAt = atStart ? 2 : 1;   // at start the first save makes the key
        // Must run before the hook is set, or its saves would be counted and the folder would be
        // shut during the defaults instead of during the tick.
        if (!atStart) EnsureDefaultSettings();
        testing::SetBeforeRenameHook([&] {
            // Renaming a file into place needs write permission on the folder, not on the file, so
            // removing it makes just this step fail. Root would pass regardless, which is why the
            // test runs unprivileged.
            if (++saves == failAt) QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        });
        WindowState w;
        std::string message;
        try {
            if (atStart)
                EnsureDefaultSettings();
            else
                w.SetTicked(3, true);
        } catch (const ERegistryException& e) {
            message = e.what();
        }
        // The hook refers to local variables of this function and must be gone before they are.
        testing::SetBeforeRenameHook(nullptr);
        // Gives the owner write access again, without which the files in the folder could not be
        // removed.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The message stays empty when nothing was thrown, so a save that wrongly succeeded also
        // ends here with 10.
        if (message != (atStart ? "Failed to set data for 'bak'" : "Failed to set data for 'tmp'")) return 10;
        const std::string text = ReadFile(prefix + "/system.reg");
        if (atStart) {
            // The key was made; no value followed the failing one.
            const auto hive = ParseHive(text, nullptr);
            if (!hive || !hive->FindKey(SettingsKey) || !hive->FindKey(SettingsKey)->values.empty()) return 11;
        } else {
            if (!w.Ticked(3)) return 12;
            // The 0 is the default stored before the hook was set. The box is ticked while the
            // file keeps its old value: the failed save leaves the two apart.
            if (StoredDword(text, "tmp") != 0) return 13;
        }
        return 0;
    });
    QCOMPARE(rc, 0);
}

// Another program holds the settings file's lock (another open file here): a tick waits for it on
// a helper thread, not for good. Held on, the tick fails as a write that cannot be stored and the
// file stays as it was; let go while the tick waits, the tick is stored.
void MaskSettingsTest::lockHeldElsewhere() {
    // The defaults go in before the lock is taken, since they are saved to the same file and would
    // otherwise be held up by it.
    EnsureDefaultSettings();
    const std::string before = ReadFile(hiveFile());
    // A flock lock belongs to the open file, not to the process. This separate open therefore
    // blocks the store's own one although both are in the same program.
    const int holder = ::open((hiveFile() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX), 0);
    QVERIFY_THROWS_EXCEPTION(ERegistryException, StoreMaskSetting(MaskEntryOf(3), true));
    QCOMPARE(ReadFile(hiveFile()), before);

    // The inode of the lock file, not of the hive, is what /proc/locks shows for this lock.
    struct stat st {};
    QCOMPARE(::fstat(holder, &st), 0);
    // A plain bool is enough: the thread writes it, and this thread reads it only after join().
    bool stored = false;
    // The exception is caught inside the thread because one that escaped a std::thread would end
    // the whole program.
    std::thread tick([&stored] {
        try {
            StoreMaskSetting(MaskEntryOf(3), true);
            stored = true;
        } catch (const ERegistryException&) {
        }
    });
    // The lock is let go only once the tick is seen waiting. Released earlier, it might be free by
    // the time the tick asks, and the wait would go untested. Closing the holder's only descriptor
    // releases it.
    QTRY_VERIFY(SomeoneWaitsForLock(st.st_ino));
    ::close(holder);
    tick.join();
    QVERIFY(stored);
    QCOMPARE(StoredDword(ReadFile(hiveFile()), "tmp"), qint64(1));
}

using Cause = HiveProblem::Cause;
// Declared ahead of the table below, which uses both enums as column types.
Q_DECLARE_METATYPE(HiveProblem::Cause)
Q_DECLARE_METATYPE(HiveFault)

// The words for each reason a file or a line cannot be read, as the window shows them.
void MaskSettingsTest::problemReasonsInRussian_data() {
    QTest::addColumn<Cause>("cause");
    QTest::addColumn<HiveFault>("fault");
    QTest::addColumn<QString>("words");
    // For these causes the fault is only a filler. NotAHive has words of its own, so a text that
    // looked at the fault before the cause would fail the comparison.
    const auto file = [](const char* tag, Cause cause, const char* words) {
        QTest::newRow(tag) << cause << HiveFault::NotAHive << QString::fromUtf8(words);
    };
    // With Cause::Text the words depend on the fault alone, one row for each.
    const auto text = [](const char* tag, HiveFault fault, const char* words) {
        QTest::newRow(tag) << Cause::Text << fault << QString::fromUtf8(words);
    };
    file("a folder in the file's place", Cause::Folder, "на его месте папка");
    file("not a regular file", Cause::NotRegularFile, "это не обычный файл");
    file("a read error", Cause::ReadError, "ошибка чтения");
    text("too large", HiveFault::TooLarge, "файл больше 64 МБ");
    text("not a hive", HiveFault::NotAHive, "первая строка не «WINE REGISTRY Version 2»");
    text("a NUL byte", HiveFault::NulByte, "нулевой байт в строке");
    text("a value outside a key", HiveFault::ValueOutsideKey, "значение вне раздела");
    text("unexpected text", HiveFault::UnexpectedText, "непонятный текст");
    text("a bad key name", HiveFault::BadKeyName, "неверное имя раздела");
    text("text after the key name", HiveFault::TextAfterKeyName, "лишний текст после имени раздела");
    text("a bad escape", HiveFault::BadEscape, "\\x без шестнадцатеричных цифр");
    text("unterminated", HiveFault::Unterminated, "нет закрывающей кавычки или скобки");
    text("no equals sign", HiveFault::EqualsExpected, "нет знака «=»");
    text("an unknown value form", HiveFault::UnknownValueForm, "неизвестный вид значения");
    text("a bad value type", HiveFault::BadValueType, "неверный номер типа");
    text("no opening quote", HiveFault::QuoteExpected, "нет открывающей кавычки");
    text("text after the value", HiveFault::TextAfterValue, "лишний текст после значения");
    text("a bad dword", HiveFault::BadDword, "неверное число dword");
    text("bad hex data", HiveFault::BadHex, "неверные шестнадцатеричные данные");
    text("hex data cut short", HiveFault::HexCutShort, "шестнадцатеричные данные оборваны");
}

void MaskSettingsTest::problemReasonsInRussian() {
    QFETCH(Cause, cause);
    QFETCH(HiveFault, fault);
    QFETCH(QString, words);
    // The fields not set here keep their defaults, and the sentence expected is the one for the
    // machine's file that could not be read at all.
    HiveProblem p;
    p.file = "/p/system.reg";
    p.cause = cause;
    p.fault = fault;
    QCOMPARE(QString::fromStdString(SettingsProblemText(p)),
             QString::fromUtf8("Файл настроек «/p/system.reg» не читается (") + words +
                 QString::fromUtf8("). Флажки масок не загружены, и выбор масок не будет сохраняться, пока файл не исправлен."));
}

// The sentence around the reason: whose file, a line or the whole file, read in part or not.
void MaskSettingsTest::problemSentences_data() {
    QTest::addColumn<bool>("userHive");
    QTest::addColumn<int>("line");
    QTest::addColumn<bool>("partlyRead");
    QTest::addColumn<int>("badLines");
    QTest::addColumn<QString>("text");
    QTest::newRow("the machine's file, unreadable")
        << false << 0 << false << 1
        << QString::fromUtf8("Файл настроек «/p/f.reg» не читается (неверное число dword). Флажки масок не загружены, и "
                             "выбор масок не будет сохраняться, пока файл не исправлен.");
    QTest::newRow("the user's file, unreadable")
        << true << 0 << false << 1
        << QString::fromUtf8("Файл настроек «/p/f.reg» не читается (неверное число dword). Кнопка «Документы» ничего не "
                             "будет удалять, пока файл не исправлен.");
    QTest::newRow("the machine's file, one bad line")
        << false << 5 << true << 1
        << QString::fromUtf8("Файл настроек «/p/f.reg» повреждён (строка 5: неверное число dword). Остальные строки "
                             "прочитаны, но выбор масок не будет сохраняться, пока файл не исправлен.");
    // The first bad line is named by its number and the others are only counted, so 3 bad lines
    // give "12" and a remaining 2. With a single bad line that part of the sentence is left out.
    QTest::newRow("the user's file, three bad lines")
        << true << 12 << true << 3
        << QString::fromUtf8("Файл настроек «/p/f.reg» повреждён (строка 12: неверное число dword, и ещё строк с "
                             "ошибками: 2). Остальные строки прочитаны, но ничего не будет в него записываться, пока "
                             "файл не исправлен.");
}

void MaskSettingsTest::problemSentences() {
    QFETCH(bool, userHive);
    QFETCH(int, line);
    QFETCH(bool, partlyRead);
    QFETCH(int, badLines);
    QFETCH(QString, text);
    HiveProblem p;
    p.file = "/p/f.reg";
    p.userHive = userHive;
    p.line = static_cast<std::size_t>(line);
    p.partlyRead = partlyRead;
    p.badLines = static_cast<std::size_t>(badLines);
    // One fault serves every row, so the rows differ only in the sentence built around the same
    // reason.
    p.fault = HiveFault::BadDword;
    QCOMPARE(QString::fromStdString(SettingsProblemText(p)), text);
}

void MaskSettingsTest::problemsOfRealFilesSaidOnce() {
    // Problems pile up until they are taken, so the list is emptied before this test makes its
    // own.
    TakeSettingsProblems();   // what earlier tests left
    // The value has ten digits where a dword holds at most eight. The line is bad, but the rest of
    // the hive can still be read.
    tree_->touch("prefix/system.reg", kelvane::test::SettingsHive(MaskDwordLines({"bak"}) + "\"zz\"=dword:0123456789\n"));
    tree_->mkdir("prefix/user.reg");
    // No load is called first, so the call has to look at the files itself. It reports both, the
    // machine's file before the user's, one sentence to a line.
    const std::string text = TakeSettingsProblems();
    QCOMPARE(QString::fromStdString(text),
             QString::fromUtf8("Файл настроек «") + QString::fromStdString(hiveFile()) +
                 QString::fromUtf8("» повреждён (строка 12: неверное число dword). Остальные строки прочитаны, но выбор "
                                   "масок не будет сохраняться, пока файл не исправлен.\nФайл настроек «") +
                 QString::fromStdString(tree_->path("prefix/user.reg")) +
                 QString::fromUtf8("» не читается (на его месте папка). Кнопка «Документы» ничего не будет удалять, пока "
                                   "файл не исправлен."));
    // The files are still broken, yet a second call says nothing: a problem already taken is not
    // repeated.
    QCOMPARE(TakeSettingsProblems(), std::string());
}

// Creates a QCoreApplication without any GUI, so the tests need no display.
QTEST_GUILESS_MAIN(MaskSettingsTest)
#include "mask_commands_test.moc"
