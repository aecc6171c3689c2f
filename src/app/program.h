#pragma once
// The program's window part, shared by kelvane and its test builds: the application, the main
// window and the event loop, as the program runs them. prepare, when given, gets the window after
// its creation (FormCreate has run) and before it is shown. Returns the event loop's exit status.
#include <functional>
#include <memory>

class QSocketNotifier;

namespace kelvane {

class TMainform;

int RunWindow(int& argc, char** argv, const std::function<void(TMainform&)>& prepare = {});

// While it lives, SIGTERM, SIGINT and SIGHUP close window as Выход does (TMainform::closeForSignal):
// a deletion under way stops between two files and says on standard error how many went. The
// handler only writes the signal's number to a pipe; the window's thread reads it from its event
// loop. One at a time per process; the signals' earlier handlers come back when it goes.
class ClosingSignals {
public:
    explicit ClosingSignals(TMainform& window);
    ~ClosingSignals();
    ClosingSignals(const ClosingSignals&) = delete;
    ClosingSignals& operator=(const ClosingSignals&) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kelvane
