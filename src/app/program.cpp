#include "app/program.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "app/about_box.h"
#include "app/application.h"
#include "app/mainform.h"
#include "platform/plumbing.h"

// The application icon's resource lives in a static library; the macro may not stand in a namespace.
static void initProgramResources() {
    Q_INIT_RESOURCE(kelvane);
}

namespace kelvane {

namespace {

constexpr int kClosingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe from the signal handler to the window's thread; -1 while no ClosingSignals lives.
int gSignalPipe[2] = {-1, -1};
struct sigaction gEarlier[3];

extern "C" void OnClosingSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);   // full: one is enough
    errno = saved;
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace

ClosingSignals::ClosingSignals(TMainform& window) {
    if (gSignalPipe[0] >= 0 || ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &window, [&window] {
        unsigned char byte = 0;
        int last = 0;
        while (::read(gSignalPipe[0], &byte, 1) == 1) last = byte;
        if (last != 0) window.closeForSignal(SignalName(last));
    });
    struct sigaction action {};
    action.sa_handler = OnClosingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(kClosingSignals[i], &action, &gEarlier[i]);
}

ClosingSignals::~ClosingSignals() {
    if (!notifier_) return;
    for (int i = 0; i < 3; ++i) ::sigaction(kClosingSignals[i], &gEarlier[i], nullptr);
    notifier_.reset();
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
}

int RunWindow(int& argc, char** argv, const std::function<void(TMainform&)>& prepare) {
    platform::TuneHeapForLargeLists();
    initProgramResources();                  // the application icon
    TApplication app(argc, argv);            // the title "Kelvane" is set here
    TMainform mainform;                      // builds the layout, then runs FormCreate
    Taboutbox aboutbox;                      // never shown; the About command makes its own
    aboutbox.setObjectName("aboutbox");
    if (prepare) prepare(mainform);
    const ClosingSignals closing(mainform);  // SIGTERM, SIGINT, SIGHUP close it as Выход does
    mainform.show();                         // runs FormShow
    return app.exec();
}

}  // namespace kelvane
