#pragma once
// The desktop's trash, laid out as the freedesktop.org Trash specification says, so that file
// managers, `gio trash` and trash-cli list and restore what is put there. A file goes to the trash
// of its own file system, never copied: the home trash ($XDG_DATA_HOME/Trash) when it is on the
// home trash's file system, else $topdir/.Trash/$uid (only where $topdir/.Trash is a real folder
// with the sticky bit) or $topdir/.Trash-$uid ($topdir: the top of the file's file system). Its
// info/NAME.trashinfo is made first (never over another), then the file is renamed into files/NAME
// (never over another). Errors are the codes of win_types.h; nothing throws.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/win_types.h"

namespace kelvane::platform {

// A file in a trash, as the program put it there: where, and who it was after the move (its
// status-change time is the move's), so that it is touched later only while it is still that file.
struct TrashedFile {
    std::string trash;      // the trash folder (absolute Linux path; holds files/ and info/)
    std::string name;       // its name in files/ (info/NAME.trashinfo describes it)
    std::string original;   // the absolute Linux path it had
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t birth = 0;
    std::uint64_t size = 0;
    std::uint64_t allocated = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
};

// The trashes one command uses, found once per file system. Not for two threads at once.
class TrashCans {
public:
    // deletionTime: seconds since the epoch, written (as local time) into every .trashinfo.
    explicit TrashCans(std::int64_t deletionTime);
    ~TrashCans();
    TrashCans(const TrashCans&) = delete;
    TrashCans& operator=(const TrashCans&) = delete;

    // Moves the regular file `name` of the folder folderFd, whose absolute Linux path is
    // originalPath and which is the file (device, inode), into its file system's trash.
    // ERROR_SUCCESS, with out filled; ERROR_NOT_SUPPORTED: no trash can be used on that file system
    // (read-only, no trash folder may be made, a trash folder that is a link): nothing moved;
    // ERROR_NOT_SAME_OBJECT: the name held another file when it moved, which was put back;
    // else the rename's error, nothing moved.
    DWORD Put(int folderFd, const char* name, const std::string& originalPath, std::uint64_t device,
              std::uint64_t inode, TrashedFile& out);

private:
    struct Can;
    Can* CanFor(std::uint64_t device, const std::string& originalPath);
    std::int64_t deletionTime_;
    std::string deletionDate_;
    std::map<std::uint64_t, std::unique_ptr<Can>> cans_;
    bool homeLooked_ = false;
    std::uint64_t homeDevice_ = 0;
};

// Puts a trashed file back where it was, while it is still the file that was put in the trash and
// nothing has taken its place; its .trashinfo goes. ERROR_SUCCESS; ERROR_FILE_NOT_FOUND: no
// longer in the trash (restored or emptied by another program); ERROR_FILE_INVALID: changed in the
// trash (another file of that name, written, renamed); ERROR_ALREADY_EXISTS: something is at its
// place; ERROR_PATH_NOT_FOUND: its folder is gone; ERROR_NOT_SAME_DEVICE: its folder is on
// another file system now; else what the rename said. Nothing changes unless ERROR_SUCCESS.
DWORD RestoreTrashed(const TrashedFile& file);

// Removes a trashed file and its .trashinfo for good, while it is still the file that was put in
// the trash. ERROR_SUCCESS; ERROR_FILE_NOT_FOUND; ERROR_FILE_INVALID; else what the removal said.
DWORD PurgeTrashed(const TrashedFile& file);

// The .trashinfo text for a file (exposed for tests): Path percent-encoded (absolute, or relative
// to the top folder of a top-folder trash), DeletionDate in local time.
std::string TrashInfoText(const std::string& path, const std::string& deletionDate);

}  // namespace kelvane::platform
