#pragma once
// The command line of the kelvane executable, a room of its own on top of the commands: list,
// clean and forget-recent, their help, the version, and what to say when the window cannot open.
// It needs no display and loads no widgets; its texts are English. The window's start decides,
// from the words alone and before any toolkit object exists, which of the two runs.
#include <string>
#include <vector>

#include "cli/options.h"

namespace kelvane::cli {

// True when a window can be tried: DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set, or the
// arguments choose a platform (-platform NAME).
bool HasDisplay(const std::vector<std::string>& args);

// The one line said when the window needs a graphical session and has none.
std::string NoDisplayText();

// Runs what the words ask for (anything but opening the window) and returns the exit status.
// Output goes to standard output, messages and progress to standard error.
int Run(const Parsed& parsed);

}  // namespace kelvane::cli
