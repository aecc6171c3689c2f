// Drive letters from KELVANE_DRIVES and from mount tables, the drive box's texts, the drive of the
// current folder and the prefix folder.
#include <QDir>
#include <QtTest>

#include <atomic>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include "platform/drives.h"
#include "platform/paths.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane::platform;
using kelvane::test::TempTree;

namespace {

// With no default label the compiler can warn when a DriveType is added and not handled here. A
// value outside the enumerators gives "?", which then shows up in the compared text.
const char* typeName(DriveType t) {
    switch (t) {
    case DriveType::Removable: return "removable";
    case DriveType::Fixed: return "fixed";
    case DriveType::Remote: return "remote";
    case DriveType::CdRom: return "cdrom";
    case DriveType::RamDisk: return "ram";
    }
    return "?";
}

// One line per drive: "C /root fixed [LABEL] source".
QString describe(const std::vector<Drive>& drives) {
    QStringList lines;
    // The lines follow the order of the vector, so comparing the text also checks the order.
    // trimmed removes the blank left at the end when a drive has no source: "C / fixed []".
    for (const Drive& d : drives)
        lines << QString::fromUtf8(std::string(1, d.letter) + " " + d.root + " " + typeName(d.type) + " [" +
                                   d.label + "] " + d.source)
                     .trimmed();
    // join puts no newline after the last line, and no drives at all give an empty text, as the
    // row "missing folder skipped" expects.
    return lines.join('\n');
}

// A mountinfo line in the kernel's shape.
QByteArray mount(int id, const char* device, const char* root, const char* point, const char* fs, const char* source) {
    // The fields are id, parent (fixed at 1), device number, root inside the file system, mount
    // point, options, one optional field, a lone hyphen, type, source and options. Texts go in
    // unchanged, so a caller that wants a blank in a mount point must write it as the kernel does,
    // \040.
    return QByteArray::number(id) + " 1 " + device + " " + root + " " + point + " rw,relatime shared:1 - " + fs + " " +
           source + " rw\n";
}

// Follows links, as stat does. 0 stands for failure, so a comparison with this result proves
// something only together with a check that the device is not 0.
std::uint64_t deviceOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : 0;
}

}  // namespace

// Some slots hand text to ParseDriveList or ParseMountInfo and compare the result through
// describe. Others install a drive list with useDrives and then ask the process-wide lookups. Such
// a list is not taken back at the end of a slot, so a slot that depends on the drives has to
// install its own first.
class DrivesTest : public QObject {
    Q_OBJECT

private slots:
    void parseDriveSpec_data();
    void parseDriveSpec();
    void parseMountInfo_data();
    void parseMountInfo();
    void lettersStopAtZ();
    void drivesComeFromTheEnvironmentAndReload();
    void reloadWhileAnotherThreadLooksUp();
    void mountPointsListTheSystemMounts();
    void driveEntryText_data();
    void driveEntryText();
    void driveOfCurrentFolder_data();
    void driveOfCurrentFolder();
    void prefixFolder_data();
    void prefixFolder();
};

// An entry reads letter=folder, optionally followed by :type, :label and :source; entries are
// separated by semicolons. Without a type the drive is fixed. An entry that cannot be used is
// dropped by itself, and the rest of the list stays in force.
void DrivesTest::parseDriveSpec_data() {
    QTest::addColumn<QString>("driveList");
    QTest::addColumn<QString>("drives");

    QTest::newRow("one fixed drive") << "C=/srv/c" << "C /srv/c fixed []";
    QTest::newRow("type and label") << "C=/srv/c;D=/media/key:removable:KEY" << "C /srv/c fixed []\nD /media/key removable [KEY]";
    // "network" and "remote" are two words for one type; both come out as remote.
    QTest::newRow("every type word") << "E=/e:cdrom:DVD;F=/f:ram;G=/g:fixed:SYS;H=/h:network;I=/i:remote"
                                     << "E /e cdrom [DVD]\nF /f ram []\nG /g fixed [SYS]\nH /h remote []\nI /i remote []";
    QTest::newRow("type words ignore case") << "D=/d:REMOVABLE" << "D /d removable []";
    // Splitting ends after the label: whatever follows the third colon is the source, so
    // "server:/export/home" comes through whole.
    QTest::newRow("network source keeps its colons") << "N=/mnt/n:network:SHARE:server:/export/home"
                                                     << "N /mnt/n remote [SHARE] server:/export/home";
    QTest::newRow("lower-case letter becomes upper") << "d=/d" << "D /d fixed []";
    QTest::newRow("listed in letter order") << "F=/f;C=/c;D=/d" << "C /c fixed []\nD /d fixed []\nF /f fixed []";
    // Dropping trailing slashes must spare the root folder: "/srv//c/" becomes "/srv/c", but "/"
    // must not shrink to an empty path.
    QTest::newRow("trailing and doubled slashes dropped") << "C=/srv//c/;D=/" << "C /srv/c fixed []\nD / fixed []";
    QTest::newRow("label with blanks and UTF-8") << "C=/c:fixed:Мой диск" << "C /c fixed [Мой диск]";
    QTest::newRow("relative folder skipped") << "C=srv/c;D=/d" << "D /d fixed []";
    // In turn a digit, two letters, no letter at all and a letter outside A to Z. E alone is left.
    QTest::newRow("bad letters skipped") << "1=/one;CD=/two;=/three;É=/four;E=/e" << "E /e fixed []";
    // "C=" has an empty folder and "D" no equals sign at all, so the list ends up empty.
    QTest::newRow("missing folder skipped") << "C=;D" << "";
    QTest::newRow("unknown type skipped") << "C=/c:floppy;D=/d" << "D /d fixed []";
    // The first entry wins, and letters are compared after being made upper-case: "c" counts as a
    // second C.
    QTest::newRow("second use of a letter skipped") << "C=/first;c=/second" << "C /first fixed []";
    QTest::newRow("empty entries and blanks ignored") << " ;C=/c; ;" << "C /c fixed []";
}

void DrivesTest::parseDriveSpec() {
    QFETCH(QString, driveList);
    QFETCH(QString, drives);
    QCOMPARE(describe(ParseDriveList(driveList.toStdString())), drives);
}

// The root folder gets C: and the other drives get letters from D: on, in the order of their mount
// points. The labels in the expected texts come from the small map in parseMountInfo, looked up by
// source: /dev/sda2 gives DATA, /dev/sda3 has no entry and gives [].
void DrivesTest::parseMountInfo_data() {
    QTest::addColumn<QByteArray>("mountinfo");
    QTest::addColumn<QString>("drives");

    // Most rows begin with this line. Its device number 254:0 is what the rows about bind mounts
    // of the root file system repeat.
    const QByteArray root = mount(28, "254:0", "/", "/", "ext4", "/dev/sda1");
    QTest::newRow("root is C: with its label") << root << "C / fixed [SYSTEM]";
    QTest::newRow("no root line still gives C: as /")
        << mount(30, "8:2", "/", "/data", "ext4", "/dev/sda2") << "C / fixed []\nD /data fixed [DATA]";
    // These mount points do not lie under /proc, /sys, /dev or /run, so the file system type alone
    // has to rule them out.
    QTest::newRow("pseudo file systems get no letter")
        << root + mount(40, "0:40", "/", "/mnt/auto", "autofs", "systemd-1") +
               mount(41, "0:41", "/", "/mnt/bin", "binfmt_misc", "binfmt_misc") +
               mount(42, "0:42", "/", "/cg", "cgroup2", "cgroup2") + mount(43, "0:43", "/", "/mnt/q", "mqueue", "mqueue")
        << "C / fixed [SYSTEM]";
    // The ext4 line is the telling one: its type would earn a letter elsewhere, but its place
    // below /run takes it away.
    QTest::newRow("system folders get no letter whatever is mounted there")
        << root + mount(22, "0:21", "/", "/proc", "proc", "proc") + mount(26, "0:24", "/", "/dev/shm", "tmpfs", "tmpfs") +
               mount(27, "8:2", "/", "/run/media/u/DATA", "ext4", "/dev/sda2") +
               mount(29, "0:26", "/", "/sys/fs/cgroup", "tmpfs", "tmpfs")
        << "C / fixed [SYSTEM]";
    // "/running" starts with the text "/run", so folder names have to be compared whole, up to a
    // slash.
    QTest::newRow("a folder merely starting like a system folder keeps its letter")
        << root + mount(30, "8:2", "/", "/running", "ext4", "/dev/sda2") << "C / fixed [SYSTEM]\nD /running fixed [DATA]";
    // Type and place decide together: the same squashfs gets no letter below /snap and becomes D:
    // at /opt/image.
    QTest::newRow("snap images get no letter, other squashfs do")
        << root + mount(50, "7:0", "/", "/snap/core/123", "squashfs", "/dev/loop0") +
               mount(51, "7:1", "/", "/opt/image", "squashfs", "/dev/loop1")
        << "C / fixed [SYSTEM]\nD /opt/image fixed []";
    // udf on a loop device is a CD-ROM by its type, and ext2 on /dev/sr1 by its device. The vfat
    // drive is removable because the isRemovable callback says so for /dev/sdb1.
    QTest::newRow("types: RAM, CD-ROM by file system or device, removable")
        << root + mount(31, "0:30", "/", "/tmp", "tmpfs", "tmpfs") + mount(32, "0:31", "/", "/mnt/ram", "ramfs", "none") +
               mount(33, "11:0", "/", "/media/dvd", "iso9660", "/dev/sr0") +
               mount(34, "11:1", "/", "/media/bd", "ext2", "/dev/sr1") + mount(35, "7:5", "/", "/media/img", "udf", "/dev/loop5") +
               mount(36, "8:17", "/", "/media/key", "vfat", "/dev/sdb1")
        << "C / fixed [SYSTEM]\nD /media/bd cdrom []\nE /media/dvd cdrom [DVD]\nF /media/img cdrom []\n"
           "G /media/key removable [USBKEY]\nH /mnt/ram ram []\nI /tmp ram []";
    // The last source, "sr0:/export", begins like the name of a CD-ROM device. The nfs type has to
    // win over that likeness, so the drive comes out as remote.
    QTest::newRow("network drives carry their source and no label")
        << root + mount(60, "0:50", "/", "/net/home", "nfs4", "srv:/export/home") +
               mount(61, "0:51", "/", "/net/smb", "cifs", "//nas/share") +
               mount(62, "0:52", "/", "/net/ssh", "fuse.sshfs", "me@host:/") + mount(63, "0:53", "/", "/net/p9", "9p", "hostshare") +
               mount(64, "0:54", "/", "/net/ceph", "ceph", "10.0.0.1:/") + mount(65, "0:55", "/", "/net/s3", "smb3", "//nas/s3") +
               mount(66, "0:56", "/", "/net/srv", "nfs", "sr0:/export")
        << "C / fixed [SYSTEM]\nD /net/ceph remote [] 10.0.0.1:/\nE /net/home remote [] srv:/export/home\n"
           "F /net/p9 remote [] hostshare\nG /net/s3 remote [] //nas/s3\nH /net/smb remote [] //nas/share\n"
           "I /net/srv remote [] sr0:/export\nJ /net/ssh remote [] me@host:/";
    QTest::newRow("letters follow mount points, not mount order")
        << root + mount(70, "8:3", "/", "/zz", "ext4", "/dev/sda3") + mount(71, "8:4", "/", "/aa", "ext4", "/dev/sda4") +
               mount(72, "8:5", "/", "/mm", "ext4", "/dev/sda5")
        << "C / fixed [SYSTEM]\nD /aa fixed []\nE /mm fixed []\nF /zz fixed []";
    // Device number and root folder are both the same. /data keeps the letter because it was
    // mounted first, although /backup comes first in the alphabet.
    QTest::newRow("second mount of the same device and folder is a bind mount")
        << root + mount(30, "8:2", "/", "/data", "ext4", "/dev/sda2") + mount(31, "8:2", "/", "/backup", "ext4", "/dev/sda2")
        << "C / fixed [SYSTEM]\nD /data fixed [DATA]";
    QTest::newRow("bind mount of the root file system gets no letter")
        << root + mount(30, "254:0", "/", "/mnt/again", "ext4", "/dev/sda1") << "C / fixed [SYSTEM]";
    // The root field /srv/data lies inside a device that already has its letter through "/", so
    // this mount shows nothing new.
    QTest::newRow("bind mount of a folder of the root file system gets no letter")
        << root + mount(30, "254:0", "/srv/data", "/mnt/data", "ext4", "/dev/sda1") << "C / fixed [SYSTEM]";
    QTest::newRow("bind mount of a folder of another drive gets no letter")
        << root + mount(30, "8:2", "/", "/data", "ext4", "/dev/sda2") + mount(31, "8:2", "/photos/2024", "/photos", "ext4", "/dev/sda2")
        << "C / fixed [SYSTEM]\nD /data fixed [DATA]";
    // The line of the folder comes before the line of the whole device. Whether a mount is a bind
    // mount can therefore be decided only once the full table has been read.
    QTest::newRow("bind mount listed before the mount it comes from gets no letter")
        << root + mount(30, "8:2", "/photos", "/photos", "ext4", "/dev/sda2") + mount(31, "8:2", "/", "/data", "ext4", "/dev/sda2")
        << "C / fixed [SYSTEM]\nD /data fixed [DATA]";
    // "/@" is a text prefix of "/@home", and "/data" of "/data2", yet neither folder contains the
    // other. Comparing whole names keeps them apart, so they have letters of their own. The labels
    // repeat because the source device is the same.
    QTest::newRow("folders of one device side by side (subvolumes) each keep a letter")
        << mount(28, "0:33", "/@", "/", "btrfs", "/dev/sda1") + mount(29, "0:33", "/@home", "/home", "btrfs", "/dev/sda1") +
               mount(30, "8:2", "/data", "/a", "ext4", "/dev/sda2") + mount(31, "8:2", "/data2", "/b", "ext4", "/dev/sda2")
        << "C / fixed [SYSTEM]\nD /a fixed [DATA]\nE /b fixed [DATA]\nF /home fixed [SYSTEM]";
    // The second line decides the type as well: D: is now a RAM drive without a label, not the
    // ext4 drive underneath.
    QTest::newRow("a later mount on the same folder hides the earlier")
        << root + mount(30, "8:2", "/", "/data", "ext4", "/dev/sda2") + mount(31, "0:60", "/", "/data", "tmpfs", "tmpfs")
        << "C / fixed [SYSTEM]\nD /data ram []";
    // \040 is a blank, \011 a tab and \134 a backslash. The doubled backslashes are C++ spelling;
    // the text handed over holds single ones.
    QTest::newRow("octal escapes in mount points decoded")
        << root + mount(30, "8:2", "/", "/media/My\\040Disk\\011tab\\134back", "ext4", "/dev/sda2")
        << "C / fixed [SYSTEM]\nD /media/My Disk\ttab\\back fixed [DATA]";
    // Three optional fields stand before the hyphen here, so type and source have to be found from
    // the hyphen and not by counting fields. The line for /short breaks off after the mount point
    // and is dropped.
    QTest::newRow("optional fields of any number, garbage lines skipped")
        << root + "30 1 8:2 / /data rw shared:5 master:2 propagate_from:1 - ext4 /dev/sda2 rw\n" +
               "not a mount line\n31 1 8:3 / /short\n\n"
        << "C / fixed [SYSTEM]\nD /data fixed [DATA]";
}

void DrivesTest::parseMountInfo() {
    QFETCH(QByteArray, mountinfo);
    QFETCH(QString, drives);
    // A fixed map in place of a lookup in the system, so that the rows do not depend on the disks
    // of the machine running them.
    const std::map<std::string, std::string> labels = {
        {"/dev/sda1", "SYSTEM"}, {"/dev/sda2", "DATA"}, {"/dev/sdb1", "USBKEY"}, {"/dev/sr0", "DVD"}};
    const auto labelOf = [&](const std::string& node) {
        const auto it = labels.find(node);
        return it == labels.end() ? std::string() : it->second;
    };
    const auto isRemovable = [](const std::string& node) { return node == "/dev/sdb1"; };
    QCOMPARE(describe(ParseMountInfo(mountinfo.toStdString(), labelOf, isRemovable)), drives);
}

void DrivesTest::lettersStopAtZ() {
    QByteArray text = mount(1, "254:0", "/", "/", "ext4", "/dev/sda1");
    // The two-digit names /m/10 to /m/39 sort alike as text and as numbers. The device numbers
    // differ from one another, so the mounts are not taken for bind mounts of one device even
    // though they share a source.
    for (int i = 0; i < 30; ++i)
        text += mount(100 + i, QByteArray("9:" + QByteArray::number(i)).constData(), "/",
                      QByteArray("/m/" + QByteArray::number(10 + i)).constData(), "ext4", "/dev/md0");
    const auto drives = ParseMountInfo(text.toStdString(), [](const std::string&) { return std::string(); },
                                       [](const std::string&) { return false; });
    // C to Z are 24 letters. The root takes C, the 23 left go to /m/10 up to /m/32, and the last
    // seven mounts get none.
    QCOMPARE(drives.size(), std::size_t(24));
    QCOMPARE(drives.front().letter, 'C');
    QCOMPARE(drives[1].root, std::string("/m/10"));
    QCOMPARE(drives.back().letter, 'Z');
    QCOMPARE(drives.back().root, std::string("/m/32"));
}

void DrivesTest::drivesComeFromTheEnvironmentAndReload() {
    TempTree tree;
    tree.mkdir("c");
    tree.mkdir("key");
    // The letter e is given in lower case on purpose: the lookups below find the drive as both 'e'
    // and 'E'.
    kelvane::test::useDrives("C=" + tree.path("c") + ";e=" + tree.path("key") + ":removable:KEY;P=/proc");
    const std::shared_ptr<const DriveList> first = CurrentDrives();
    QCOMPARE(first->drives.size(), std::size_t(3));
    const Drive* key = first->Find('e');
    QVERIFY(key);
    // The same pointer for both cases means the same element. It points into the list, so it is
    // good only while first holds that list.
    QCOMPARE(key, first->Find('E'));
    QCOMPARE(key->root, tree.path("key"));
    QCOMPARE(key->type, DriveType::Removable);
    QCOMPARE(key->device, deviceOf(tree.path("key")));
    QVERIFY(key->device != 0);
    QVERIFY(first->Find('P')->device != key->device);   // /proc is a file system of its own
    // A letter without a drive and a character that is no letter both give null, so callers have
    // to test the result before using it.
    QVERIFY(!first->Find('D'));
    QVERIFY(!first->Find('1'));

    // The folder that was C: is now D:. The new list takes the place of the old one and is not
    // merged into it, so C: must be gone.
    kelvane::test::useDrives("D=" + tree.path("c"));
    QCOMPARE(describe(CurrentDrives()->drives), QString::fromStdString("D " + tree.path("c") + " fixed []"));
    QVERIFY(!CurrentDrives()->Find('C'));
    // This lookup is a second way to the drives, so it is checked for having followed the reload
    // too.
    QVERIFY(!CurrentDrivesOfThisThread()->Find('C'));
    // The list read before the reload stays whole for whoever holds it.
    QCOMPARE(first->drives.size(), std::size_t(3));
    QCOMPARE(first->Find('E')->root, tree.path("key"));

    // A folder that does not exist keeps its drive: Find still succeeds, and the device of 0 is
    // what tells that it could not be examined.
    kelvane::test::useDrives("C=/no/such/folder");
    QCOMPARE(CurrentDrives()->Find('C')->device, std::uint64_t(0));
    QCOMPARE(CurrentDrivesOfThisThread()->Find('C')->root, std::string("/no/such/folder"));
}

void DrivesTest::reloadWhileAnotherThreadLooksUp() {
    // A thread turns paths into Linux paths, row after row, while this one reloads the drives
    // between two lists: every answer comes from one list or the other, never from one being
    // replaced (the sanitizers see a list freed or rewritten under a reader).
    TempTree tree;
    tree.mkdir("one");
    tree.mkdir("two");
    const std::string one = "C=" + tree.path("one");
    const std::string two = "C=" + tree.path("two");
    // Must come before the thread starts: otherwise its first lookup could meet a list left by an
    // earlier slot and count that as wrong.
    kelvane::test::useDrives(one);
    std::atomic<bool> done{false};
    // The thread counts failures instead of using QCOMPARE, which on failure merely returns from
    // the function it stands in, here the lambda.
    std::atomic<int> wrong{0};
    std::atomic<int> looked{0};
    std::thread reader([&] {
        while (!done.load()) {
            const auto path = ToLinuxPath("C:\\x");
            if (!path || (*path != tree.path("one") + "/x" && *path != tree.path("two") + "/x")) ++wrong;
            // A separate read: the list may have been replaced since the path above was built.
            // Each answer is therefore checked by itself and not against the other. Holding the
            // shared_ptr keeps the list alive while c points into it.
            const std::shared_ptr<const DriveList> drives = CurrentDrives();
            const Drive* c = drives->Find('C');
            if (!c || (c->root != tree.path("one") && c->root != tree.path("two"))) ++wrong;
            ++looked;
        }
    });
    // The first list was "one" and even rounds install "two", so each reload really changes the
    // drives.
    for (int i = 0; i < 40; ++i) {
        // Read before the reload; the loop below then waits for two more passes of the reader.
        // Without that wait, the forty reloads could be over before the thread had looked anything
        // up.
        const int before = looked.load();
        kelvane::test::useDrives(i % 2 == 0 ? two : one);
        while (looked.load() < before + 2) std::this_thread::yield();
    }
    // Has to come before join, or the reader would loop for ever. No QCOMPARE may stand between
    // the start of the thread and join: its early return would destroy a thread that can still be
    // joined, which ends the program.
    done = true;
    reader.join();
    QCOMPARE(wrong.load(), 0);
}

void DrivesTest::mountPointsListTheSystemMounts() {
    kelvane::test::useDrives("C=/tmp");
    const std::shared_ptr<const DriveList> drives = CurrentDrives();
    // The drive list names only /tmp, so these two mount points must come from the system and not
    // from the list.
    QVERIFY(drives->mountPoints.count("/"));
    QVERIFY(drives->mountPoints.count("/proc"));
    QVERIFY(!drives->mountPoints.count("/tmp/surely-not-a-mount-point"));
}

// After the letter comes the label, upper-cased in brackets, or without a label the mount point as
// written. A removable drive shows the letter alone even when it has a label. A network drive
// prefers its source, upper-cased and without brackets, then its label, then its mount point.
void DrivesTest::driveEntryText_data() {
    QTest::addColumn<QString>("driveList");
    QTest::addColumn<QString>("text");

    QTest::newRow("fixed drive with label upper-cased") << "C=/c:fixed:System" << "C: [SYSTEM]";
    QTest::newRow("fixed drive without label shows its mount point") << "C=/" << "C: [/]";
    QTest::newRow("mount point as it is, not upper-cased") << "D=/home/Ann/Media:fixed" << "D: [/home/Ann/Media]";
    QTest::newRow("removable drive shows the letter alone") << "A=/a:removable:FLOPPY" << "A:";
    QTest::newRow("removable drive without label: the letter alone") << "A=/media/usb:removable" << "A:";
    QTest::newRow("CD-ROM and RAM drives show their label") << "E=/e:cdrom:Films" << "E: [FILMS]";
    QTest::newRow("CD-ROM without label") << "E=/media/cdrom:cdrom" << "E: [/media/cdrom]";
    QTest::newRow("RAM drive without label") << "R=/dev/shm:ram" << "R: [/dev/shm]";
    // The label is LBL and the source starts after the colon behind it, at "//nas/share". With a
    // source present, the label does not appear.
    QTest::newRow("network drive shows its source upper-cased") << "N=/n:network:LBL://nas/share" << "N: //NAS/SHARE";
    QTest::newRow("network drive without source shows its label") << "N=/n:network:Backup" << "N: [BACKUP]";
    QTest::newRow("network drive without source or label shows its mount point") << "N=/mnt/nas:network" << "N: [/mnt/nas]";
    QTest::newRow("Cyrillic label upper-cased") << "C=/c:fixed:мой диск" << "C: [МОЙ ДИСК]";
    QTest::newRow("Cyrillic mount point as it is") << "D=/media/Диск:fixed" << "D: [/media/Диск]";
}

void DrivesTest::driveEntryText() {
    QFETCH(QString, driveList);
    QFETCH(QString, text);
    const auto drives = ParseDriveList(driveList.toStdString());
    // The parser drops entries it cannot use, so a mistake in a row would leave an empty list, and
    // front() on that is undefined.
    QCOMPARE(drives.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(DriveEntryText(drives.front())), text);
}

void DrivesTest::driveOfCurrentFolder_data() {
    QTest::addColumn<QString>("folder");   // relative to the fixture
    QTest::addColumn<QString>("letter");   // "" when on no drive

    QTest::newRow("drive root itself") << "a" << "C";
    QTest::newRow("deep inside a drive") << "a/x/y" << "C";
    // a/inner/z lies both below the root of C: and below that of E:. The longer root, a/inner,
    // decides.
    QTest::newRow("longest root wins") << "a/inner/z" << "E";
    QTest::newRow("a root is a whole name, not a text prefix") << "ab/x" << "D";
    // L: has the link as its root while the current folder is reached by the real name, so the two
    // match only once the link is resolved.
    QTest::newRow("drive given through a link") << "real/x" << "L";
    QTest::newRow("on no drive") << "other" << "";
}

void DrivesTest::driveOfCurrentFolder() {
    QFETCH(QString, folder);
    QFETCH(QString, letter);
    TempTree tree;
    for (const char* d : {"a/x/y", "a/inner/z", "ab/x", "real/x", "other"}) tree.mkdir(d);
    tree.symlink(tree.path("real"), "link");
    kelvane::test::useDrives("C=" + tree.path("a") + ";D=" + tree.path("ab") + ";E=" + tree.path("a/inner") +
                             ";L=" + tree.path("link"));

    // The current folder belongs to the whole process. It is put back before the final comparison,
    // since a failing QCOMPARE returns at once and would leave later slots inside this tree.
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QString::fromStdString(tree.path(folder.toStdString()))));
    const auto found = DriveOfCurrentFolder();
    QVERIFY(QDir::setCurrent(saved));
    // No drive becomes a null QString, which compares equal to the empty letter of the row.
    QCOMPARE(found ? QString(QChar(*found)) : QString(), letter);
}

void DrivesTest::prefixFolder_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("expected");

    // The prefix is taken as it is; the "kelvane" folder is appended only in the cases that
    // follow.
    QTest::newRow("KELVANE_PREFIX wins") << "/p/prefix" << "/p/config" << "/p/home" << "/p/prefix";
    // The slash at the end of the value must not be doubled in the result.
    QTest::newRow("else the XDG config folder") << "" << "/p/config/" << "/p/home" << "/p/config/kelvane";
    QTest::newRow("else the home's .config") << "" << "" << "/p/home" << "/p/home/.config/kelvane";
    QTest::newRow("a relative XDG config folder is ignored") << "" << "config" << "/p/home" << "/p/home/.config/kelvane";
}

void DrivesTest::prefixFolder() {
    QFETCH(QString, prefix);
    QFETCH(QString, config);
    QFETCH(QString, home);
    QFETCH(QString, expected);
    const QByteArray savedPrefix = qgetenv("KELVANE_PREFIX"), savedConfig = qgetenv("XDG_CONFIG_HOME"),
                     savedHome = qgetenv("HOME");
    // An empty column is handed over as a null pointer and not as an empty text.
    const auto set = [](const char* name, const QString& value) {
        kelvane::test::setEnv(name, value.isEmpty() ? nullptr : value.toUtf8().constData());
    };
    set("KELVANE_PREFIX", prefix);
    set("XDG_CONFIG_HOME", config);
    set("HOME", home);
    // The folder is read while the changed variables are in place and compared only after the old
    // values have been handed back. A failing QCOMPARE leaves the slot at once, so comparing here
    // would pass the row's values on to later slots.
    const std::string folder = PrefixFolder();
    kelvane::test::setEnv("KELVANE_PREFIX", savedPrefix.constData());
    kelvane::test::setEnv("XDG_CONFIG_HOME", savedConfig.constData());
    kelvane::test::setEnv("HOME", savedHome.constData());
    QCOMPARE(QString::fromStdString(folder), expected);
}

QTEST_GUILESS_MAIN(DrivesTest)
#include "drives_test.moc"
