// The command line's watch thread beside the walk's readers and the deletion's workers: a signal
// stops each between two folders or two files, and the progress line reads what they share
// (ThreadSanitizer runs this test).
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "clean/deletion.h"
#include "cli/watch.h"
#include "platform/file_system.h"
#include "search/drive_walk.h"
#include "search/result_list.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using test::TempTree;

namespace {

// Standard error to /dev/null while it lives: the progress line is drawn, and not seen.
struct QuietStderr {
    int saved = ::dup(STDERR_FILENO);
    QuietStderr() {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietStderr() {
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
};

}  // namespace

class WatchTest : public QObject {
    Q_OBJECT
private slots:
    void signalStopsTheWalk();
    void signalStopsTheDeletionBetweenFiles();
};

void WatchTest::signalStopsTheWalk() {
    TempTree t;
    for (int d = 0; d < 40; ++d)
        for (int f = 0; f < 20; ++f) t.touch("d" + std::to_string(d) + "/s/f" + std::to_string(f) + ".tmp");
    test::useDrives("C=" + t.root());
    QuietStderr quiet;
    cli::Watch watch(true);
    WalkControl control;
    watch.Follow(control);
    std::atomic<int> folders{0};
    control.afterFolder = [&folders] {
        if (folders.fetch_add(1) == 10) ::raise(SIGINT);
        ::usleep(2000);   // time for the watch to look between two folders
    };
    WalkOptions options;
    options.readers = 4;
    const std::vector<PatternMatches> found = WalkDrive("C:\\", {"*.tmp"}, 0x27, &control, options);
    watch.Unfollow();
    QVERIFY(watch.Stopped());
    QVERIFY(control.stop.load());
    // Stopped between folders: some were read, not all.
    QVERIFY(found[0].files.size() < 800);
}

void WatchTest::signalStopsTheDeletionBetweenFiles() {
    TempTree t;
    ResultList rows;
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 50; ++f) t.touch("d" + std::to_string(d) + "/f" + std::to_string(f) + ".tmp");
    test::useDrives("C=" + t.root());
    for (int d = 0; d < 4; ++d) {
        for (int f = 0; f < 50; ++f) {
            const std::string path = "C:\\d" + std::to_string(d) + "\\f" + std::to_string(f) + ".tmp";
            platform::EntryIdentity id;
            QCOMPARE(platform::IdentifyPath(path, id), platform::ERROR_SUCCESS);
            rows.AppendPath(path, id);
        }
    }
    QuietStderr quiet;
    cli::Watch watch(true);
    DeletionControl control;
    control.workers = 2;
    std::atomic<int> seen{0};
    control.beforeRow = [&seen](std::size_t) {
        if (seen.fetch_add(1) == 60) ::raise(SIGTERM);
        ::usleep(200);   // time for the watch to look between two files
    };
    watch.Follow(control, rows);
    std::vector<DeletionOutcome> outcomes;
    const DeletionCounts counts = DeleteListedRows(rows, &control, &outcomes);
    watch.Unfollow();
    QVERIFY(control.stop.load());
    QVERIFY2(counts.deleted >= 50 && counts.deleted < 200, qPrintable(QString::number(counts.deleted)));
    // Every row not reached is still there.
    int notReached = 0;
    for (std::size_t i = 0; i < 200; ++i) notReached += outcomes[i] == DeletionOutcome::NotReached;
    QCOMPARE(counts.deleted + notReached, 200);
}

QTEST_GUILESS_MAIN(WatchTest)
#include "watch_test.moc"
