/*
 * Lists, identifies and deletes files through Windows-style paths, on real temporary trees that
 * useDrives turns into drive C:. FileEnumeration lists; IdentifyPath records which object a path
 * named; DeleteFile and DeletionSession compare that record with what the path leads to now. The
 * cases about replaced files follow one order: create, identify, change, delete, then look at both
 * the code and what is left on disk. An identity taken after the change would describe the new
 * file and prove nothing. The drive list, the removal hook and SIGIO are process-wide; guard
 * objects reset the latter two.
 */
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QDir>

#include "platform/dir_reader.h"
#include "platform/file_system.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane::platform;
using kelvane::test::TempTree;

namespace {

struct Listed {
    // The result of First alone. The code with which Next ended the listing is not kept.
    DWORD rc = 0;
    std::vector<std::string> lines;   // "name attributes"
};

Listed listAll(const std::string& patternPath, DWORD mask, bool wantReadOnly = false) {
    Listed out;
    FileEnumeration e;
    FindData d;
    out.rc = e.First(patternPath, mask, d, wantReadOnly);
    // First already fills d when it succeeds, so its entry goes through the same loop body as
    // those of Next. If First fails, no line is added and rc tells why.
    for (DWORD rc = out.rc; rc == ERROR_SUCCESS; rc = e.Next(d))
        out.lines.push_back(d.name + " " + std::to_string(d.attributes));
    return out;
}

std::vector<std::string> namesOf(const Listed& l) {
    std::vector<std::string> names;
    // Cuts at the last blank, because the attributes follow it and a name may hold blanks itself:
    // "my file.tmp 32" gives "my file.tmp". This depends on the format written by listAll.
    for (const std::string& line : l.lines) names.push_back(line.substr(0, line.rfind(' ')));
    return names;
}

// Uses lstat, so a link gives its own inode and not that of its target. 0 stands for failure.
std::uint64_t inodeOf(const std::string& linuxPath) {
    struct stat st {};
    return ::lstat(linuxPath.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// Keeps the permission bits together with the set-id and sticky bits. A failure gives 0, the same
// as a file with mode 0000.
unsigned modeOf(const std::string& linuxPath) {
    struct stat st {};
    return ::lstat(linuxPath.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
}

// A path that cannot be identified gives a default-built identity, the value sessionRefuses passes
// as "none". A mistyped path in a test therefore shows up at the deletion and not here.
EntryIdentity identityOf(const std::string& windowsPath) {
    EntryIdentity id;
    if (IdentifyPath(windowsPath, id) != ERROR_SUCCESS) return {};
    return id;
}

// The descriptors this process holds open now.
int openDescriptors() {
    // Reading the folder takes a descriptor of its own, which may be counted too, so the result is
    // of use for the difference between two calls. QDir::System keeps links that lead to no
    // ordinary file, such as those of pipes and sockets.
    QDir fds("/proc/self/fd");
    return static_cast<int>(fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// One entry of every kind the attribute rule knows.
void makeKinds(TempTree& t) {
    // attributeRule_data and deleteFile_data refer to these entries by name, so a renamed entry
    // has to be changed there as well. The link to the full folder is not made here; deleteFile
    // adds it itself.
    t.touch("file");
    t.touch("ro", "", 0444);
    t.touch(".dot");
    t.mkdir("dir");
    t.touch("full/inner.txt", "x");
    t.mkdir(".dotdir");
    t.symlink("file", "linkfile");
    t.symlink("dir", "linkdir");
    t.symlink("missing", "dangling");
    t.mkfifo("fifo");
    t.socket("sock");
}

}  // namespace

// The two ways of deleting follow different rules and are checked apart. DeleteFile refuses a
// read-only file and takes the identity as an optional pointer. DeletionSession takes an identity
// with every row, removes a read-only file that matches it, and keeps folders open from one row to
// the next.
class FileSystemTest : public QObject {
    Q_OBJECT
private slots:
    void attributeRule_data();
    void attributeRule();
    void readOnlyBitOnlyWhenAsked();
    void sortedWithDotEntriesFirst();
    void backslashNamesLeftOut();
    void mountPointLeftOut();
    void patternPathForms_data();
    void patternPathForms();
    void firstFails_data();
    void firstFails();
    void unreadableFolderIsAccessDenied();
    void listedInodesAreIdentities();
    void dirReaderListsLargeFolder();

    void deleteFile_data();
    void deleteFile();
    void readOnlyFileDeletedAfterArchive();
    void archiveOnLinkAndFolderChangesNothing();
    void folderSwappedForLinkLeadsNowhere();
    void swappedForAnotherIsRefused_data();
    void swappedForAnotherIsRefused();
    void fileHeldOpenIsRefused();
    void fileInReadOnlyFolderStays();

    void inodeChainReadsAsItsVector();
    void sessionOpensEachFolderOnce();
    void sessionHoldsFewFoldersOfADeepChain();
    void sessionRefuses_data();
    void sessionRefuses();
    void sessionRemovesReadOnlyNameWithoutModeChange();
    void sessionLeavesReadOnlyFileInLockedFolder();
    void sessionLeavesSomeoneElsesReadOnlyFile();
    void sessionFollowsHeldFolderNotLinkPlantedLater();
    void sessionLeavesFileSavedOverTheNameAtTheLastMoment_data();
    void sessionLeavesFileSavedOverTheNameAtTheLastMoment();
    void sessionLeavesFileOpenedAtTheLastMoment_data();
    void sessionLeavesFileOpenedAtTheLastMoment();
    void sessionThatChecksOnlyRemovesNothing();
    void identityWithoutStampsIsNeverDeleted_data();
    void identityWithoutStampsIsNeverDeleted();
};

// ---------------------------------------------------------------------------------------------

void FileSystemTest::attributeRule_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<int>("attributes");   // -1: not delivered

    struct Kind { const char* name; int attributes; };
    // A dot in front of the name adds 2: 0x20 becomes 0x22 and 0x10 becomes 0x12. A link has 0x404
    // whether it leads to a file, to a folder or nowhere.
    const Kind kinds[] = {
        {"file", 0x20}, {"ro", 0x21}, {".dot", 0x22}, {"dir", 0x10}, {".dotdir", 0x12},
        {"linkfile", 0x404}, {"linkdir", 0x404}, {"dangling", 0x404}, {"fifo", 0x4}, {"sock", 0x4},
    };
    for (const Kind& k : kinds) {
        for (uint mask : {39u, 50u, 63u}) {
            // Only the bits 2, 4, 8 and 16, which make up 30, can keep an entry out. Mask 39 lacks
            // 8 and 16, so excluded is 24 and the folders (0x10) drop out. Mask 50 lacks 4 and 8,
            // so excluded is 12 and links, FIFO and socket drop out. Mask 63 lacks none. Bit 1
            // lies outside 30, so "ro" is delivered under all three.
            const int excluded = static_cast<int>((~mask) & 30u);
            const int expected = (k.attributes & excluded) ? -1 : k.attributes;
            QTest::newRow(qPrintable(QString("%1 under mask %2").arg(k.name).arg(mask)))
                << QString(k.name) << mask << expected;
        }
    }
}

void FileSystemTest::attributeRule() {
    QFETCH(QString, name);
    QFETCH(uint, mask);
    QFETCH(int, attributes);
    TempTree t;
    makeKinds(t);
    kelvane::test::useDrives("C=" + t.root());

    // The bare name serves as the pattern, so no other entry of the tree can match and hide a
    // wrong answer. The read-only bit has to be asked for, or "ro" would come back as 0x20 instead
    // of 0x21.
    const Listed l = listAll("C:\\" + name.toStdString(), mask, true);
    if (attributes < 0) {
        QCOMPARE(l.rc, ERROR_FILE_NOT_FOUND);
    } else {
        QCOMPARE(l.rc, ERROR_SUCCESS);
        QCOMPARE(l.lines, std::vector<std::string>{name.toStdString() + " " + std::to_string(attributes)});
    }
}

void FileSystemTest::readOnlyBitOnlyWhenAsked() {
    TempTree t;
    t.touch("ro.tmp", "", 0444);
    // Writable but not readable by its owner. It must not count as read-only, since that bit
    // follows from missing write permission.
    t.touch("owner-only-write.tmp", "", 0200);
    kelvane::test::useDrives("C=" + t.root());
    // Without the request both files report 32, so a caller that did not ask cannot take the lack
    // of bit 1 as proof that a file is writable. With it, ro.tmp reports 32 + 1 = 33.
    QCOMPARE(listAll("C:\\*.tmp", 39).lines, (std::vector<std::string>{"owner-only-write.tmp 32", "ro.tmp 32"}));
    QCOMPARE(listAll("C:\\*.tmp", 39, true).lines, (std::vector<std::string>{"owner-only-write.tmp 32", "ro.tmp 33"}));
}

void FileSystemTest::sortedWithDotEntriesFirst() {
    TempTree t;
    for (const char* n : {"Z.bak", "_x.bak", "b.bak", "a.bak", "B.BAK", "жук.bak", "Ёж.bak", "10.bak", "9.bak"})
        t.touch(n);
    t.mkdir("Dir.bak");
    kelvane::test::useDrives("C=" + t.root());
    // Numbers sort as text, so "10" comes before "9". Letters sort without regard to case, with
    // "B.BAK" before "b.bak" to settle the tie. The underscore follows Z, which fits a comparison
    // of upper-case forms: its code 0x5F lies above Z (0x5A) but below a (0x61). The folder stands
    // among the files.
    const std::vector<std::string> expected{".", "..", "10.bak", "9.bak", "a.bak", "B.BAK", "b.bak", "Dir.bak",
                                            "Z.bak", "_x.bak", "Ёж.bak", "жук.bak"};
    const Listed l = listAll("C:\\*.*", 63);
    QCOMPARE(l.rc, ERROR_SUCCESS);
    QCOMPARE(namesOf(l), expected);
}

void FileSystemTest::backslashNamesLeftOut() {
    TempTree t;
    // To Linux the backslash is an ordinary character in a name, but a Windows path splits there:
    // listed as C:\a\b.tmp, this file would be looked for as b.tmp in a folder "a".
    t.touch("a\\b.tmp");
    t.touch("c.tmp");
    kelvane::test::useDrives("C=" + t.root());
    QCOMPARE(namesOf(listAll("C:\\*.tmp", 63)), std::vector<std::string>{"c.tmp"});
    // Even a pattern that fits the start of the name does not bring it up, and nothing else here
    // begins with "a".
    QCOMPARE(listAll("C:\\a*", 63).rc, ERROR_FILE_NOT_FOUND);
}

void FileSystemTest::mountPointLeftOut() {
    if (!kelvane::test::isRoot()) QSKIP("mounting a fixture file system needs root");
    TempTree t;
    t.mkdir("mnt");
    t.mkdir("plain");
    if (::mount("kelvane-test", t.path("mnt").c_str(), "tmpfs", 0, "size=64k") != 0)
        QSKIP(qPrintable(QString("cannot mount tmpfs: %1").arg(std::strerror(errno))));
    // The guard unmounts however the slot ends, also after a failed QVERIFY. It is declared after
    // the tree and so destroyed before it. MNT_DETACH takes the mount away even if something in it
    // is still open.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{t.path("mnt")};
    // Written through the Linux path, so that the refused deletion below has a real file that it
    // could have removed.
    FILE* f = std::fopen(t.path("mnt/inside.tmp").c_str(), "w");
    QVERIFY(f);
    std::fclose(f);

    kelvane::test::useDrives("C=" + t.root());
    QCOMPARE(namesOf(listAll("C:\\*.*", 63)), (std::vector<std::string>{".", "..", "plain"}));
    // Named directly, it is off the drive's file system: nothing there is reached.
    QCOMPARE(listAll("C:\\mnt\\*.*", 63).rc, ERROR_PATH_NOT_FOUND);
    QCOMPARE(DeleteFile("C:\\mnt\\inside.tmp"), ERROR_PATH_NOT_FOUND);
    QVERIFY(t.exists("mnt/inside.tmp"));
}

void FileSystemTest::patternPathForms_data() {
    QTest::addColumn<QString>("patternPath");   // %1 stands for the tree's Linux root in \\?\unix form
    QTest::addColumn<QStringList>("names");
    // "b.TMP" belongs to the result of "*.tmp", so these rows check matching without regard to
    // case as well.
    const QStringList tmp{"a.tmp", "b.TMP"};
    QTest::newRow("backslashes") << "C:\\sub\\*.tmp" << tmp;
    QTest::newRow("forward slashes") << "C:/sub/*.tmp" << tmp;
    QTest::newRow("doubled separators") << "C:\\\\sub\\\\*.tmp" << tmp;
    QTest::newRow("dot folder in the way") << "C:\\.\\sub\\*.tmp" << tmp;
    QTest::newRow("lower-case drive letter") << "c:\\sub\\*.tmp" << tmp;
    QTest::newRow("unix form") << "%1\\sub\\*.tmp" << tmp;
    QTest::newRow("folder with trailing separator and *") << "C:\\sub\\*" << QStringList{".", "..", "a.tmp", "b.TMP", "c.txt"};
    // Whatever follows the last separator is the pattern. "C:\sub" therefore searches the drive
    // root for "sub" and finds the folder itself, while "C:\sub\*" searches inside it.
    QTest::newRow("folder without trailing separator names itself") << "C:\\sub" << QStringList{"sub"};
    QTest::newRow("drive root") << "C:\\s*" << QStringList{"sub"};
}

void FileSystemTest::patternPathForms() {
    QFETCH(QString, patternPath);
    TempTree t;
    t.touch("sub/a.tmp");
    t.touch("sub/b.TMP");
    t.touch("sub/c.txt");
    kelvane::test::useDrives("C=" + t.root());
    const QString unixForm = "\\\\?\\unix" + QString::fromStdString(t.root()).replace('/', '\\');
    QFETCH(QStringList, names);
    const Listed l = listAll(QString(patternPath).replace("%1", unixForm).toStdString(), 63);
    QCOMPARE(l.rc, ERROR_SUCCESS);
    std::vector<std::string> expected;
    for (const QString& n : names) expected.push_back(n.toStdString());
    QCOMPARE(namesOf(l), expected);
}

void FileSystemTest::firstFails_data() {
    QTest::addColumn<QString>("patternPath");
    QTest::addColumn<uint>("rc");
    // Two codes keep two cases apart: ERROR_PATH_NOT_FOUND when the folder part leads nowhere,
    // ERROR_FILE_NOT_FOUND when the folder was opened but no entry fits.
    QTest::newRow("missing folder") << "C:\\nothere\\*.*" << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("a file as folder") << "C:\\file.txt\\*.*" << uint(ERROR_PATH_NOT_FOUND);
    // The link leads to an existing folder, yet it is refused: links on the way to the pattern are
    // not followed, neither as the last folder nor, as in the next row, further up.
    QTest::newRow("folder replaced by a link") << "C:\\link\\*.*" << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("link deeper in the path") << "C:\\link\\deep\\*.*" << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("relative path") << "sub\\*.*" << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("no separator at all") << "*.*" << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("unknown drive") << "Q:\\*.*" << uint(ERROR_PATH_NOT_FOUND);
    // The folder "sub" exists and the path would end at the drive root, so the refusal is due to
    // the dot-dot itself.
    QTest::newRow("dot-dot in the path") << "C:\\sub\\..\\*.*" << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("nothing matches") << "C:\\sub\\*.bak" << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("empty pattern matches nothing") << "C:\\sub\\" << uint(ERROR_FILE_NOT_FOUND);
    // 500 times nine characters make 4500, more than the 4096 bytes Linux allows for a path.
    QTest::newRow("too long") << "C:\\" + QString("abcdefgh\\").repeated(500) + "*.*" << uint(ERROR_FILENAME_EXCED_RANGE);
}

void FileSystemTest::firstFails() {
    QFETCH(QString, patternPath);
    QFETCH(uint, rc);
    TempTree t;
    // A second tree as the link's target. With a real folder and file behind the link, following
    // it would succeed and show up as a wrong code.
    TempTree outside;
    outside.touch("deep/secret.txt");
    t.touch("file.txt");
    t.touch("sub/a.tmp");
    t.symlink(outside.root(), "link");
    kelvane::test::useDrives("C=" + t.root());
    FileEnumeration e;
    FindData d;
    QCOMPARE(e.First(patternPath.toStdString(), 63, d), DWORD(rc));
    QVERIFY(!e.IsOpen());
    // A failed First leaves no search open, so Next has nothing to go on with and must say so. The
    // checks also use the object again after the failure.
    QCOMPARE(e.Next(d), ERROR_INVALID_HANDLE);
    e.Close();   // a second close is harmless
}

void FileSystemTest::unreadableFolderIsAccessDenied() {
    TempTree t;
    t.touch("locked/a.tmp");
    t.touch("passable/a.tmp");
    t.chmod("locked", 0000);
    t.chmod("passable", 0311);   // searchable but not readable
    kelvane::test::useDrives("C=" + t.root());
    // Permission bits do not hold root back, so the checks go through runUnprivileged. The lambda
    // returns an int and cannot hold a QCOMPARE; each number stands for one failed check, and 0
    // means that all of them held.
    const int rc = kelvane::test::runUnprivileged([] {
        FileEnumeration e;
        FindData d;
        if (e.First("C:\\locked\\*.*", 63, d) != ERROR_ACCESS_DENIED) return 1;
        if (e.First("C:\\passable\\*.*", 63, d) != ERROR_ACCESS_DENIED) return 2;
        // The folder x does not exist, but without search permission on "locked" that cannot be
        // found out, so the answer is access denied and not a missing path.
        if (e.First("C:\\locked\\x\\*.*", 63, d) != ERROR_ACCESS_DENIED) return 3;
        EntryIdentity id;
        if (IdentifyPath("C:\\passable\\a.tmp", id) != ERROR_SUCCESS) return 4;   // search permission is enough
        return 0;
    });
    // The modes are put back before the comparison, because a failing QCOMPARE returns at once and
    // would leave the folders locked.
    t.chmod("locked", 0755);
    t.chmod("passable", 0755);
    QCOMPARE(rc, 0);
}

void FileSystemTest::listedInodesAreIdentities() {
    TempTree t;
    t.touch("a/b/f.txt");
    kelvane::test::useDrives("C=" + t.root());
    FileEnumeration e;
    FindData d;
    QCOMPARE(e.First("C:\\a\\b\\*.txt", 39, d), ERROR_SUCCESS);
    EntryIdentity id;
    QCOMPARE(IdentifyPath("C:\\a\\b\\f.txt", id), ERROR_SUCCESS);
    QCOMPARE(id.device, e.FolderDevice());
    // One inode for each step below the drive root: folder a, folder b, then the file. The root is
    // not part of the chain, which is why its own identity, taken further down, has none.
    const std::vector<std::uint64_t> chain{inodeOf(t.path("a")), inodeOf(t.path("a/b")), d.inode};
    // Joins both sources: the inode delivered by the listing has to be the last link of the chain
    // IdentifyPath builds, or a listed file could not be recognised later.
    QCOMPARE(id.inodes, chain);
    QCOMPARE(e.FolderInode(), inodeOf(t.path("a/b")));
    QCOMPARE(d.inode, inodeOf(t.path("a/b/f.txt")));

    EntryIdentity root;
    QCOMPARE(IdentifyPath("C:\\", root), ERROR_SUCCESS);
    QVERIFY(root.inodes.empty());
    // Only the last name is missing here, so the file is not found. In the next line the folder
    // before it is missing, which makes it a path error.
    QCOMPARE(IdentifyPath("C:\\a\\nothere", id), ERROR_FILE_NOT_FOUND);
    QCOMPARE(IdentifyPath("C:\\nothere\\x", id), ERROR_PATH_NOT_FOUND);
}

void FileSystemTest::dirReaderListsLargeFolder() {
    // More entries than one buffer holds: every one comes back exactly once, in one Read.
    TempTree t;
    const int count = 3000;
    // The names are 101 to 104 bytes long, 310890 bytes in all, against a buffer of 32768. A Read
    // therefore has to fill the buffer many times over.
    for (int i = 0; i < count; ++i) t.touch("big/" + std::string(100, 'n') + std::to_string(i));
    FolderHandle root;
    QCOMPARE(FolderHandle::OpenStart(t.root(), 0, false, root), ERROR_SUCCESS);
    FolderHandle big;
    // The third argument decides whether the handle can be listed. The same folder opened with
    // false at the end of this slot is refused by Read.
    QCOMPARE(root.OpenChild("big", root.device(), true, big), ERROR_SUCCESS);
    DirReader reader(32 * 1024);
    std::vector<DirEntry> entries;
    for (int pass = 0; pass < 2; ++pass) {   // a handle can be read again
        // The second pass gets the full list too, so Read must start at the beginning of the
        // folder and replace what the first pass left in entries.
        QCOMPARE(reader.Read(big, entries), ERROR_SUCCESS);
        QSet<QByteArray> names;
        for (const DirEntry& e : entries) {
            // A zero byte follows the name although size does not count it, so data() can be
            // passed to calls that expect a C string.
            QCOMPARE(e.name.data()[e.name.size()], '\0');
            names.insert(QByteArray(e.name.data(), static_cast<int>(e.name.size())));
        }
        // The set counts different names and the vector counts entries. Both being count + 2 rules
        // out duplicates as well as gaps; the two extra ones are "." and "..".
        QCOMPARE(names.size(), count + 2);
        QCOMPARE(entries.size(), std::size_t(count + 2));
    }
    FolderHandle notReadable;
    QCOMPARE(root.OpenChild("big", 0, false, notReadable), ERROR_SUCCESS);
    QCOMPARE(reader.Read(notReadable, entries), ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------------------------

void FileSystemTest::deleteFile_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<uint>("rc");
    QTest::addColumn<QStringList>("gone");     // relative to the tree
    QTest::addColumn<QStringList>("remain");

    QTest::newRow("regular file") << "C:\\file" << uint(ERROR_SUCCESS) << QStringList{"file"} << QStringList{"ro"};
    // Linux itself would allow this, as removing a name depends on the folder's permissions. The
    // refusal follows the Windows rule for read-only files.
    QTest::newRow("read-only file refused") << "C:\\ro" << uint(ERROR_ACCESS_DENIED)
                                            << QStringList{} << QStringList{"ro"};
    QTest::newRow("dot-file") << "C:\\.dot" << uint(ERROR_SUCCESS) << QStringList{".dot"} << QStringList{};
    QTest::newRow("empty folder never removed") << "C:\\dir" << uint(ERROR_ACCESS_DENIED) << QStringList{}
                                                << QStringList{"dir"};
    // With a trailing separator the path still names the folder, not something inside it. The file
    // in it must survive along with the folder.
    QTest::newRow("full folder never removed") << "C:\\full\\" << uint(ERROR_ACCESS_DENIED) << QStringList{}
                                               << QStringList{"full", "full/inner.txt"};
    QTest::newRow("FIFO refused") << "C:\\fifo" << uint(ERROR_ACCESS_DENIED) << QStringList{} << QStringList{"fifo"};
    QTest::newRow("socket refused") << "C:\\sock" << uint(ERROR_ACCESS_DENIED) << QStringList{} << QStringList{"sock"};
    // The link itself goes. Its target is listed in "remain", because a deletion that followed the
    // link would take that instead.
    QTest::newRow("link to a file removed, target kept") << "C:\\linkfile" << uint(ERROR_SUCCESS)
                                                         << QStringList{"linkfile"} << QStringList{"file"};
    QTest::newRow("link to a folder removed, folder kept") << "C:\\linkdir" << uint(ERROR_SUCCESS)
                                                           << QStringList{"linkdir"} << QStringList{"dir"};
    QTest::newRow("dangling link removed") << "C:\\dangling" << uint(ERROR_SUCCESS) << QStringList{"dangling"}
                                           << QStringList{};
    // The file can be reached by its real path, so the refusal comes from the link on the way.
    QTest::newRow("nothing through a link to a folder")
        << "C:\\linkfull\\inner.txt" << uint(ERROR_PATH_NOT_FOUND) << QStringList{} << QStringList{"full/inner.txt"};
    QTest::newRow("missing file") << "C:\\nothere" << uint(ERROR_FILE_NOT_FOUND) << QStringList{} << QStringList{};
    QTest::newRow("missing folder") << "C:\\nothere\\file" << uint(ERROR_PATH_NOT_FOUND) << QStringList{}
                                    << QStringList{};
    // A file of this name exists in the tree, but a path without a drive is not looked up in any
    // folder.
    QTest::newRow("relative path refused") << "file" << uint(ERROR_PATH_NOT_FOUND) << QStringList{}
                                           << QStringList{"file"};
    QTest::newRow("relative path with folder refused") << "full\\inner.txt" << uint(ERROR_PATH_NOT_FOUND)
                                                       << QStringList{} << QStringList{"full/inner.txt"};
    QTest::newRow("dot-dot refused") << "C:\\dir\\..\\file" << uint(ERROR_PATH_NOT_FOUND) << QStringList{}
                                     << QStringList{"file"};
    // The root has no name in a folder above it that could be removed, so it is refused as a
    // folder and not as a missing path.
    QTest::newRow("drive root refused") << "C:\\" << uint(ERROR_ACCESS_DENIED) << QStringList{} << QStringList{"file"};
    QTest::newRow("forward slashes") << "C:/full/inner.txt" << uint(ERROR_SUCCESS) << QStringList{"full/inner.txt"}
                                     << QStringList{"full"};
}

void FileSystemTest::deleteFile() {
    QFETCH(QString, path);
    QFETCH(uint, rc);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, remain);
    TempTree t;
    makeKinds(t);
    // Needed only by the row that tries to reach a file through a link to a folder.
    t.symlink("full", "linkfull");
    kelvane::test::useDrives("C=" + t.root());
    QCOMPARE(DeleteFile(path.toStdString()), DWORD(rc));
    // The message names the entry, since one row may check several.
    for (const QString& g : gone) QVERIFY2(!t.exists(g.toStdString()), qPrintable(g));
    for (const QString& r : remain) QVERIFY2(t.exists(r.toStdString()), qPrintable(r));
}

void FileSystemTest::readOnlyFileDeletedAfterArchive() {
    TempTree t;
    t.touch("ro.tmp", "x", 0644);
    kelvane::test::useDrives("C=" + t.root());
    // Setting the read-only attribute takes the write permission away, so 0644 becomes 0444, and
    // from then on DeleteFile refuses the file.
    QCOMPARE(SetFileAttributes("C:\\ro.tmp", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE), ERROR_SUCCESS);
    QCOMPARE(modeOf(t.path("ro.tmp")), 0444u);
    QCOMPARE(DeleteFile("C:\\ro.tmp"), ERROR_ACCESS_DENIED);
    QCOMPARE(SetFileAttributes("C:\\ro.tmp", FILE_ATTRIBUTE_ARCHIVE), ERROR_SUCCESS);
    // Leaving the read-only attribute out gives back the owner's write bit alone: 0444 plus 0200
    // is 0644. Group and others gain nothing.
    QCOMPARE(modeOf(t.path("ro.tmp")), 0644u);
    QCOMPARE(DeleteFile("C:\\ro.tmp"), ERROR_SUCCESS);
    QVERIFY(!t.exists("ro.tmp"));
    // The file is gone by now, so its name is not found, while the next call fails earlier because
    // its path has no drive.
    QCOMPARE(SetFileAttributes("C:\\ro.tmp", FILE_ATTRIBUTE_ARCHIVE), ERROR_FILE_NOT_FOUND);
    QCOMPARE(SetFileAttributes("ro.tmp", FILE_ATTRIBUTE_ARCHIVE), ERROR_PATH_NOT_FOUND);
}

void FileSystemTest::archiveOnLinkAndFolderChangesNothing() {
    TempTree t;
    t.touch("ro", "", 0444);
    t.symlink("ro", "link");
    t.mkdir("dir", 0555);
    t.touch("no-access", "", 0000);
    kelvane::test::useDrives("C=" + t.root());
    const auto before = t.snapshot();
    // The link's target is read-only. Had the call followed the link, the target would have become
    // 0644 and the snapshots would differ.
    QCOMPARE(SetFileAttributes("C:\\link", FILE_ATTRIBUTE_ARCHIVE), ERROR_SUCCESS);
    QCOMPARE(SetFileAttributes("C:\\dir", FILE_ATTRIBUTE_ARCHIVE), ERROR_SUCCESS);
    QCOMPARE(SetFileAttributes("C:\\", FILE_ATTRIBUTE_ARCHIVE), ERROR_SUCCESS);
    QCOMPARE(t.snapshot(), before);
    // A file its owner may not even read still gets its owner's write permission.
    QCOMPARE(SetFileAttributes("C:\\no-access", FILE_ATTRIBUTE_ARCHIVE), ERROR_SUCCESS);
    // 0000 plus the owner's write bit 0200; no read permission comes along with it.
    QCOMPARE(modeOf(t.path("no-access")), 0200u);
}

void FileSystemTest::folderSwappedForLinkLeadsNowhere() {
    TempTree t;
    TempTree outside;
    t.touch("work/x.tmp", "listed");
    // The same name and a read-only mode: a call that went through the link would either change
    // this mode or remove the file, and the snapshot would show both.
    outside.touch("x.tmp", "someone else's", 0444);
    kelvane::test::useDrives("C=" + t.root());

    const Listed l = listAll("C:\\work\\*.tmp", 39);
    QCOMPARE(namesOf(l), std::vector<std::string>{"x.tmp"});
    EntryIdentity id;
    QCOMPARE(IdentifyPath("C:\\work\\x.tmp", id), ERROR_SUCCESS);

    // The listed folder moves aside and a link takes its name, so the path used for the listing
    // now points into the other tree.
    QCOMPARE(std::rename(t.path("work").c_str(), t.path("work.old").c_str()), 0);
    t.symlink(outside.root(), "work");
    const auto outsideBefore = outside.snapshot();

    QCOMPARE(SetFileAttributes("C:\\work\\x.tmp", FILE_ATTRIBUTE_ARCHIVE), ERROR_PATH_NOT_FOUND);
    // Refused at the link, before any identity is compared: the code is the same with the identity
    // as without it, and it is not ERROR_NOT_SAME_OBJECT.
    QCOMPARE(DeleteFile("C:\\work\\x.tmp", &id), ERROR_PATH_NOT_FOUND);
    QCOMPARE(DeleteFile("C:\\work\\x.tmp"), ERROR_PATH_NOT_FOUND);
    QCOMPARE(outside.snapshot(), outsideBefore);
    QCOMPARE(t.read("work.old/x.tmp"), std::string("listed"));
}

void FileSystemTest::swappedForAnotherIsRefused_data() {
    QTest::addColumn<QString>("listed");    // the listed file, relative to the drive
    QTest::addColumn<QString>("swapped");   // what is moved aside after the listing: the file or a folder above it
    QTest::newRow("a folder swapped for another folder") << "work/sub/x.tmp" << "work";
    QTest::newRow("a file swapped for another file") << "x.tmp" << "x.tmp";
}

void FileSystemTest::swappedForAnotherIsRefused() {
    QFETCH(QString, listed);
    QFETCH(QString, swapped);
    const std::string rel = listed.toStdString();
    const std::string moved = swapped.toStdString();
    const std::string aside = moved + ".was";
    std::string windowsPath = "C:\\" + rel;
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    TempTree t;
    t.touch(rel, "listed");
    kelvane::test::useDrives("C=" + t.root());
    EntryIdentity id;
    QCOMPARE(IdentifyPath(windowsPath, id), ERROR_SUCCESS);
    // Moved aside and not deleted, so the listed object keeps its inode in use. A file created now
    // cannot be given the same number and pass for the old one.
    QCOMPARE(std::rename(t.path(moved).c_str(), t.path(aside).c_str()), 0);
    // Creates the whole path again where a folder was moved away, so both rows end with another
    // file under the listed path.
    t.touch(rel, "newcomer");
    QCOMPARE(DeleteFile(windowsPath, &id), ERROR_NOT_SAME_OBJECT);
    QCOMPARE(t.read(rel), std::string("newcomer"));
    // The part of the path below the moved folder is put behind its new name: "work.was" and
    // "/sub/x.tmp". In the row that moves the file itself that part is empty, which leaves
    // "x.tmp.was".
    QCOMPARE(t.read(aside + rel.substr(moved.size())), std::string("listed"));

    // An identity without inodes names nothing; the newcomer's own identity lets it go.
    EntryIdentity shorter{id.device, {}};
    QCOMPARE(DeleteFile(windowsPath, &shorter), ERROR_NOT_SAME_OBJECT);
    EntryIdentity now;
    QCOMPARE(IdentifyPath(windowsPath, now), ERROR_SUCCESS);
    QCOMPARE(DeleteFile(windowsPath, &now), ERROR_SUCCESS);
    QVERIFY(!t.exists(rel));
}

void FileSystemTest::fileHeldOpenIsRefused() {
    TempTree t;
    t.touch("busy.tmp", "in use");
    t.touch("idle.tmp");
    kelvane::test::useDrives("C=" + t.root());
    {
        // The test's own open descriptor is enough. A write lease is granted only while nobody
        // else has the file open, and this process's other descriptors count as well.
        QFile held(QString::fromStdString(t.path("busy.tmp")));
        QVERIFY(held.open(QIODevice::ReadOnly));
        QCOMPARE(DeleteFile("C:\\busy.tmp", nullptr, InUseCheck::Lease), ERROR_SHARING_VIOLATION);
        QCOMPARE(DeleteFile("C:\\idle.tmp", nullptr, InUseCheck::Lease), ERROR_SUCCESS);
        QVERIFY(t.exists("busy.tmp"));
    }
    // The block above has closed the file, and now the same call succeeds, so the refusal was due
    // to the open descriptor and to nothing else about the file.
    QCOMPARE(DeleteFile("C:\\busy.tmp", nullptr, InUseCheck::Lease), ERROR_SUCCESS);
    QVERIFY(!t.exists("busy.tmp"));
}

void FileSystemTest::fileInReadOnlyFolderStays() {
    TempTree t;
    // The file may be written by everyone, while its folder will not be. Removing a name needs
    // write permission on the folder, so the deletion must fail all the same.
    t.touch("locked/f.tmp", "x", 0666);
    t.chmod("locked", 0555);
    kelvane::test::useDrives("C=" + t.root());
    const int rc = kelvane::test::runUnprivileged([] {
        if (SetFileAttributes("C:\\locked\\f.tmp", FILE_ATTRIBUTE_ARCHIVE) != ERROR_SUCCESS) return 1;
        return DeleteFile("C:\\locked\\f.tmp") == ERROR_ACCESS_DENIED ? 0 : 2;
    });
    // Checked before the folder is opened up again, and whatever the lambda returned.
    QVERIFY(t.exists("locked/f.tmp"));
    t.chmod("locked", 0755);
    QCOMPARE(rc, 0);
}

void FileSystemTest::inodeChainReadsAsItsVector() {
    const std::vector<std::uint64_t> three{4, 5, 6};
    InodeChain chain(three);
    QCOMPARE(chain.size(), std::size_t{3});
    QCOMPARE(chain[0], std::uint64_t{4});
    QCOMPARE(chain.back(), std::uint64_t{6});
    QCOMPARE(chain.ToVector(), three);
    QCOMPARE(chain, three);
    QVERIFY(chain != (std::vector<std::uint64_t>{4, 5}));
    std::vector<std::uint64_t> walked;
    for (std::uint64_t inode : chain) walked.push_back(inode);
    QCOMPARE(walked, three);

    const InodeChain none;
    QVERIFY(none.empty());
    QCOMPARE(none.size(), std::size_t{0});
    QCOMPARE(none, std::vector<std::uint64_t>{});
    // A null folder part stands for "no folder above", so the chain is the one inode and nothing
    // else.
    QCOMPARE(InodeChain(nullptr, 3), std::vector<std::uint64_t>{3});   // right below the drive root

    // The entries of one folder share its part, and compare by value.
    const InodeChain::Folders folder = chain.AsFolder();
    // The whole chain 4, 5, 6 becomes the folder part and the entry adds its own inode behind it:
    // 4, 5, 6, 7.
    const InodeChain a(folder, 7);
    const InodeChain b(folder, 8);
    QCOMPARE(a, (std::vector<std::uint64_t>{4, 5, 6, 7}));
    // Pointer equality: the entries hold one common folder part and not a copy each. Equality of
    // chains does not depend on this, as the comparison with a separately built chain below shows.
    QCOMPARE(a.FolderPart().get(), b.FolderPart().get());
    QVERIFY(a != b);
    QCOMPARE(a, InodeChain({4, 5, 6, 7}));

    // The chain grows from its own value. The 7 and the 8 that entries put behind its folder part
    // must not turn up in it.
    chain.push_back(9);
    QCOMPARE(chain, (std::vector<std::uint64_t>{4, 5, 6, 9}));
    InodeChain grown;
    grown.push_back(2);
    QCOMPARE(grown, std::vector<std::uint64_t>{2});
}

void FileSystemTest::sessionOpensEachFolderOnce() {
    TempTree t;
    // The order sets the cost: two rows in a, one in b, one back in a, one in the drive root and
    // one in b again. The rows are thus not grouped by folder.
    const std::vector<std::string> rows{"C:\\a\\1.tmp", "C:\\a\\2.tmp", "C:\\b\\1.tmp", "C:\\a\\3.tmp",
                                        "C:\\top.tmp", "C:\\b\\2.tmp"};
    for (const char* rel : {"a/1.tmp", "a/2.tmp", "b/1.tmp", "a/3.tmp", "top.tmp", "b/2.tmp"}) t.touch(rel);
    kelvane::test::useDrives("C=" + t.root());
    std::vector<EntryIdentity> ids;
    for (const std::string& row : rows) ids.push_back(identityOf(row));

    DeletionSession session;
    // Read after the identities were taken, so that the steps counted are those of the session.
    const std::uint64_t before = ResolveStepsForTesting();
    for (std::size_t i = 0; i < rows.size(); ++i) QCOMPARE(session.DeleteListed(rows[i], ids[i]), ERROR_SUCCESS);
    // The drive root once, then a, b, a again and b again: a row of the folder before opens nothing.
    QCOMPARE(ResolveStepsForTesting() - before, std::uint64_t{5});
    QCOMPARE(t.snapshot().size(), std::size_t{2});   // the two folders
}

void FileSystemTest::sessionHoldsFewFoldersOfADeepChain() {
    TempTree t;
    std::string rel;
    std::string win = "C:";
    for (int i = 0; i < 100; ++i) {
        // Builds "d0/d1/.../d99" for the tree and, one line below, the same folders as a Windows
        // path. Only the first part goes without a separator.
        rel += (i ? "/d" : "d") + std::to_string(i);
        win += "\\d" + std::to_string(i);
    }
    t.touch(rel + "/f1.tmp");
    t.touch(rel + "/f2.tmp");
    t.touch("d0/d1/g.tmp");
    kelvane::test::useDrives("C=" + t.root());
    // Deep, shallow, deep: the second row climbs to folders opened early on, and the third comes
    // down the whole chain once more.
    const std::vector<std::string> rows{win + "\\f1.tmp", "C:\\d0\\d1\\g.tmp", win + "\\f2.tmp"};
    std::vector<EntryIdentity> ids;
    for (const std::string& row : rows) ids.push_back(identityOf(row));

    DeletionSession session;
    const int before = openDescriptors();
    QCOMPARE(session.DeleteListed(rows[0], ids[0]), ERROR_SUCCESS);
    // A hundred folders deep, yet only a bounded number of them held open between rows.
    QVERIFY2(openDescriptors() - before <= 70, std::to_string(openDescriptors() - before).c_str());
    // Back up to folders whose handles were let go, then down again.
    QCOMPARE(session.DeleteListed(rows[1], ids[1]), ERROR_SUCCESS);
    QCOMPARE(session.DeleteListed(rows[2], ids[2]), ERROR_SUCCESS);
    QVERIFY(!t.exists(rel + "/f1.tmp"));
    QVERIFY(!t.exists(rel + "/f2.tmp"));
    QVERIFY(!t.exists("d0/d1/g.tmp"));
    QVERIFY(t.exists(rel));
}

void FileSystemTest::sessionRefuses_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("identity");   // whose identity goes with the path (see sessionRefuses)
    QTest::addColumn<uint>("error");
    // "unix" is a mark that sessionRefuses replaces with the Linux path of a/x.tmp. File and
    // identity are the right ones, so the form of the path is the reason for the refusal.
    QTest::newRow("a path outside the drives") << "unix" << "x" << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("a relative path") << "a\\x.tmp" << "x" << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("an unknown drive") << "Q:\\a\\x.tmp" << "x" << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("a way back up") << "C:\\a\\..\\a\\x.tmp" << "x" << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("the drive root") << "C:\\" << "none" << uint(ERROR_ACCESS_DENIED);
    QTest::newRow("a listed folder") << "C:\\a\\sub.tmp" << "sub" << uint(ERROR_ACCESS_DENIED);
    QTest::newRow("a FIFO") << "C:\\a\\pipe.tmp" << "pipe" << uint(ERROR_ACCESS_DENIED);
    // "none" is a default-built identity. With nothing listed to compare against, the kind of the
    // entry still has to stop the deletion.
    QTest::newRow("a typed FIFO") << "C:\\a\\pipe.tmp" << "none" << uint(ERROR_ACCESS_DENIED);
    // The identity of x goes along, but a name that does not exist is reported as not found and
    // not as a different object.
    QTest::newRow("a missing file") << "C:\\a\\missing.tmp" << "x" << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("a typed missing file") << "C:\\a\\missing.tmp" << "none" << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("another file's identity") << "C:\\a\\x.tmp" << "y" << uint(ERROR_NOT_SAME_OBJECT);
    QTest::newRow("another device") << "C:\\a\\x.tmp" << "device" << uint(ERROR_NOT_SAME_OBJECT);
    // Only the file's own inode is left, and it is the right one. The chain must still match in
    // length, or the folder on the way would go unchecked.
    QTest::newRow("a chain one folder short") << "C:\\a\\x.tmp" << "short" << uint(ERROR_NOT_SAME_OBJECT);
    QTest::newRow("another birth") << "C:\\a\\x.tmp" << "birth" << uint(ERROR_NOT_SAME_OBJECT);
    QTest::newRow("a folder on the way listed as another") << "C:\\a\\x.tmp" << "folder" << uint(ERROR_NOT_SAME_OBJECT);
}

void FileSystemTest::sessionRefuses() {
    QFETCH(QString, path);
    QFETCH(QString, identity);
    QFETCH(uint, error);
    TempTree t;
    t.touch("a/x.tmp", "listed");
    t.touch("a/y.tmp", "other");
    t.mkdir("a/sub.tmp");
    t.mkfifo("a/pipe.tmp");
    kelvane::test::useDrives("C=" + t.root());
    const EntryIdentity x = identityOf("C:\\a\\x.tmp");
    // The lower four are x with one thing changed in each: the device, the length of the chain,
    // the birth, or the inode of folder a. x.inodes holds two numbers, folder a and the file, so
    // inodes[0] is the folder.
    std::map<QString, EntryIdentity> ids{
        {"none", {}},
        {"x", x},
        {"y", identityOf("C:\\a\\y.tmp")},
        {"sub", identityOf("C:\\a\\sub.tmp")},
        {"pipe", identityOf("C:\\a\\pipe.tmp")},
        {"device", {x.device + 1, x.inodes, x.birth}},
        {"short", {x.device, {x.inodes.back()}, x.birth}},
        {"birth", {x.device, x.inodes, x.birth + 1}},
        {"folder", {x.device, {x.inodes[0] + 1, x.inodes.back()}, x.birth}},
    };
    std::string text = path.toStdString();
    if (text == "unix") {
        text = "\\\\?\\unix";
        for (char c : t.path("a/x.tmp")) text += c == '/' ? '\\' : c;
    }
    const auto before = t.snapshot();
    DeletionSession session;
    QCOMPARE(session.DeleteListed(text, ids.at(identity)), DWORD(error));
    // A right error code is not enough: the tree has to be as it was, with nothing removed,
    // renamed or left behind.
    QCOMPARE(t.snapshot(), before);
}

void FileSystemTest::sessionRemovesReadOnlyNameWithoutModeChange() {
    TempTree t;
    TempTree outside;
    t.touch("ro.tmp", "listed", 0444);
    // A second hard link keeps the file reachable after the first name is gone. If the session
    // made the file writable before removing it, that would show here as a mode other than 0444.
    // Both trees must lie on one file system for the link to work.
    QCOMPARE(::link(t.path("ro.tmp").c_str(), outside.path("other-name.txt").c_str()), 0);
    t.touch("busy.tmp", "in use", 0444);
    kelvane::test::useDrives("C=" + t.root());
    const EntryIdentity ro = identityOf("C:\\ro.tmp");
    const EntryIdentity busy = identityOf("C:\\busy.tmp");
    OpenFileSet inUse;
    // Marks the file as in use by device and inode, without anyone opening it. The session has to
    // honour this set alongside whatever it finds out itself.
    inUse.insert(busy.device, busy.inodes.back());

    DeletionSessionOptions options;
    options.alsoInUse = inUse;
    DeletionSession session(std::move(options));
    QCOMPARE(session.DeleteListed("C:\\ro.tmp", ro), ERROR_SUCCESS);
    QVERIFY(!t.exists("ro.tmp"));
    // The file lives on under its other name, exactly as it was.
    QCOMPARE(modeOf(outside.path("other-name.txt")), 0444u);
    QCOMPARE(outside.read("other-name.txt"), std::string("listed"));
    // In use is reported, not read-only, and the mode is still 0444 afterwards: the refusal leaves
    // no trace on the file.
    QCOMPARE(session.DeleteListed("C:\\busy.tmp", busy), ERROR_SHARING_VIOLATION);
    QCOMPARE(modeOf(t.path("busy.tmp")), 0444u);
    // DeleteFile alone still refuses a read-only file.
    QCOMPARE(DeleteFile("C:\\busy.tmp"), ERROR_ACCESS_DENIED);
}

void FileSystemTest::sessionLeavesReadOnlyFileInLockedFolder() {
    TempTree t;
    t.touch("locked/ro.tmp", "stays", 0444);
    // The unprivileged user's own file, so that only the folder stands in the way.
    if (kelvane::test::isRoot()) QCOMPARE(::chown(t.path("locked/ro.tmp").c_str(), 65534, 65534), 0);
    // Taken away only after the file was created in it; the file's own mode is 0444 from the
    // start.
    t.chmod("locked", 0555);
    kelvane::test::useDrives("C=" + t.root());
    const EntryIdentity id = identityOf("C:\\locked\\ro.tmp");
    // The session is built inside the call, so that its folders are opened with the rights of the
    // unprivileged user. The identity was taken outside, with the rights of the test.
    const int rc = kelvane::test::runUnprivileged([&] {
        DeletionSession session;
        return session.DeleteListed("C:\\locked\\ro.tmp", id) == ERROR_ACCESS_DENIED ? 0 : 1;
    });
    QCOMPARE(rc, 0);
    // The file must not have been made writable on the way to a removal that then failed.
    QCOMPARE(modeOf(t.path("locked/ro.tmp")), 0444u);
    t.chmod("locked", 0755);
}

void FileSystemTest::sessionLeavesSomeoneElsesReadOnlyFile() {
    if (!kelvane::test::isRoot()) QSKIP("needs a file of another user: run as root");
    TempTree t;
    // Open to everyone and without the sticky bit, so Linux itself would let any user remove names
    // in it. What keeps the two files must come from the session's own checks.
    t.mkdir("shared", 0777);
    t.touch("shared/theirs.tmp", "read-only, not ours", 0444);
    t.touch("shared/writable.tmp", "writable, not ours", 0644);
    kelvane::test::useDrives("C=" + t.root());
    const EntryIdentity theirs = identityOf("C:\\shared\\theirs.tmp");
    const EntryIdentity writable = identityOf("C:\\shared\\writable.tmp");
    const int rc = kelvane::test::runUnprivileged([&] {
        DeletionSession session;
        // Only its owner could clear the read-only bit; the folder lets anyone remove a name, but
        // whether its owner has it open cannot be told (no lease on another user's file).
        if (session.DeleteListed("C:\\shared\\theirs.tmp", theirs) != ERROR_ACCESS_DENIED) return 1;
        // This file is not read-only, so the answer comes from the lease: one cannot be taken on
        // another user's file, and a file whose use cannot be checked is left in place.
        return session.DeleteListed("C:\\shared\\writable.tmp", writable) == ERROR_CANT_ACCESS_FILE ? 0 : 2;
    });
    QCOMPARE(rc, 0);
    QCOMPARE(modeOf(t.path("shared/theirs.tmp")), 0444u);
    QVERIFY(t.exists("shared/writable.tmp"));
}

void FileSystemTest::sessionFollowsHeldFolderNotLinkPlantedLater() {
    TempTree t;
    TempTree outside;
    t.touch("a/x.tmp", "listed");
    t.touch("a/y.tmp", "listed too");
    // Has the name of the second row, so a session that walked the path afresh through the link
    // would find a file to delete here.
    outside.touch("y.tmp", "outside", 0444);
    kelvane::test::useDrives("C=" + t.root());
    const EntryIdentity x = identityOf("C:\\a\\x.tmp");
    const EntryIdentity y = identityOf("C:\\a\\y.tmp");
    const auto outsideBefore = outside.snapshot();

    DeletionSession session;
    QCOMPARE(session.DeleteListed("C:\\a\\x.tmp", x), ERROR_SUCCESS);
    // Between two rows the folder moves away and a link to the outside takes its name: the
    // session goes on in the folder it holds, to the very entry that was listed.
    QCOMPARE(std::rename(t.path("a").c_str(), t.path("a.moved").c_str()), 0);
    t.symlink(outside.root(), "a");
    QCOMPARE(session.DeleteListed("C:\\a\\y.tmp", y), ERROR_SUCCESS);
    // Gone from the folder under its new name: the removal went through the folder the session
    // held and not through the path.
    QVERIFY(!t.exists("a.moved/y.tmp"));
    QCOMPARE(outside.snapshot(), outsideBefore);
    // A new session starts from the drive root and never follows the link.
    DeletionSession fresh;
    // A fresh session holds no folder yet and meets the link in place of folder a. The link's
    // inode is not the one in the listed chain.
    QCOMPARE(fresh.DeleteListed("C:\\a\\y.tmp", y), ERROR_NOT_SAME_OBJECT);
    QCOMPARE(outside.snapshot(), outsideBefore);
}

void FileSystemTest::sessionLeavesFileSavedOverTheNameAtTheLastMoment_data() {
    // How the other program puts its file in the listed one's place, after every check of the
    // listed file and before the removal.
    QTest::addColumn<QString>("how");
    QTest::newRow("saved over it (a new file renamed onto the name)") << "rename";
    QTest::newRow("the name unlinked and written afresh") << "recreate";
}

void FileSystemTest::sessionLeavesFileSavedOverTheNameAtTheLastMoment() {
    QFETCH(QString, how);
    TempTree t;
    t.touch("d/x.tmp", "listed");
    t.touch("d/y.tmp", "listed too");
    kelvane::test::useDrives("C=" + t.root());
    const EntryIdentity x = identityOf("C:\\d\\x.tmp");
    const EntryIdentity y = identityOf("C:\\d\\y.tmp");
    bool struck = false;
    BeforeRemovalForTesting([&](int, const char* name) {
        // Strikes once, and only for the first row. The deletion of y.tmp later in this slot must
        // run undisturbed.
        if (std::string(name) != "x.tmp" || struck) return;
        struck = true;
        if (how == "rename") {
            // The new content is complete under another name before it moves over the listed one,
            // as many editors save. The name then leads to another inode.
            t.touch("d/.x.tmp.saving", "the user's new work");
            ::rename(t.path("d/.x.tmp.saving").c_str(), t.path("d/x.tmp").c_str());
        } else {
            ::unlink(t.path("d/x.tmp").c_str());
            // A file system may give the new file the inode number that was just freed, so the
            // number alone may not tell it from the listed file.
            t.touch("d/x.tmp", "the user's new work");
        }
    });
    // The hook captures local variables by reference, so it has to be cleared before they go. The
    // guard is declared after them and is destroyed first, also when a failed check leaves the
    // slot early.
    struct Reset { ~Reset() { BeforeRemovalForTesting(nullptr); } } reset;
    DeletionSession session;
    QCOMPARE(session.DeleteListed("C:\\d\\x.tmp", x), ERROR_NOT_SAME_OBJECT);
    // Without this, a refusal for some other reason, before the hook was ever reached, would pass
    // as success.
    QVERIFY(struck);
    QCOMPARE(t.read("d/x.tmp"), std::string("the user's new work"));
    // Nothing of the session's is left in the folder, and the next row goes as usual.
    QCOMPARE(session.DeleteListed("C:\\d\\y.tmp", y), ERROR_SUCCESS);
    const std::vector<std::string> left = t.snapshot();
    // Neither y.tmp nor a leftover of the session's own may be in the count.
    QCOMPARE(left.size(), std::size_t{2});   // d and d/x.tmp
}

void FileSystemTest::sessionLeavesFileOpenedAtTheLastMoment_data() {
    // What the process had set for SIGIO, the signal a broken lease raises by default (and whose
    // default action ends the process).
    QTest::addColumn<QString>("sigio");
    QTest::newRow("default") << "default";
    QTest::newRow("a handler of the program's own") << "handler";
}

namespace {
// A signal handler gets no context of its own, so the counter has to live outside the test object.
// It is atomic because the handler can run at any point.
std::atomic<int> gSigioSeen{0};
void CountSigio(int) { gSigioSeen.fetch_add(1); }
}  // namespace

void FileSystemTest::sessionLeavesFileOpenedAtTheLastMoment() {
    // Another opens the file after the lease was taken and before the removal: the lease breaks,
    // the file stays, and the process lives on whatever SIGIO was set to.
    QFETCH(QString, sigio);
    if (!OpenFilesCheckable()) QSKIP("no write leases here");
    struct sigaction before {};
    // Only asks for the present action; the guard below puts it back when the slot ends.
    QCOMPARE(::sigaction(SIGIO, nullptr, &before), 0);
    struct RestoreSigio {
        struct sigaction saved;
        ~RestoreSigio() { ::sigaction(SIGIO, &saved, nullptr); }
    } restore{before};
    // In the "default" row nothing is installed, so a SIGIO that arrived under the default action
    // would end the whole test process. Reaching the checks further down is itself part of that
    // row's result.
    if (sigio == "handler") {
        struct sigaction handler {};
        handler.sa_handler = CountSigio;
        QCOMPARE(::sigaction(SIGIO, &handler, nullptr), 0);
    }
    gSigioSeen = 0;
    TempTree t;
    t.touch("x.tmp", "listed");
    kelvane::test::useDrives("C=" + t.root());
    const EntryIdentity x = identityOf("C:\\x.tmp");
    int opened = -1;
    int openError = 0;
    BeforeRemovalForTesting([&](int folderFd, const char* name) {
        // A non-blocking open starts the break and returns at once (EWOULDBLOCK) instead of
        // waiting out the lease.
        opened = ::openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Copied at once, as later calls inside the session may overwrite errno.
        openError = errno;
    });
    struct Reset { ~Reset() { BeforeRemovalForTesting(nullptr); } } reset;
    DeletionSession session;
    QCOMPARE(session.DeleteListed("C:\\x.tmp", x), ERROR_SHARING_VIOLATION);
    // Closed before the comparison, since a failing QCOMPARE would return and leave the descriptor
    // open.
    if (opened >= 0) ::close(opened);
    QCOMPARE(opened, -1);
    // Also proves that the hook ran: opened starts at -1 and would pass the line above by itself,
    // whereas openError starts at 0.
    QCOMPARE(openError, EWOULDBLOCK);
    QCOMPARE(t.read("x.tmp"), std::string("listed"));
    // A handler of the program's own is left alone and not called: the break goes to SIGURG.
    if (sigio == "handler") {
        QCOMPARE(gSigioSeen.load(), 0);
        struct sigaction now {};
        QCOMPARE(::sigaction(SIGIO, nullptr, &now), 0);
        // The session must not have put an action of its own in place of the program's, nor left
        // one behind.
        QVERIFY(now.sa_handler == CountSigio);
    }
}

void FileSystemTest::sessionThatChecksOnlyRemovesNothing() {
    TempTree t;
    t.touch("free.tmp", "would go");
    t.touch("busy.tmp", "in use");
    t.touch("changed.tmp", "listed");
    t.touch("link-target.txt", "not listed");
    kelvane::test::useDrives("C=" + t.root());
    const EntryIdentity free = identityOf("C:\\free.tmp");
    const EntryIdentity busy = identityOf("C:\\busy.tmp");
    const EntryIdentity changed = identityOf("C:\\changed.tmp");
    // Comes after the identities and before the snapshot. The file keeps its inode and gets new
    // content, so only the stamps in the identity can tell the difference.
    t.touch("changed.tmp", "rewritten in place");
    QFile held(QString::fromStdString(t.path("busy.tmp")));
    // The file stays open to the end of the slot, so the session finds it in use.
    QVERIFY(held.open(QIODevice::ReadOnly));
    const auto before = t.snapshot();
    DeletionSessionOptions checking;
    // With checkOnly the session returns the codes a real deletion would meet and leaves the tree
    // alone.
    checking.checkOnly = true;
    DeletionSession session(std::move(checking));
    RemovedFile removed;
    QCOMPARE(session.DeleteListed("C:\\free.tmp", free, &removed), ERROR_SUCCESS);
    // Filled in although nothing was removed; free.tmp has no second hard link.
    QCOMPARE(removed.lastName, true);
    QCOMPARE(session.DeleteListed("C:\\busy.tmp", busy), ERROR_SHARING_VIOLATION);
    // The same object with changed content has its own code. ERROR_NOT_SAME_OBJECT is for another
    // object under the name.
    QCOMPARE(session.DeleteListed("C:\\changed.tmp", changed), ERROR_FILE_INVALID);
    QCOMPARE(t.snapshot(), before);
}

void FileSystemTest::identityWithoutStampsIsNeverDeleted_data() {
    // What was taken out of the listed identity; the file itself is unchanged.
    QTest::addColumn<QString>("cut");
    QTest::addColumn<uint>("error");
    // The two cuts give different codes: without stamps the identity is not fit for use, while a
    // birth of 0 is compared with the file's real one and found to differ.
    QTest::newRow("no stamps") << "stamps" << uint(ERROR_INVALID_DATA);
    QTest::newRow("no birth (0) where the file system keeps one") << "birth" << uint(ERROR_NOT_SAME_OBJECT);
}

void FileSystemTest::identityWithoutStampsIsNeverDeleted() {
    QFETCH(QString, cut);
    QFETCH(uint, error);
    TempTree t;
    t.touch("d/x.tmp", "listed");
    kelvane::test::useDrives("C=" + t.root());
    EntryIdentity id = identityOf("C:\\d\\x.tmp");
    if (cut == "birth") {
        // Where the birth is 0 already, setting it to 0 changes nothing, and the identity would
        // still be the file's own.
        if (id.birth == 0) QSKIP("this file system keeps no birth");
        id.birth = 0;
    } else {
        id.stamped = false;
    }
    DeletionSession session;
    // Both ways of deleting have to refuse with the same code. The first call leaves the file in
    // place, so the second meets the same situation.
    QCOMPARE(session.DeleteListed("C:\\d\\x.tmp", id), DWORD(error));
    QCOMPARE(DeleteFile("C:\\d\\x.tmp", &id), DWORD(error));
    QVERIFY(t.exists("d/x.tmp"));
}

QTEST_GUILESS_MAIN(FileSystemTest)
#include "file_system_test.moc"
