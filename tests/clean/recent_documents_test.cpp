// The Documents command over a real Recent folder, a real user.reg and a real recently-used.xbel
// under a temporary data folder, and KDE's activity manager played by a stand-in on a private
// session bus (support/activity_bus.h); a Recent folder that is a link is never followed, and a
// prefix the user may not write still lets the user clear their own folder.
//
// The user hive always answers the Recent value (with the data folder's RecentDocuments) unless
// user.reg holds its own, so "no folder to clear" is pinned by an empty value of its own and by a
// user.reg that cannot be read.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clean/recent_documents.h"
#include "platform/plumbing.h"
#include "platform/recent_files.h"
#include "platform/registry.h"
#include "base/win_types.h"
#include "settings/nt_registry.h"
#include "support/activity_bus.h"
#include "support/fixture_trees.h"
#include "support/hives.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using kelvane::test::ActivityBus;
using kelvane::test::kForgetRecentCall;
using kelvane::test::TempTree;

namespace {

// The path is relative to the temporary tree. Since init() points XDG_DATA_HOME at the tree's
// "data", this is the folder a clearing takes when user.reg names no Recent value of its own.
constexpr const char* kRecent = "data/RecentDocuments";

// The argument is one value line in user.reg syntax without its line end, which is added here.
// Quotes and backslashes must already be escaped as the registry file wants them.
std::string UserHive(const std::string& recentLine) { return kelvane::test::ShellFoldersHive(recentLine + "\n"); }

// The list holds one bookmark, so its text differs from platform::kEmptyXbel and a test can tell
// an untouched list from an emptied one.
constexpr const char* kSomeXbel =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\" "
    "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n"
    "  <bookmark href=\"file:///home/u/secret.odt\" added=\"2024-01-01T00:00:00Z\"/>\n</xbel>\n";

// Hidden brings in names such as .directory, and System brings in the FIFO, which Qt would
// otherwise leave out. The result is sorted by name, so it compares directly with a literal list.
// A folder that does not exist also gives an empty list, so emptiness alone does not prove that
// the folder is still there.
QStringList EntriesOf(const std::string& folder) {
    return QDir(QString::fromStdString(folder))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

using Cleared = RecentDocumentsCleared;

// The three overloads have no default label, so a compiler that warns of unhandled enumerators
// points here when one is added. A value outside the enumeration falls through to "?".
const char* NameOf(Cleared::Folder f) {
    switch (f) {
    case Cleared::Folder::NotNamed: return "not named";
    case Cleared::Folder::Listed: return "listed";
    case Cleared::Folder::Absent: return "absent";
    case Cleared::Folder::Link: return "link";
    case Cleared::Folder::NotAFolder: return "not a folder";
    case Cleared::Folder::Unreadable: return "unreadable";
    }
    return "?";
}

const char* NameOf(Cleared::List l) {
    switch (l) {
    case Cleared::List::Emptied: return "emptied";
    case Cleared::List::Absent: return "absent";
    case Cleared::List::Link: return "link";
    case Cleared::List::NotAFile: return "not a file";
    case Cleared::List::NotWritten: return "not written";
    }
    return "?";
}

const char* NameOf(Cleared::Activity a) {
    switch (a) {
    case Cleared::Activity::NotAsked: return "not asked";
    case Cleared::Activity::NoBus: return "no bus";
    case Cleared::Activity::NotRunning: return "not running";
    case Cleared::Activity::Forgot: return "forgot";
    case Cleared::Activity::NoAnswer: return "no answer";
    case Cleared::Activity::Refused: return "refused";
    }
    return "?";
}

// Every fact of a clearing but the folder's name, in one line that a failed comparison shows whole.
std::string Facts(const Cleared& c) {
    // For a listed folder with 2 documents removed, the other counts and the error 0, the list
    // emptied and no bus, this gives "folder listed: removed 2, in use 0, read-only 0, not removed
    // 0; list emptied (error 0); activity manager no bus".
    return std::string("folder ") + NameOf(c.folderState) + ": removed " + std::to_string(c.removed) + ", in use " +
           std::to_string(c.inUse) + ", read-only " + std::to_string(c.readOnly) + ", not removed " +
           std::to_string(c.notRemoved) + "; list " + NameOf(c.list) + " (error " + std::to_string(c.listError) +
           "); activity manager " + NameOf(c.activity);
}

}  // namespace

// Qt Test runs init() before and cleanup() after each test function, and again for each row of its
// _data function. Every row therefore starts from a new tree, and a test may damage its tree
// freely.
class RecentDocumentsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { tree_.reset(); }
    void clearsLinksAndLeavesTheRest_data();
    void clearsLinksAndLeavesTheRest();
    void secondRunFindsNothing();
    void nothingToClear_data();
    void nothingToClear();
    void nonTextValueThrows_data();
    void nonTextValueThrows();
    void valueTakenAsItStands_data();
    void valueTakenAsItStands();
    void xbelEmptiedAndStillValid();
    void xbelMissingStaysMissing();
    void fileHeldOpenStays();
    void activityManager_data();
    void activityManager();
    void linkInPlaceOfTheFolderIsNotFollowed();
    void dataHomeReachedThroughALinkIsCleared();
    void clearsInARootOwnedPrefix_data();
    void clearsInARootOwnedPrefix();
    void saysWhatBecameOfEach_data();
    void saysWhatBecameOfEach();
    void rootKeepsTheUsersList_data();
    void rootKeepsTheUsersList();
    void listLockTakersTakeTurns();

private:
    void fillRecent();
    // It is held by pointer because init() builds a new tree for each row and cleanup() destroys
    // it. Outside that span it is null.
    std::unique_ptr<kelvane::test::PrefixTree> tree_;
};

void RecentDocumentsTest::init() {
    tree_ = std::make_unique<kelvane::test::PrefixTree>();
    // The environment has to be set before a test calls ClearRecentDocuments(), or the clearing
    // would work on the data folder of whoever runs the tests.
    kelvane::test::setEnv("XDG_DATA_HOME", tree_->path("data").c_str());
    kelvane::test::useDrives("C=" + tree_->root());
    // Nothing makes this socket, so by default a clearing finds no session bus and the activity
    // manager of the running desktop is left alone. The activityManager test replaces the address
    // when it needs a bus.
    kelvane::test::setEnv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + tree_->path("no-bus")).c_str());
    // The folder starts out empty. Tests that want it missing, or something else in its place,
    // have to remove it first.
    tree_->mkdir(kRecent);
}

// 30 links to documents, a hidden folder-settings file, a name without extension, a symbolic
// link, a sub-folder with contents, a read-only link and a FIFO.
void RecentDocumentsTest::fillRecent() {
    const std::string r = std::string(kRecent) + "/";
    // These plain files are what a clearing is expected to remove. Most of the entries made
    // further down are there to be left alone.
    for (int i = 0; i < 30; ++i)
        tree_->touch(r + "doc" + std::to_string(i) + ".desktop", "[Desktop Entry]\nType=Link\nURL=file:///d\n");
    tree_->touch(r + ".directory", "[Desktop Entry]\nIcon=folder\n");
    tree_->touch(r + "noext", "x");
    // The link's target lies outside the Recent folder, so a clearing that followed the link would
    // show up as a lost or changed target.
    tree_->touch("keep/target.txt", "target");
    tree_->symlink(tree_->path("keep/target.txt"), r + "link.desktop");
    tree_->touch(r + "sub/inner.desktop", "x");
    tree_->touch(r + "readonly.desktop", "x", 0444);
    tree_->mkfifo(r + "pipe");
}

void RecentDocumentsTest::clearsLinksAndLeavesTheRest_data() {
    QTest::addColumn<bool>("onDrive");
    QTest::newRow("folder on a drive") << true;
    QTest::newRow("folder on no drive (\\\\?\\unix form)") << false;
}

void RecentDocumentsTest::clearsLinksAndLeavesTheRest() {
    QFETCH(bool, onDrive);
    if (!onDrive) {
        tree_->mkdir("drive");
        kelvane::test::useDrives("C=" + tree_->path("drive"));
    }
    fillRecent();
    ClearRecentDocuments();
    // The 30 documents and "noext" are gone, so the extension does not decide what is removed. The
    // hidden file, the link, the FIFO, the read-only file and the sub-folder stay.
    QCOMPARE(EntriesOf(tree_->path(kRecent)),
             QStringList({".directory", "link.desktop", "pipe", "readonly.desktop", "sub"}));
    QCOMPARE(EntriesOf(tree_->path(std::string(kRecent) + "/sub")), QStringList{"inner.desktop"});
    QCOMPARE(tree_->read("keep/target.txt"), std::string("target"));
    // The mask keeps Qt's owner, group and other digits and drops the 0x0700 digit, which
    // describes the current user and so differs between root and others. Mode 0444 gives 0x4044,
    // which shows that the read-only file was not made writable on the way.
    QCOMPARE(QFileInfo(QString::fromStdString(tree_->path(std::string(kRecent) + "/readonly.desktop"))).permissions() &
                 0x7077,
             QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
}

void RecentDocumentsTest::secondRunFindsNothing() {
    fillRecent();
    tree_->touch("data/recently-used.xbel", kSomeXbel);
    ClearRecentDocuments();
    // The snapshot is taken after the first clearing, so it holds the entries that stay and the
    // emptied list. The second clearing must neither remove more nor leave a new file behind.
    const auto after = tree_->snapshot();
    ClearRecentDocuments();
    QVERIFY(tree_->snapshot() == after);
}

void RecentDocumentsTest::nothingToClear_data() {
    QTest::addColumn<QByteArray>("userHive");
    QTest::newRow("an empty Recent value of its own") << QByteArray::fromStdString(UserHive("\"Recent\"=\"\""));
    // The data starts with a zero byte. Text ends at its first NUL, so the value is empty whatever
    // bytes follow it.
    QTest::newRow("Recent value ending at once in NUL")
        << QByteArray::fromStdString(UserHive("\"Recent\"=hex(1):00,43,3a,5c,64,61,74,61"));
    QTest::newRow("user.reg that cannot be read: the key does not open") << QByteArray("not a registry\n");
}

void RecentDocumentsTest::nothingToClear() {
    QFETCH(QByteArray, userHive);
    fillRecent();
    tree_->touch("data/recently-used.xbel", kSomeXbel);
    tree_->touch("prefix/user.reg", userHive.toStdString());
    // The snapshot is taken once user.reg is in place, so it covers the hive, the filled folder
    // and the list together.
    const auto before = tree_->snapshot();
    ClearRecentDocuments();
    // With no folder to clear the whole command does nothing: the recently-used list keeps its
    // bookmark although it could have been emptied.
    QVERIFY(tree_->snapshot() == before);
}

// The rows give Recent a registry type that is not text. Unlike an empty value, which quietly
// means that there is no folder, these must raise an error.
void RecentDocumentsTest::nonTextValueThrows_data() {
    QTest::addColumn<QByteArray>("recentLine");
    QTest::newRow("dword") << QByteArray("\"Recent\"=dword:00000001");
    QTest::newRow("binary") << QByteArray("\"Recent\"=hex:43,3a,5c,00");
    QTest::newRow("multi-string") << QByteArray("\"Recent\"=hex(7):43,00,00");
}

void RecentDocumentsTest::nonTextValueThrows() {
    QFETCH(QByteArray, recentLine);
    fillRecent();
    tree_->touch("data/recently-used.xbel", kSomeXbel);
    tree_->touch("prefix/user.reg", UserHive(recentLine.toStdString()));
    const auto before = tree_->snapshot();
    try {
        ClearRecentDocuments();
        // Reaching this line means that the wrong type was accepted. An exception of a type other
        // than ERegistryException is not caught here and fails the test as well.
        QFAIL("no exception");
    } catch (const ERegistryException& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QString("Invalid data type for 'Recent'"));
    }
    // The type is checked before any file is touched, so after the exception the documents and the
    // list are as they were.
    QVERIFY(tree_->snapshot() == before);
}

void RecentDocumentsTest::valueTakenAsItStands_data() {
    QTest::addColumn<QByteArray>("recentLine");
    QTest::addColumn<QString>("folder");
    // "C:\other" NUL "C:\data" NUL
    QTest::newRow("text ends at its first NUL")
        << QByteArray("\"Recent\"=hex(1):43,3a,5c,6f,74,68,65,72,00,43,3a,5c,64,61,74,61,00") << "other";
    // After C++ escaping the hive holds "C:\\%HOME%", which the registry format reads as
    // C:\%HOME%. The test makes a folder with literally that name, and only an unexpanded value
    // leads to it.
    QTest::newRow("expandable text is not expanded") << QByteArray("\"Recent\"=str(2):\"C:\\\\%HOME%\"") << "%HOME%";
    QTest::newRow("a trailing backslash is kept") << QByteArray("\"Recent\"=\"C:\\\\other\\\\\"") << "other";
}

void RecentDocumentsTest::valueTakenAsItStands() {
    QFETCH(QByteArray, recentLine);
    QFETCH(QString, folder);
    // init() maps C: to the root of the tree, so the folder C:\other of a row is "other" in the
    // tree.
    const std::string f = folder.toStdString();
    tree_->touch(f + "/a.desktop", "x");
    tree_->touch(f + "/b", "x");
    tree_->touch(std::string(kRecent) + "/stays.desktop", "x");
    tree_->touch("prefix/user.reg", UserHive(recentLine.toStdString()));
    ClearRecentDocuments();
    QCOMPARE(EntriesOf(tree_->path(f)), QStringList());
    // The document in the default folder stays, which shows that a Recent value in user.reg
    // replaces the default folder and is not cleared in addition to it.
    QCOMPARE(EntriesOf(tree_->path(kRecent)), QStringList{"stays.desktop"});
}

void RecentDocumentsTest::xbelEmptiedAndStillValid() {
    tree_->touch("data/recently-used.xbel", kSomeXbel, 0644);
    ClearRecentDocuments();
    const std::string text = tree_->read("data/recently-used.xbel");
    QCOMPARE(text, std::string(platform::kEmptyXbel));
    QXmlStreamReader xml(QByteArray::fromStdString(text));
    // The loop counts start tags and keeps the name of the first. One element named "xbel" means a
    // root with no bookmark left in it.
    int elements = 0;
    QString root;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            if (elements++ == 0) root = xml.name().toString();
        }
    }
    // atEnd() is also true once the reader has met an error, so the loop ends on broken XML too.
    // Without this check a truncated list could pass.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(root, QString("xbel"));
    QCOMPARE(elements, 1);
    // The new list keeps the old one's mode; the lock file made for the write goes with it.
    QCOMPARE(QFileInfo(QString::fromStdString(tree_->path("data/recently-used.xbel"))).permissions() & 0x7077,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QVERIFY(!tree_->exists("data/recently-used.xbel.new"));
    QVERIFY(!tree_->exists("data/recently-used.xbel.lock"));
}

// A clearing empties a list that exists but does not create one. It must not leave a lock file or
// a half-made new list behind either.
void RecentDocumentsTest::xbelMissingStaysMissing() {
    fillRecent();
    ClearRecentDocuments();
    QVERIFY(!tree_->exists("data/recently-used.xbel"));
    QVERIFY(!tree_->exists("data/recently-used.xbel.lock"));
    QVERIFY(!tree_->exists("data/recently-used.xbel.new"));
}

void RecentDocumentsTest::fileHeldOpenStays() {
    fillRecent();
    // The file is held by the test's own process, so the check for documents in use has to count
    // the handles of the process that clears.
    QFile held(QString::fromStdString(tree_->path(std::string(kRecent) + "/doc7.desktop")));
    QVERIFY(held.open(QIODevice::ReadOnly));
    ClearRecentDocuments();
    QVERIFY(tree_->exists(std::string(kRecent) + "/doc7.desktop"));
    // A neighbour of the held document is gone, so one document in use is skipped without ending
    // the clearing.
    QVERIFY(!tree_->exists(std::string(kRecent) + "/doc8.desktop"));
    held.close();
    // With the handle closed the same document goes at the next clearing, so being in use puts off
    // the removal and nothing more.
    ClearRecentDocuments();
    QVERIFY(!tree_->exists(std::string(kRecent) + "/doc7.desktop"));
}

void RecentDocumentsTest::activityManager_data() {
    QTest::addColumn<bool>("onBus");   // false: the session bus address names nothing
    QTest::addColumn<ActivityBus::Manager>("manager");
    QTest::addColumn<QByteArray>("userHive");   // empty: none of its own
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("activity");   // what the clearing says of it (Cleared::Activity)
    using M = ActivityBus::Manager;
    using A = Cleared::Activity;
    QTest::newRow("activity manager answers: asked once")
        << true << M::Answering << QByteArray() << QStringList{kForgetRecentCall} << int(A::Forgot);
    QTest::newRow("activity manager never answers: the command still ends")
        << true << M::Silent << QByteArray() << QStringList{kForgetRecentCall} << int(A::NoAnswer);
    QTest::newRow("no activity manager on the bus") << true << M::None << QByteArray() << QStringList() << int(A::NotRunning);
    QTest::newRow("no session bus") << false << M::None << QByteArray() << QStringList() << int(A::NoBus);
    // The manager is present and would answer, so the empty list of calls can only come from the
    // clearing ending before it asks.
    QTest::newRow("no folder to clear: the activity manager is not asked")
        << true << M::Answering << QByteArray::fromStdString(UserHive("\"Recent\"=\"\"")) << QStringList()
        << int(A::NotAsked);
}

void RecentDocumentsTest::activityManager() {
    QFETCH(bool, onBus);
    QFETCH(ActivityBus::Manager, manager);
    QFETCH(QByteArray, userHive);
    QFETCH(QStringList, calls);
    QFETCH(int, activity);
    // Only the rows that need a bus are skipped. The row without one runs everywhere, on the dead
    // address set by init().
    if (onBus && !ActivityBus::available()) QSKIP("dbus-daemon is not installed (scripts/deps.sh installs it)");
    std::unique_ptr<ActivityBus> bus;
    if (onBus) {
        bus = std::make_unique<ActivityBus>(manager);
        QVERIFY2(bus->failure().isEmpty(), qPrintable(bus->failure()));
        // This must come before the clearing, as it replaces the address that init() set.
        bus->useAsSessionBus();
    }
    fillRecent();
    tree_->touch("data/recently-used.xbel", kSomeXbel);
    if (!userHive.isEmpty()) tree_->touch("prefix/user.reg", userHive.toStdString());
    const auto before = tree_->snapshot();
    const Cleared done = ClearRecentDocuments();
    QCOMPARE(int(done.activity), activity);
    // What the activity manager does has no effect on the files: in each row with a folder to
    // clear, the documents go and the list is emptied, even when no answer comes.
    if (userHive.isEmpty()) {
        QCOMPARE(EntriesOf(tree_->path(kRecent)),
                 QStringList({".directory", "link.desktop", "pipe", "readonly.desktop", "sub"}));
        QCOMPARE(tree_->read("data/recently-used.xbel"), std::string(platform::kEmptyXbel));
    } else {
        QVERIFY(tree_->snapshot() == before);
    }
    if (bus) QCOMPARE(bus->calls(), calls);
}

void RecentDocumentsTest::linkInPlaceOfTheFolderIsNotFollowed() {
    tree_->touch("Documents/letter.odt", "dear");
    tree_->touch("Documents/plan.txt", "plan");
    // The folder has to go before a link can take its name. The check stops the test here if it
    // could not be removed.
    QVERIFY(QDir(QString::fromStdString(tree_->path(kRecent))).removeRecursively());
    tree_->symlink(tree_->path("Documents"), kRecent);
    tree_->touch("data/recently-used.xbel", kSomeXbel);
    ClearRecentDocuments();
    QCOMPARE(EntriesOf(tree_->path("Documents")), QStringList({"letter.odt", "plan.txt"}));
    QCOMPARE(tree_->read("Documents/letter.odt"), std::string("dear"));
    // The link itself stays in place too, so the clearing neither follows nor deletes it.
    QVERIFY(tree_->exists(kRecent));
}

void RecentDocumentsTest::dataHomeReachedThroughALinkIsCleared() {
    // Here the link stands above the Recent folder, not in its place. Such a link is followed, as
    // a user may keep the data home elsewhere. The files are made through "data" and cleared
    // through "datalink".
    tree_->symlink(tree_->path("data"), "datalink");
    kelvane::test::setEnv("XDG_DATA_HOME", tree_->path("datalink").c_str());
    fillRecent();
    ClearRecentDocuments();
    QCOMPARE(EntriesOf(tree_->path(kRecent)),
             QStringList({".directory", "link.desktop", "pipe", "readonly.desktop", "sub"}));
}

void RecentDocumentsTest::clearsInARootOwnedPrefix_data() {
    QTest::addColumn<bool>("userHive");
    QTest::newRow("no user.reg") << false;
    QTest::newRow("a user.reg the user may only read") << true;
}

void RecentDocumentsTest::clearsInARootOwnedPrefix() {
    if (!kelvane::test::isRoot()) QSKIP("needs root to own the prefix and drop to another user");
    QFETCH(bool, userHive);
    // The read-only settings set-up: the prefix and its hives belong to root; the user's own
    // Recent folder belongs to the user.
    tree_->chmod("prefix", 0755);
    // The hive holds only an unrelated key, so Recent is not set in it and the default folder is
    // used, as in the row without user.reg.
    if (userHive) tree_->touch("prefix/user.reg", kelvane::test::HiveWithKey("Software\\Other", ""), 0644);
    tree_->touch(std::string(kRecent) + "/a.desktop", "x");
    tree_->touch(std::string(kRecent) + "/b.desktop", "x");
    // The user's own folder and documents (whether another user's document is in use could not
    // be told, so it would stay).
    for (const std::string& rel : {std::string(kRecent), std::string(kRecent) + "/a.desktop", std::string(kRecent) + "/b.desktop"})
        QVERIFY(::chown(tree_->path(rel).c_str(), 65534, 65534) == 0);
    // The lambda's return value comes back as rc, so a clearing that does not finish normally
    // shows up as something other than 0.
    const int rc = kelvane::test::runUnprivileged([] {
        ClearRecentDocuments();
        return 0;
    });
    QCOMPARE(rc, 0);
    QCOMPARE(EntriesOf(tree_->path(kRecent)), QStringList());
}

// "setup" picks the branches that saysWhatBecameOfEach() takes. The expected facts go through the
// same Facts() as the real ones, so a change of its wording cannot break the comparison. "allGone"
// is the expected answer of AllGone().
void RecentDocumentsTest::saysWhatBecameOfEach_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("facts");
    QTest::addColumn<bool>("allGone");
    using F = Cleared::Folder;
    using L = Cleared::List;
    const auto facts = [](const Cleared& c) { return QString::fromStdString(Facts(c)); };
    const Cleared::Activity noBus = Cleared::Activity::NoBus;
    QTest::newRow("two documents and a list: all gone")
        << "two" << facts({.folderState = F::Listed, .removed = 2, .list = L::Emptied, .activity = noBus}) << true;
    QTest::newRow("an empty folder and an empty list: all gone")
        << "empty" << facts({.folderState = F::Listed, .list = L::Emptied, .activity = noBus}) << true;
    QTest::newRow("no folder and no list: nothing to empty, all gone")
        << "nothing" << facts({.folderState = F::Absent, .list = L::Absent, .activity = noBus}) << true;
    // Two documents are made, "a" writable and "b" read-only, hence removed 1 and readOnly 1. One
    // document left is enough to make AllGone() false.
    QTest::newRow("a read-only document stays")
        << "read-only" << facts({.folderState = F::Listed, .removed = 1, .readOnly = 1, .list = L::Emptied, .activity = noBus})
        << false;
    QTest::newRow("a document held open stays")
        << "held" << facts({.folderState = F::Listed, .removed = 1, .inUse = 1, .list = L::Emptied, .activity = noBus})
        << false;
    // The list is still emptied when the folder is refused, as the two are handled separately. The
    // refused folder alone makes AllGone() false.
    QTest::newRow("a link in place of the folder: nothing through it")
        << "folder-link" << facts({.folderState = F::Link, .list = L::Emptied, .activity = noBus}) << false;
    QTest::newRow("a file in place of the folder")
        << "folder-file" << facts({.folderState = F::NotAFolder, .list = L::Emptied, .activity = noBus}) << false;
    QTest::newRow("the list is a link: not written through")
        << "list-link" << facts({.folderState = F::Listed, .removed = 2, .list = L::Link, .activity = noBus}) << false;
    QTest::newRow("a folder in place of the list")
        << "list-folder" << facts({.folderState = F::Listed, .removed = 2, .list = L::NotAFile, .activity = noBus})
        << false;
    // The lock guards only the list, so both documents still go. The list reports a sharing
    // violation and keeps its text.
    QTest::newRow("the list's lock held by another program")
        << "list-locked"
        << facts({.folderState = F::Listed, .removed = 2, .list = L::NotWritten, .listError = platform::ERROR_SHARING_VIOLATION,
                  .activity = noBus})
        << false;
    QTest::newRow("a user who may not write the folders: everything stays")
        << "unwritable"
        << facts({.folderState = F::Listed, .notRemoved = 2, .list = L::NotWritten, .listError = platform::ERROR_ACCESS_DENIED,
                  .activity = noBus})
        << false;
}

// What the clearing says it did is what it did; a list or a folder that is not there counts as
// empty, anything left does not.
void RecentDocumentsTest::saysWhatBecameOfEach() {
    QFETCH(QString, setup);
    QFETCH(QString, facts);
    QFETCH(bool, allGone);
    const std::string r = std::string(kRecent) + "/";
    const std::string list = "data/recently-used.xbel";
    // The setups that concern the list or single documents start with two documents. "b" is the
    // one made special, read-only here or held open further down, while "a" stays ordinary.
    if (setup != "nothing" && setup != "empty" && setup != "folder-link" && setup != "folder-file") {
        tree_->touch(r + "a.desktop", "a");
        tree_->touch(r + "b.desktop", "b", setup == "read-only" ? 0444 : 0644);
    }
    if (setup == "nothing") QVERIFY(QDir(QString::fromStdString(tree_->path(kRecent))).removeRecursively());
    if (setup == "folder-link" || setup == "folder-file") {
        QVERIFY(QDir(QString::fromStdString(tree_->path(kRecent))).removeRecursively());
        tree_->touch("Documents/letter.odt", "dear");
        if (setup == "folder-link") tree_->symlink(tree_->path("Documents"), kRecent);
        else tree_->touch(kRecent, "a file");
    }
    // This list is empty already, and the clearing must still report it as emptied and not as
    // absent.
    if (setup == "empty") tree_->touch(list, platform::kEmptyXbel);
    else if (setup == "list-link") {
        tree_->touch("keep/list.xbel", kSomeXbel);
        tree_->symlink(tree_->path("keep/list.xbel"), list);
    } else if (setup == "list-folder") {
        tree_->mkdir(list);
    } else if (setup != "nothing") {
        tree_->touch(list, kSomeXbel);
    }
    // Making the QFile opens nothing; only the "held" setup opens it. It lives to the end of the
    // function, so the document stays open throughout the clearing.
    QFile held(QString::fromStdString(tree_->path(r + "b.desktop")));
    if (setup == "held") QVERIFY(held.open(QIODevice::ReadOnly));
    // Another program holds the lock: a lock of another open file, which flock tells apart.
    const int lockFd = setup == "list-locked" ? ::open(tree_->path(list + ".lock").c_str(), O_RDWR | O_CREAT, 0600) : -1;
    // flock ties a lock to the open file, not to the process, so this descriptor shuts out the
    // clearing although both run in the same process.
    if (setup == "list-locked") QCOMPARE(::flock(lockFd, LOCK_EX), 0);

    // Root passes over folder modes, so this setup has to run the clearing as another user, and it
    // returns early with its own checks.
    if (setup == "unwritable") {
        // The folders are not the user's to write; the documents and the list are.
        for (const std::string& rel : {r + "a.desktop", r + "b.desktop", list})
            if (kelvane::test::isRoot()) QCOMPARE(::chown(tree_->path(rel).c_str(), 65534, 65534), 0);
        // Removing a file needs write permission on its folder, not on the file. With both folders
        // at 0555 neither document can go and no lock file or new list can be made, although the
        // user owns the files.
        tree_->chmod(kRecent, 0555);
        tree_->chmod("data", 0555);
        const std::string expected = facts.toStdString();
        // Only a number comes back, so the facts are compared inside the lambda: 0 means equal, 1
        // means different.
        const int rc = kelvane::test::runUnprivileged([&] { return Facts(ClearRecentDocuments()) == expected ? 0 : 1; });
        // The modes go back before the checks, because a failed QCOMPARE returns at once and would
        // leave the tree's cleanup with folders it may not write.
        tree_->chmod(kRecent, 0755);
        tree_->chmod("data", 0755);
        QCOMPARE(rc, 0);
        QCOMPARE(EntriesOf(tree_->path(kRecent)), QStringList({"a.desktop", "b.desktop"}));
        QCOMPARE(tree_->read(list), std::string(kSomeXbel));
        return;
    }
    const Cleared done = ClearRecentDocuments();
    // The lock is released only after the clearing, which therefore met it held from start to
    // finish.
    if (lockFd >= 0) ::close(lockFd);
    QCOMPARE(QString::fromStdString(Facts(done)), facts);
    QCOMPARE(done.AllGone(), allGone);
    // Facts() leaves out the folder's name, so it is compared here with the name that the platform
    // code gives.
    QCOMPARE(QString::fromStdString(done.folder), QString::fromStdString(platform::RecentDocumentsFolder()));
    // What it says stayed did stay.
    if (setup == "folder-link" || setup == "folder-file") QCOMPARE(tree_->read("Documents/letter.odt"), std::string("dear"));
    if (setup == "list-link") QCOMPARE(tree_->read("keep/list.xbel"), std::string(kSomeXbel));
    if (setup == "list-locked") QCOMPARE(tree_->read(list), std::string(kSomeXbel));
    if (setup == "held" || setup == "read-only") QCOMPARE(EntriesOf(tree_->path(kRecent)), QStringList{"b.desktop"});
}

// Each row sets the mode and group the list must still have afterwards, and says whether the user
// already had a lock file. Group 65534 matches the owner's number, and 100 is a different group,
// which must not be replaced.
void RecentDocumentsTest::rootKeepsTheUsersList_data() {
    QTest::addColumn<uint>("mode");
    QTest::addColumn<uint>("group");
    QTest::addColumn<bool>("lockBefore");   // the user's own lock file was there before
    QTest::newRow("mode 0600: the user's still, and no lock file left") << 0600u << 65534u << false;
    QTest::newRow("mode 0644 and another group: both kept") << 0644u << 100u << false;
    QTest::newRow("the user's lock file stays the user's") << 0600u << 65534u << true;
}

// Root clearing another user's data folder (sudo -E keeps their HOME and XDG_DATA_HOME): the list
// stays theirs, with its group and mode, and nothing of root's is left beside it, so that their
// desktop goes on reading and rewriting it.
void RecentDocumentsTest::rootKeepsTheUsersList() {
    if (!kelvane::test::isRoot()) QSKIP("needs root to clear another user's folder");
    QFETCH(uint, mode);
    QFETCH(uint, group);
    QFETCH(bool, lockBefore);
    const std::string list = "data/recently-used.xbel";
    tree_->touch(std::string(kRecent) + "/a.desktop", "x");
    tree_->touch(list, kSomeXbel, mode);
    // This lock file was not made by the clearing, so it must survive it, unlike one that the
    // clearing makes itself.
    if (lockBefore) tree_->touch(list + ".lock", "", 0600);
    // The last entry is the lock file when there is one. Otherwise the suffix is empty and it is
    // the list itself, which is harmless because the next statement sets the list's owner and
    // group again.
    for (const std::string& rel : {std::string("data"), std::string(kRecent), std::string(kRecent) + "/a.desktop",
                                   list + (lockBefore ? ".lock" : "")})
        QCOMPARE(::chown(tree_->path(rel).c_str(), 65534, 65534), 0);
    QCOMPARE(::chown(tree_->path(list).c_str(), 65534, group), 0);
    // The mode is set once more after the change of owner, so the later comparison starts from
    // exactly the row's mode.
    QCOMPARE(::chmod(tree_->path(list).c_str(), mode), 0);

    ClearRecentDocuments();
    QVERIFY(!tree_->exists(std::string(kRecent) + "/a.desktop"));
    QCOMPARE(tree_->read(list), std::string(platform::kEmptyXbel));
    struct stat st {};
    // lstat looks at the entry itself, so a link put in place of the list would not pass for it.
    QCOMPARE(::lstat(tree_->path(list).c_str(), &st), 0);
    QCOMPARE(uint(st.st_uid), 65534u);
    QCOMPARE(uint(st.st_gid), group);
    QCOMPARE(uint(st.st_mode & 07777), mode);
    QStringList expected{"RecentDocuments", "recently-used.xbel"};
    if (lockBefore) expected << "recently-used.xbel.lock";
    // The whole listing is compared, so any leftover in the data folder fails the test, whatever
    // its name.
    QCOMPARE(EntriesOf(tree_->path("data")), expected);
    for (const QString& name : expected) {
        QCOMPARE(::lstat(tree_->path("data/" + name.toStdString()).c_str(), &st), 0);
        QVERIFY2(st.st_uid == 65534, qPrintable(name + " is not the user's"));
    }
    // The user can still read the list and write it anew, as GTK does.
    const std::string path = tree_->path(list);
    // Reading and writing are tried as the unprivileged user, because root would succeed even on a
    // list the user had lost.
    const int rc = kelvane::test::runUnprivileged([&path] {
        const int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0) return 1;
        ::close(fd);
        return 0;
    });
    QCOMPARE(rc, 0);
}

// Clearings at once take the list's lock in turn although each removes the lock file it made:
// a taker that waited on a file its maker has since removed takes the lock anew.
void RecentDocumentsTest::listLockTakersTakeTurns() {
    const platform::UniqueFd dir(::open(tree_->path("data").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(dir.ok());
    platform::LockFileOptions options;
    options.mode = 0600;
    // Each holder that made the lock file removes it on release. This brings about the case under
    // test: another thread waits on a file that no longer has a name, while a third may already
    // have made a new one.
    options.removeIfMade = true;
    std::atomic<bool> inside{false};
    std::atomic<int> together{0}, failed{0}, turns{0};
    std::vector<std::thread> takers;
    for (int t = 0; t < 4; ++t) {
        takers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // The lock belongs to one pass of the loop and is given up by its destructor at
                // the end of that pass, also when "continue" ends it early.
                platform::FileLock lock;
                if (lock.Acquire(dir.get(), "recently-used.xbel.lock", options, 10000) != platform::ERROR_SUCCESS) {
                    ++failed;
                    continue;
                }
                // exchange() returns the old value, so true means that another thread was still
                // between taking and giving up the lock. Each such overlap is counted.
                if (inside.exchange(true)) ++together;
                // Yielding while the lock is held gives the other threads a chance to come in, so
                // a lock that fails to exclude them is more likely to be caught.
                std::this_thread::yield();
                // The flag must be cleared while the lock is still held. Cleared later, it could
                // make the next holder count an overlap that never happened, or wipe out that
                // holder's own mark.
                inside = false;
                ++turns;
            }
        });
    }
    for (std::thread& t : takers) t.join();
    QCOMPARE(failed.load(), 0);
    QCOMPARE(together.load(), 0);
    // Four threads of 200 passes make 800 turns, so no pass was lost.
    QCOMPARE(turns.load(), 800);
    // After the last release no lock file is left, even though several threads made and removed it
    // in turn.
    QVERIFY(!tree_->exists("data/recently-used.xbel.lock"));
}

// The GUI-less main creates only a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(RecentDocumentsTest)
#include "recent_documents_test.moc"
