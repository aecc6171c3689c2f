#pragma once
// The program's window part, shared by kelvane and its test builds: the application, the main
// window and the event loop, as the program runs them. prepare, when given, gets the window after
// its creation (FormCreate has run) and before it is shown. Returns the event loop's exit status.
#include <functional>

namespace kelvane {

class TMainform;

int RunWindow(int& argc, char** argv, const std::function<void(TMainform&)>& prepare = {});

}  // namespace kelvane
