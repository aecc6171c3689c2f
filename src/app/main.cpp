// Kelvane: finds and removes temporary and backup files on one drive.
//
// Map of the sources
//   app/       this entry, the main window (mainform), its controls (picture_button, drive_box,
//              result_grid), the error box (application), the risk warning, the about box,
//              the pictures and the help and home-page commands (links); window_state is the
//              window's headless half that the commands work on.
//   masks/     the constant table of the eight file-type masks.
//   search/    the file finder, the result list with its keep marks, the search command.
//   clean/     deletion of the listed files with its report; clearing the Recent documents.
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
//     recent_activity_posix.cpp  the recent documents KDE's activity manager keeps (session D-Bus)
//     paths.cpp              X:\ and \\?\unix\ Windows paths to and from Linux paths
//     wildcard.cpp           the file-name wildcard matching of FindFirstFileA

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
