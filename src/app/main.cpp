// Kelvane: finds and removes temporary and backup files on one drive.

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
