// kelvane_held_window: the program as kelvane starts it, with its searches held at a defined point,
// so that a script can look at the live window (scripts/check_accessibility.sh). The walk reads one
// folder at a time; after KELVANE_HOLD_AFTER folders (default 4: the root and three more) it
// creates the file KELVANE_HOLD_REACHED (if set) and waits until the file KELVANE_HOLD_RELEASE
// exists. Only the first search is held. Test builds only: never installed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/mainform.h"
#include "app/program.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string release = Env("KELVANE_HOLD_RELEASE");
    const std::string reached = Env("KELVANE_HOLD_REACHED");
    const std::string after = Env("KELVANE_HOLD_AFTER");
    const unsigned long holdAt = after.empty() ? 4 : std::strtoul(after.c_str(), nullptr, 10);
    if (release.empty() || holdAt == 0) {
        std::fputs("kelvane_held_window: set KELVANE_HOLD_RELEASE (and KELVANE_HOLD_AFTER > 0, if at all)\n", stderr);
        return 2;
    }
    return kelvane::RunWindow(argc, argv, [&](kelvane::TMainform& window) {
        auto folders = std::make_shared<std::atomic<unsigned long>>(0);
        window.State().hooks.walkReaders = 1;   // one reader: nothing is read past the hold
        window.State().hooks.afterFolder = [folders, holdAt, release, reached] {
            if (folders->fetch_add(1) + 1 != holdAt) return;
            if (!reached.empty()) std::ofstream(reached) << holdAt << '\n';
            // Runs on the walk's thread: the window's event loop goes on meanwhile.
            std::error_code error;
            while (!std::filesystem::exists(release, error))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
    });
}
