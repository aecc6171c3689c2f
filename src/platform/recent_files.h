#pragma once
// The desktop's per-user data folder and the GTK list of recently used files in it.
// Functions return an error code from win_types.h and never throw.
#include <string>

#include "base/win_types.h"

namespace kelvane::platform {

// $XDG_DATA_HOME when it is an absolute path, else <home>/.local/share (the home folder as
// HomeFolder in plumbing.h finds it). No trailing '/'.
std::string DataHomeFolder();

// Empties <DataHomeFolder>/recently-used.xbel: a regular file there is replaced atomically (new
// file beside it, mode 0600, synced, renamed into place) by a valid XBEL document with no
// bookmark, under an exclusive lock on recently-used.xbel.lock. When there is no such regular
// file, nothing is touched and ERROR_FILE_NOT_FOUND is returned.
DWORD EmptyRecentFilesList();

// The text of an XBEL document without bookmarks.
extern const char* const kEmptyXbel;

}  // namespace kelvane::platform
