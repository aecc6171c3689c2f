// The desktop's trash: which trash a file goes to on each kind of file system, what its
// .trashinfo says, names made unique, and files put back or purged only while they are the files
// that went there.
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "platform/trash.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane::platform;
using kelvane::test::TempTree;

namespace {

// Uses lstat, so a symbolic link is described itself and not its target. The result starts zeroed,
// and a path that does not exist therefore yields inode 0, which does not match a real file in the
// comparisons below.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Trashes folder/name of the tree and says where it went.
DWORD PutInTrash(const TempTree& tree, const std::string& folder, const std::string& name, TrashCans& cans,
                 TrashedFile& out) {
    // Put gets the folder as an open descriptor besides the path as text. The descriptor stays
    // this helper's own and is closed after the call, whatever Put returned.
    const int fd = ::open(tree.path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ERROR_PATH_NOT_FOUND;
    // Device and inode are read just before the call and tell Put which file is meant, not merely
    // which name.
    const struct stat st = StatOf(tree.path(folder + "/" + name));
    const DWORD rc = cans.Put(fd, name.c_str(), tree.path(folder + "/" + name), static_cast<std::uint64_t>(st.st_dev),
                              static_cast<std::uint64_t>(st.st_ino), out);
    ::close(fd);
    return rc;
}

// A child in a mount namespace of its own with a tmpfs on the tree's "mnt": 77 where that cannot be.
int TmpfsAt(const std::string& folder, const char* options = nullptr) {
    // Making the mounts private, recursively, keeps the tmpfs mounted next from spreading back to
    // the parent's namespace where mounts are shared. The order matters: own namespace, then
    // private, then mount.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount("kelvane-trash-test", folder.c_str(), "tmpfs", 0, options ? options : "mode=0777") != 0) return 77;
    return 0;
}

// The marker keeps a missing file distinct from an empty one, and it shows up in the output of a
// failed comparison.
std::string Read(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<unreadable>");
}

}  // namespace

// Qt Test calls init before each test function and before each row of a data-driven one, so rows
// do not see each other's trash. A slot ending in _data fills the table for the slot of the same
// name.
class TrashTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void homeTrash();
    void trashInfoText_data();
    void trashInfoText();
    void topFolderTrash_data();
    void topFolderTrash();
    void namesMadeUnique();
    void restoreAndPurge_data();
    void restoreAndPurge();

private:
    // Held by pointer so that init can replace it. The tree has to outlive the test body, because
    // XDG_DATA_HOME points into it.
    std::unique_ptr<TempTree> home_;
};

// Only the data folder is made here, not the Trash folder inside it: the first Put of a test has
// to create that itself.
void TrashTest::init() {
    home_ = std::make_unique<TempTree>();
    home_->mkdir("data");
    kelvane::test::setEnv("XDG_DATA_HOME", home_->path("data").c_str());
}

void TrashTest::homeTrash() {
    TempTree t;   // the same file system as the home's data folder
    t.touch("work/x.bak", "listed", 0640);
    // Taken before the move, since the path no longer exists afterwards.
    const struct stat before = StatOf(t.path("work/x.bak"));
    // A fixed time handed to TrashCans, so the deletion date can be computed below instead of
    // being read from the clock.
    const std::int64_t when = 1700000000;
    TrashCans cans(when);
    TrashedFile out;
    QCOMPARE(PutInTrash(t, "work", "x.bak", cans, out), ERROR_SUCCESS);
    QCOMPARE(out.trash, home_->path("data/Trash"));
    QCOMPARE(out.name, std::string("x.bak"));
    QCOMPARE(out.original, t.path("work/x.bak"));
    QVERIFY(!t.exists("work/x.bak"));
    // The very file (no copy), with its content, mode and times.
    const struct stat moved = StatOf(home_->path("data/Trash/files/x.bak"));
    // A rename within one file system keeps the inode, while a copy would get a new one.
    QCOMPARE(moved.st_ino, before.st_ino);
    QCOMPARE(moved.st_mode, before.st_mode);
    QCOMPARE(moved.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(out.inode, static_cast<std::uint64_t>(before.st_ino));
    // Its description: the absolute path, the local time of the deletion.
    char date[32];
    const std::time_t whenT = when;
    std::tm local {};
    ::localtime_r(&whenT, &local);
    // Formatted through the local time zone of this same process, so the expected text fits
    // whatever zone the test runs in.
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // The path is inserted unescaped, so this holds as long as the temporary folder's path has no
    // character that the encoding changes.
    QCOMPARE(Read(home_->path("data/Trash/info/x.bak.trashinfo")),
             "[Trash Info]\nPath=" + t.path("work/x.bak") + "\nDeletionDate=" + date + "\n");
}

void TrashTest::trashInfoText_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("plain") << QByteArray("/home/u/a.bak") << QByteArray("/home/u/a.bak");
    // The blank (0x20) becomes %20 and the percent sign (0x25) becomes %25, while the slashes stay
    // as separators.
    QTest::newRow("a blank and a percent") << QByteArray("/home/u/my 100%.bak") << QByteArray("/home/u/my%20100%25.bak");
    QTest::newRow("UTF-8 byte by byte") << QByteArray("/д.bak") << QByteArray("/%D0%B4.bak");
    // Path is a single line of the file, so a raw line break would cut it short. It is written as
    // %0A, and the lone byte 0xE9 as %E9.
    QTest::newRow("a byte that is not UTF-8, a line break") << QByteArray("/caf\xe9\n.bak") << QByteArray("/caf%E9%0A.bak");
    QTest::newRow("relative") << QByteArray("dir/#x?.tmp") << QByteArray("dir/%23x%3F.tmp");
}

void TrashTest::trashInfoText() {
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, encoded);
    QCOMPARE(QByteArray::fromStdString(TrashInfoText(path.toStdString(), "2026-12-18T10:00:00")),
             "[Trash Info]\nPath=" + encoded + "\nDeletionDate=2026-12-18T10:00:00\n");
}

void TrashTest::topFolderTrash_data() {
    // What the top of another file system (a tmpfs) holds before: which trash the file goes to,
    // relative to that top; "" when none may be used.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("trash");
    QTest::newRow("nothing: the user's own .Trash-UID is made") << "" << ".Trash-UID";
    // UID in the expected names is a placeholder that the test replaces with the user's number.
    QTest::newRow("a shared .Trash with the sticky bit: a folder for the user in it") << "sticky" << ".Trash/UID";
    QTest::newRow("a shared .Trash without the sticky bit: not used") << "plain" << ".Trash-UID";
    // The link leads to a folder that does have the sticky bit, so being a link is the one thing
    // that rules it out.
    QTest::newRow("a link named .Trash: not used") << "link" << ".Trash-UID";
    QTest::newRow("a link named .Trash-UID: no trash") << "own-link" << "";
    QTest::newRow("a .Trash-UID of another user: no trash") << "own-foreign" << "";
    QTest::newRow("a read-only file system: no trash") << "read-only" << "";
}

// The checks run in a child process, where each failure returns a number of its own. The parent
// then sees 0 for success, 77 for a skip, or the number of the check that failed.
void TrashTest::topFolderTrash() {
    QFETCH(QString, setup);
    QFETCH(QString, trash);
    if (!kelvane::test::isRoot()) QSKIP("needs root: a tmpfs in a mount namespace of its own");
    TempTree t;
    t.mkdir("mnt");
    const std::string mnt = t.path("mnt");
    // The root check above makes this the user's number, so .Trash-UID stands for .Trash-0.
    const std::string uid = "0";
    const auto body = [&]() -> int {
        const auto at = [&](const std::string& rel) { return mnt + "/" + rel; };
        if (::mkdir(at("work").c_str(), 0755) != 0) return 2;
        {
            const int fd = ::open(at("work/x.tmp").c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0 || ::write(fd, "listed", 6) != 6) return 3;
            ::close(fd);
        }
        if (setup == "sticky") ::mkdir(at(".Trash").c_str(), 01777);
        if (setup == "plain") ::mkdir(at(".Trash").c_str(), 0777);
        if (setup == "link") {
            ::mkdir(at("elsewhere").c_str(), 01777);
            ::symlink("elsewhere", at(".Trash").c_str());
        }
        if (setup == "own-link") {
            ::mkdir(at("elsewhere").c_str(), 0700);
            ::symlink("elsewhere", at(".Trash-" + uid).c_str());
        }
        if (setup == "own-foreign") {
            ::mkdir(at(".Trash-" + uid).c_str(), 0700);
            // Any owner other than user 0 would do. The mode is already 0700, so the owner alone
            // makes this folder unusable.
            if (::chown(at(".Trash-" + uid).c_str(), 65534, 65534) != 0) return 4;
        }
        // Comes last in the setup, because the work folder and its file could not be created once
        // the file system is read-only.
        if (setup == "read-only" && ::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 77;
        const int folder = ::open(at("work").c_str(), O_RDONLY | O_DIRECTORY);
        const struct stat st = StatOf(at("work/x.tmp"));
        TrashCans cans(0);
        TrashedFile out;
        const DWORD rc = cans.Put(folder, "x.tmp", at("work/x.tmp"), static_cast<std::uint64_t>(st.st_dev),
                                  static_cast<std::uint64_t>(st.st_ino), out);
        // With no usable trash, Put has to say so and leave the file where it was.
        if (trash.isEmpty()) {
            if (rc != ERROR_NOT_SUPPORTED) return 10;
            return ::access(at("work/x.tmp").c_str(), F_OK) == 0 ? 0 : 11;
        }
        if (rc != ERROR_SUCCESS) return 12;
        // For example ".Trash/UID" becomes ".Trash/0". Every row with a trash must contain UID, or
        // replace would throw.
        std::string where = trash.toStdString();
        where.replace(where.find("UID"), 3, uid);
        if (out.trash != at(where)) return 13;
        if (StatOf(at(where + "/files/x.tmp")).st_ino != st.st_ino) return 14;
        // Relative to the top of the file system, as a trash there wants it.
        if (Read(at(where + "/info/x.tmp.trashinfo")).find("\nPath=work/x.tmp\n") == std::string::npos) return 15;
        // The user's own trash lets nobody else in.
        if ((StatOf(at(where)).st_mode & 0777) != 0700) return 16;
        return 0;
    };
    const int rc = kelvane::test::runInChild(body, [&] { return TmpfsAt(mnt); });
    if (rc == 77) QSKIP("no tmpfs in a mount namespace of its own here");
    QCOMPARE(rc, 0);
}

void TrashTest::namesMadeUnique() {
    TempTree t;
    t.touch("a/x.bak", "first");
    t.touch("b/x.bak", "second");
    const std::string longName = std::string(240, 'n') + ".bak";   // with ".trashinfo", past 255 bytes
    t.touch("a/" + longName, "long");
    TrashCans cans(0);
    TrashedFile first, second, third;
    QCOMPARE(PutInTrash(t, "a", "x.bak", cans, first), ERROR_SUCCESS);
    QCOMPARE(PutInTrash(t, "b", "x.bak", cans, second), ERROR_SUCCESS);
    QCOMPARE(first.name, std::string("x.bak"));
    // The number goes after the whole name, extension included, and the file and its .trashinfo
    // share the resulting name.
    QCOMPARE(second.name, std::string("x.bak.2"));
    QCOMPARE(Read(home_->path("data/Trash/files/x.bak.2")), std::string("second"));
    // The description keeps the original path, b/x.bak, although the name in the trash differs.
    QVERIFY(Read(home_->path("data/Trash/info/x.bak.2.trashinfo")).find("Path=" + t.path("b/x.bak")) != std::string::npos);
    QCOMPARE(PutInTrash(t, "a", longName, cans, third), ERROR_SUCCESS);
    // 10 is the length of ".trashinfo": the description's name must also fit into the 255 bytes a
    // file name may have.
    QVERIFY(third.name.size() + 10 <= 255);
    QCOMPARE(Read(home_->path("data/Trash/files/" + third.name)), std::string("long"));
    QVERIFY(home_->exists("data/Trash/info/" + third.name + ".trashinfo"));
}

void TrashTest::restoreAndPurge_data() {
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<uint>("restored");   // what the restore says
    QTest::addColumn<uint>("purged");     // what a purge says instead
    QTest::newRow("nothing") << "" << uint(ERROR_SUCCESS) << uint(ERROR_SUCCESS);
    // Restoring must not overwrite the new file, but purging touches just the trashed one and
    // succeeds.
    QTest::newRow("a new file at its place") << "reappeared" << uint(ERROR_ALREADY_EXISTS) << uint(ERROR_SUCCESS);
    QTest::newRow("written in the trash") << "written" << uint(ERROR_FILE_INVALID) << uint(ERROR_FILE_INVALID);
    QTest::newRow("another file under its trash name") << "swapped" << uint(ERROR_FILE_INVALID) << uint(ERROR_FILE_INVALID);
    QTest::newRow("restored by another program") << "restored" << uint(ERROR_FILE_NOT_FOUND) << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("its folder gone") << "folder-gone" << uint(ERROR_PATH_NOT_FOUND) << uint(ERROR_SUCCESS);
    // Following the link would lead to the real folder under its new name, yet the restore must
    // refuse it. Purging does not depend on the original folder.
    QTest::newRow("its folder now a link") << "folder-link" << uint(ERROR_PATH_NOT_FOUND) << uint(ERROR_SUCCESS);
}

void TrashTest::restoreAndPurge() {
    QFETCH(QString, meanwhile);
    QFETCH(uint, restored);
    QFETCH(uint, purged);
    // Restoring and purging each use up the trashed file, so every row runs twice, with a new tree
    // and a new Put each time.
    for (const bool purge : {false, true}) {
        TempTree t;
        t.touch("work/x.tmp", "listed", 0640);
        const struct stat before = StatOf(t.path("work/x.tmp"));
        TrashCans cans(0);
        TrashedFile out;
        QCOMPARE(PutInTrash(t, "work", "x.tmp", cans, out), ERROR_SUCCESS);
        // Built from out.name, because both passes share one home trash. If the refused restore of
        // the first pass left x.tmp there, the second pass gets a name such as x.tmp.2.
        const std::string inTrash = home_->path("data/Trash/files/" + out.name);
        const std::string info = home_->path("data/Trash/info/" + out.name + ".trashinfo");
        if (meanwhile == "reappeared") t.touch("work/x.tmp", "the user's new work");
        if (meanwhile == "written") {
            QFile f(QString::fromStdString(inTrash));
            QVERIFY(f.open(QIODevice::Append));
            // Same inode, but the size grows from 6 to 7 bytes. The file is closed at the end of
            // this block, so the byte is on the file before the restore or purge looks.
            f.write("!");
        }
        if (meanwhile == "swapped") {
            // The new file may be given the inode number just freed, but it is empty where the
            // trashed one had 6 bytes.
            QCOMPARE(::unlink(inTrash.c_str()), 0);
            QFile f(QString::fromStdString(inTrash));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Moves the file out by hand and leaves its .trashinfo behind.
        if (meanwhile == "restored") QCOMPARE(std::rename(inTrash.c_str(), t.path("work/x.tmp").c_str()), 0);
        // Works because the trashed file was the folder's only entry; rmdir refuses a folder that
        // is not empty.
        if (meanwhile == "folder-gone") QCOMPARE(::rmdir(t.path("work").c_str()), 0);
        if (meanwhile == "folder-link") {
            QCOMPARE(std::rename(t.path("work").c_str(), t.path("moved").c_str()), 0);
            t.symlink(t.path("moved"), "work");
        }
        // Both calls work from the record that Put filled in, without the TrashCans object.
        const DWORD rc = purge ? PurgeTrashed(out) : RestoreTrashed(out);
        QCOMPARE(rc, DWORD(purge ? purged : restored));
        if (rc == ERROR_SUCCESS && !purge) {
            const struct stat back = StatOf(t.path("work/x.tmp"));
            QCOMPARE(back.st_ino, before.st_ino);
            QCOMPARE(back.st_mode, before.st_mode);
            QCOMPARE(back.st_uid, before.st_uid);
            QCOMPARE(back.st_mtim.tv_sec, before.st_mtim.tv_sec);
            QCOMPARE(back.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            QCOMPARE(t.read("work/x.tmp"), std::string("listed"));
        }
        // Either way of succeeding must remove the file and its description together.
        if (rc == ERROR_SUCCESS) {
            QVERIFY(::access(inTrash.c_str(), F_OK) != 0);
            QVERIFY(::access(info.c_str(), F_OK) != 0);
        } else if (meanwhile != "restored") {
            // Left in the trash as it was, described still.
            QVERIFY(::access(inTrash.c_str(), F_OK) == 0);
            QVERIFY(::access(info.c_str(), F_OK) == 0);
        }
        // Checked in both passes: neither the refused restore nor the purge may touch the file
        // that took the old place.
        if (meanwhile == "reappeared") QCOMPARE(t.read("work/x.tmp"), std::string("the user's new work"));
    }
}

QTEST_GUILESS_MAIN(TrashTest)
#include "trash_test.moc"
