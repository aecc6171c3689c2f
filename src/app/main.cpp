// Kelvane: finds and removes temporary and backup files on one drive.
//
// Map of the sources
//   app/       this entry, the window's start (program), the main window (mainform), its controls
//              (picture_button, drive_box, result_grid), the error box (application), the risk
//              warning, the about box, the pictures and the help and home-page commands (links).
//              Widgets only: every handler calls one command.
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
//     recent_activity_posix.cpp  the recent documents KDE's activity manager keeps (session D-Bus)
//     paths.cpp              X:\ and \\?\unix\ Windows paths to and from Linux paths
//     wildcard.cpp           the file-name wildcard matching of FindFirstFileA
//     package_files_posix.cpp the files installed packages own (dpkg's lists), kept by the search

#include <cstdio>
#include <cstring>

#include "app/program.h"

namespace {

constexpr const char* VersionText = "Kelvane 1.11\n";

constexpr const char* HelpText =
    "Usage: kelvane [--help | --version] [Qt options]\n"
    "\n"
    "Finds temporary and backup files (*.bak, *.tmp and six more kinds) on one drive, lists\n"
    "them, and deletes every listed file not marked to keep. Also empties the desktop's list\n"
    "of recently used documents. The window speaks Russian.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Environment:\n"
    "  KELVANE_PREFIX  folder of the settings hives system.reg and user.reg\n"
    "                  (default $XDG_CONFIG_HOME/kelvane, else ~/.config/kelvane)\n"
    "  KELVANE_DRIVES  drive letters instead of the mount table, entries separated by ';':\n"
    "                  LETTER=FOLDER[:TYPE[:LABEL[:SOURCE]]], TYPE one of fixed (default),\n"
    "                  removable, cdrom, ram, network; SOURCE is a network drive's path.\n"
    "                  Example: 'C=/srv/data;D=/media/usb:removable:STICK'\n"
    "\n"
    "See kelvane(1) for the details.\n";

// --help and --version answer on the terminal before the toolkit starts, so they need no display.
const char* TerminalAnswer(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) return HelpText;
        if (std::strcmp(argv[i], "--version") == 0) return VersionText;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* answer = TerminalAnswer(argc, argv)) {
        std::fputs(answer, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return kelvane::RunWindow(argc, argv);
}
