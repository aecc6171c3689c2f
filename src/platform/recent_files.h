#pragma once
// The desktop's per-user data folder and the GTK list of recently used files in it.
// Functions return an error code from win_types.h and never throw.
#include <string>

#include "base/win_types.h"

namespace kelvane::platform {

// $XDG_DATA_HOME when it is an absolute path, else <home>/.local/share (the home folder as
// HomeFolder in plumbing.h finds it). No trailing '/'.
std::string DataHomeFolder();

// Empties <DataHomeFolder>/recently-used.xbel: a regular file there that holds anything but the
// empty list is replaced atomically (new file beside it with the old one's owner, group and mode,
// synced, renamed into place) by a valid XBEL document with no bookmark, under an exclusive lock
// on recently-used.xbel.lock (a lock file made for this goes again; GTK itself takes no lock).
//   ERROR_SUCCESS          the list holds no document now
//   ERROR_FILE_NOT_FOUND   there is no list (nor perhaps a data folder): nothing to empty
//   ERROR_PATH_NOT_FOUND   the list is a symbolic link: not written through
//   ERROR_DIRECTORY        a folder or a special file stands in its place
//   other codes            it could not be written (ERROR_ACCESS_DENIED: no permission, or the
//                          old owner cannot be kept; ERROR_WRITE_PROTECT: a read-only file system;
//                          ERROR_SHARING_VIOLATION: another program held the lock for a second)
// In every case but the first, the list is left as it was.
DWORD EmptyRecentFilesList();

// The text of an XBEL document without bookmarks.
extern const char* const kEmptyXbel;

}  // namespace kelvane::platform
