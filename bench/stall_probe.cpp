// stall_probe: how long the window's event loop is held up while a command runs. It opens the
// real main window (offscreen unless QT_QPA_PLATFORM says otherwise), ticks the masks, starts the
// command through its menu item and lets a 1 ms timer measure the largest gap between two of its
// ticks until the command has ended. It prints the command's time and the longest stall.
//
//   stall_probe search  <drive folder> [masks, e.g. 1,2,3]   all eight by default
//   stall_probe delete  <drive folder> [masks]               searches first (not measured)
//   stall_probe stop    <drive folder> [masks]               Escape 300 ms into the search: how long
//                                                            until the search has ended (drop the
//                                                            caches first for a cold drive)
//   stall_probe memory  <drive folder> [masks]               the search, the list scrolled to its end
//                                                            and back, then Сброс: resident memory
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "app/application.h"
#include "app/mainform.h"
#include "platform/drives.h"
#include "platform/plumbing.h"
#include "process_memory.h"

using namespace kelvane;

using kelvane::bench::PeakKiB;
using kelvane::bench::ResidentKiB;

namespace {

struct Probe {
    qint64 longestGapNs = 0;
    qint64 lastNs = 0;
    QElapsedTimer clock;
};

// Runs the menu item and measures until the command has ended; returns the command's time in ms.
double Measure(TMainform& w, const char* item, Probe& probe) {
    QTimer tick;
    tick.setInterval(1);
    probe.clock.start();
    probe.lastNs = 0;
    probe.longestGapNs = 0;
    QObject::connect(&tick, &QTimer::timeout, &w, [&probe] {
        const qint64 now = probe.clock.nsecsElapsed();
        probe.longestGapNs = std::max(probe.longestGapNs, now - probe.lastNs);
        probe.lastNs = now;
    });
    tick.start();
    w.findChild<QAction*>(item)->trigger();
    while (w.State().Busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The end step ran inside the loop above; one more turn shows how long it took.
    QCoreApplication::processEvents();
    const qint64 now = probe.clock.nsecsElapsed();
    probe.longestGapNs = std::max(probe.longestGapNs, now - probe.lastNs);
    return static_cast<double>(now) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: stall_probe search|delete|memory <drive folder> [masks]\n");
        return 2;
    }
    platform::TuneHeapForLargeLists();   // as the program does
    const std::string mode = argv[1];
    const std::string drive = std::string("C=") + argv[2];
    setenv("KELVANE_DRIVES", drive.c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("KELVANE_PREFIX")) setenv("KELVANE_PREFIX", "/tmp/kelvane-stall-probe-prefix", 1);
    platform::ReloadDrives();
    TApplication app(argc, argv);
    TMainform w;
    w.show();
    QCoreApplication::processEvents();
    w.State().maskClicked = nullptr;   // the probe stores no settings
    w.State().SearchRoot = "C:\\";
    std::string masks = argc > 3 ? argv[3] : "1,2,3,4,5,6,7,8";
    for (int box = 1; box <= 8; ++box) w.State().SetTicked(box, false);
    for (std::size_t at = 0; at < masks.size(); at = masks.find(',', at) == std::string::npos ? masks.size() : masks.find(',', at) + 1)
        w.State().SetTicked(std::atoi(masks.c_str() + at), true);

    const long idle = ResidentKiB();
    if (mode == "stop") {
        QElapsedTimer clock;
        qint64 escapeNs = 0;
        QTimer::singleShot(300, &w, [&] {
            escapeNs = clock.nsecsElapsed();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&w, &press);
            QApplication::sendEvent(&w, &release);
        });
        clock.start();
        w.findChild<QAction*>("N6")->trigger();
        while (w.State().Busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 endNs = clock.nsecsElapsed();
        if (escapeNs == 0) {
            std::printf("stop: the search ended after %.1f ms, before the Escape\n", static_cast<double>(endNs) / 1e6);
        } else {
            std::printf("stop: %s after Escape at %.1f ms, ended %.1f ms later, %s rows\n", w.State().Label3.c_str(),
                        static_cast<double>(escapeNs) / 1e6, static_cast<double>(endNs - escapeNs) / 1e6,
                        w.State().Label1.c_str());
        }
        return 0;
    }
    Probe probe;
    const double searchMs = Measure(w, "N6", probe);
    const double searchStall = static_cast<double>(probe.longestGapNs) / 1e6;
    if (mode == "memory") {
        auto* grid = w.findChild<QAbstractItemView*>("StringGrid1");
        if (grid) {
            grid->scrollToBottom();
            QCoreApplication::processEvents();
            grid->scrollToTop();
            QCoreApplication::processEvents();
        }
        const long searched = ResidentKiB();
        const std::string rows = w.State().Label1;
        w.findChild<QAction*>("N9")->trigger();
        // The old rows are freed on a thread of their own: give it a moment.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::printf("memory: %s rows; idle %ld KiB, after the search %ld KiB, peak %ld KiB, after Сброс %ld KiB\n",
                    rows.c_str(), idle, searched, PeakKiB(),
                    ResidentKiB());
        return 0;
    }
    if (mode == "search") {
        std::printf("search: %.1f ms, %s rows, longest stall %.1f ms\n", searchMs, w.State().Label1.c_str(), searchStall);
        return 0;
    }
    const double deleteMs = Measure(w, "N8", probe);
    std::printf("delete: %.1f ms, %s, longest stall %.1f ms\n", deleteMs, w.State().results.RowText(3).c_str(),
                static_cast<double>(probe.longestGapNs) / 1e6);
    return 0;
}
