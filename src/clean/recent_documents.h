#pragma once
// The Documents command: empties the desktop's folder of recent-document links named by the
// "Recent" shell-folder value, the GTK list of recent files beside it and, when it runs, KDE's
// activity manager's memory of recently used documents, and says what became of each.
// Throws ERegistryException("Invalid data type for 'Recent'") for a value of a non-string type.
#include <string>

#include "base/win_types.h"

namespace kelvane {

// What one clearing did, as plain facts; whoever shows them words them (the command line in
// English). The documents are the entries of the folder that the clearing takes up: its files
// that are neither hidden nor links (links, hidden files, folders and special files are never
// touched and never counted).
struct RecentDocumentsCleared {
    enum class Folder {
        NotNamed,     // the settings name no folder: nothing at all was done, nor asked
        Listed,       // it was read: its documents are counted below
        Absent,       // there is no such folder: nothing to remove
        Link,         // a symbolic link stands in its place (or on the way): nothing behind it touched
        NotAFolder,   // a file stands in its place: untouched
        Unreadable,   // it could not be read (no permission): nothing removed
    };
    enum class List {
        Emptied,      // GTK's recently-used.xbel holds no document now
        Absent,       // there is none: nothing to empty
        Link,         // it is a symbolic link: not written through
        NotAFile,     // a folder or a special file stands in its place
        NotWritten,   // it could not be rewritten: listError says why, and it is as it was
    };
    enum class Activity {
        NotAsked,     // the settings name no folder
        NoBus,        // there is no session bus
        NotRunning,   // KDE's activity manager does not run (it is never started for this)
        Forgot,       // it answered: its recent documents are forgotten
        NoAnswer,     // it did not answer in time (platform::kRecentActivityTimeoutMs)
        Refused,      // it refused, or has no such call
    };

    std::string folder = {};         // the Recent folder as the settings name it (a Windows path)
    Folder folderState = Folder::NotNamed;
    int removed = 0;                 // documents removed
    int inUse = 0;                   // stayed: a program holds them, or whether one does cannot be told
    int readOnly = 0;                // stayed: no one may write them, and the clearing leaves those
    int notRemoved = 0;              // stayed for another reason (the folder may not be written...)
    List list = List::Absent;
    platform::DWORD listError = 0;   // for NotWritten: the error code (base/win_types.h)
    Activity activity = Activity::NotAsked;

    int Stayed() const { return inUse + readOnly + notRemoved; }
    // True when everything there was is gone: an absent folder or list counts as empty, while a
    // document that stayed, a link, anything unreadable or unwritten, an activity manager that
    // did not forget, or no folder named at all does not.
    bool AllGone() const;
};

RecentDocumentsCleared ClearRecentDocuments();

}  // namespace kelvane
