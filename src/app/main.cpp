// Kelvane: finds and removes temporary and backup files on one drive.
//
// Map of the sources
//   app/       this entry (window or command line), the window's start (program), the main
//              window (mainform), its controls (picture_button, drive_box, result_grid), the
//              error box (application), the risk warning, the about box, the pictures and the
//              help and home-page commands (links).
//              Widgets only: every handler calls one command.
//   cli/       the command line (list, clean, forget-recent) on top of the commands: no widgets.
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
//     file_holders_posix.cpp which processes hold a file open (/proc), named by the command line

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/program.h"
#include "cli/command_line.h"

namespace {

QtMessageHandler gToolkitHandler = nullptr;

// While the window starts, a fatal message of the toolkit (no display to connect to, no platform
// plugin) ends the program with the command line's advice and status 1 instead of a core dump.
void StartMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (gToolkitHandler) {
        gToolkitHandler(type, context, message);
    } else {
        const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
    }
    if (type != QtFatalMsg) return;
    const std::string advice = kelvane::cli::NoDisplayText();
    std::fwrite(advice.data(), 1, advice.size(), stderr);
    std::fflush(stderr);
    ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // The command line or the window, chosen from the words alone, before any toolkit object.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const kelvane::cli::Parsed parsed = kelvane::cli::ParseArguments(args);
    const kelvane::cli::Invocation& words = parsed.invocation;
    const bool window = parsed.error.empty() && !words.help && !words.version &&
                        words.command == kelvane::cli::Command::Window && kelvane::cli::HasDisplay(args);
    if (!window) return kelvane::cli::Run(parsed);
    gToolkitHandler = qInstallMessageHandler(StartMessages);
    return kelvane::RunWindow(argc, argv, [](kelvane::TMainform&) { qInstallMessageHandler(gToolkitHandler); });
}
