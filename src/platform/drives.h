#pragma once
// Drive letters over Linux mounts, and the program's prefix folder.
//
// C: is always "/"; other mounts get D: onwards by mount point. KELVANE_DRIVES
// ("C=/path;D=/other:removable:LABEL") replaces detection entirely. The list is read once and
// kept; ReloadDrives() reads it again (tests call it after changing KELVANE_DRIVES).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kelvane::platform {

enum class DriveType { Removable, Fixed, Remote, CdRom, RamDisk };

struct Drive {
    char letter = 'C';          // 'A'..'Z', upper case
    std::string root;           // Linux path of the drive's root folder, no trailing '/' except for "/" itself
    DriveType type = DriveType::Fixed;
    std::string label;          // volume label, may be empty
    std::string source;         // mount source (the connected path of a network drive)
    std::uint64_t device = 0;   // st_dev of the root folder; 0 when it could not be read
};

// The drives and the mount points as read at one time. A list once handed out never changes: a
// reload makes a new one, and whoever holds the old one keeps it whole.
struct DriveList {
    std::vector<Drive> drives;                     // in letter order
    // Every mount point of the system (Linux paths, octal escapes of mountinfo decoded), whether or
    // not it has a letter: enumeration leaves these out of folder listings, since a drive is one
    // file system.
    std::unordered_set<std::string> mountPoints;

    // The drive with this letter (either case), or nullptr; valid while the list is held.
    const Drive* Find(char letter) const;
};

// The list as last read: read on first use, again by ReloadDrives(). Thread-safe; never null.
std::shared_ptr<const DriveList> CurrentDrives();
// The same for look-ups made row after row: the calling thread keeps the list it was last given
// and asks for it again only after a reload, so that a call costs one atomic load. The reference
// stays valid until this thread calls it again; copy the pointer to keep the list longer.
const std::shared_ptr<const DriveList>& CurrentDrivesOfThisThread();
// Reads the drives again (tests call it after changing KELVANE_DRIVES); lists already handed out
// stay as they were.
void ReloadDrives();

// The letter of the drive that holds the process's current folder (longest root prefix), if any.
std::optional<char> DriveOfCurrentFolder();

// The drive box's text for a drive: "C: [LABEL]" (label upper-cased; without a label the mount
// point as it is, "C: [/]", "D: [/home]"), "A:" for a removable drive, "X: " + source upper-cased
// for a network drive (its bracket as above when the source is empty).
std::string DriveEntryText(const Drive& drive);

// Parses KELVANE_DRIVES. Entries with a bad letter or a relative folder are skipped.
// Types: removable, fixed, cdrom, ram, network (also remote); default fixed.
std::vector<Drive> ParseDriveList(std::string_view driveList);

// Parses the text of /proc/self/mountinfo into drives, applying the exclusions (pseudo file
// systems, /proc /sys /dev /run, snap squashfs, second mounts of the same device and root) and the
// type rules. labelOf(deviceNode) gives a label or ""; isRemovable(deviceNode) tells removable
// block devices. Letters: "/" is C:, the rest D: onwards sorted by mount point.
std::vector<Drive> ParseMountInfo(std::string_view mountinfo,
                                  const std::function<std::string(const std::string&)>& labelOf,
                                  const std::function<bool(const std::string&)>& isRemovable);

// The prefix folder: $KELVANE_PREFIX, else $XDG_CONFIG_HOME/kelvane, else ~/.config/kelvane.
// Not created here.
std::string PrefixFolder();

}  // namespace kelvane::platform
