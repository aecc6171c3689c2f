// Kelvane: finds and removes temporary and backup files on one drive.
//
// Map of the sources
//   app/       this entry, the main window (mainform), its controls (picture_button, drive_box,
//              result_grid), the error box (application), the risk warning, the about box,
//              the pictures and the help and home-page commands (links). Widgets only: every
//              handler calls one command.
//   commands/  the window's headless state (window_state) and the commands that work on it:
//              search, reset, keep marks, deletion with its report, the mask boxes' settings.
//   masks/     the constant table of the eight file-type masks.
//   search/    the file finder, the one-pass drive walk, the result list with its keep marks,
//              the marks of rows that installed packages own.
//   clean/     deletion of listed files (counts only); clearing the Recent documents.
//   settings/  the mask settings store and TNTRegistry, the registry reader with falling rights.
//   platform/  the one layer that speaks Linux; the rest of the program sees Windows:
//     file_system_posix.cpp  FindFirstFileA / FindNextFileA / FindClose, SetFileAttributesA,
//                            DeleteFileA (link-free, drive-bound resolution from the root)
//     registry_posix.cpp     RegOpenKeyExA, RegCreateKeyExA, RegQueryValueExA, RegSetValueExA,
//                            RegCloseKey over the text hives system.reg / user.reg in the prefix
//     drives_posix.cpp       the logical drives (GetLogicalDrives, GetDriveType, volume labels,
//                            the connected path of network drives) from the mount table
//     shell_posix.cpp        ShellExecuteA "open": hands a document or address to xdg-open
//     dir_reader_posix.cpp   the link-free folder reading beneath FindFirstFileA / FindNextFileA
//     hive.cpp               the text form of those hives, parsed and written
//     recent_files_posix.cpp the shell's Recent documents (the desktop's recent-files list)
//     paths.cpp              X:\ and \\?\unix\ Windows paths to and from Linux paths
//     wildcard.cpp           the file-name wildcard matching of FindFirstFileA
//     package_files_posix.cpp the files installed packages own (dpkg's lists), kept by the search

#include "app/about_box.h"
#include "app/application.h"
#include "app/mainform.h"

int main(int argc, char** argv) {
    Q_INIT_RESOURCE(kelvane);                 // the application icon
    kelvane::TApplication app(argc, argv);   // the title "Kelvane" is set here
    kelvane::TMainform mainform;              // builds the layout, then runs FormCreate
    kelvane::Taboutbox aboutbox;              // never shown; the About command makes its own
    aboutbox.setObjectName("aboutbox");
    mainform.show();                          // runs FormShow
    return app.exec();
}
