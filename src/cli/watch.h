#pragma once
// What the command line watches while it works: SIGINT (Ctrl+C), SIGTERM and SIGHUP stop the
// search between folders or the deletion between files (a second signal ends the program as
// usual), and, when standard error is a terminal, one progress line there: the count and the
// current folder or file, redrawn at most ten times a second.
//
// One thread of its own does both: it wakes every tenth of a second, and at once when a signal
// comes (the handler writes to an eventfd), hands a signal on to the control it follows (its
// atomic stop flag) and draws the line. The walk's readers give it the folder they read through
// the control's folderRead (a mutex, taken only when the line wants a new folder); the deletion's
// rows are only read, by index, while the deletion runs.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clean/deletion.h"
#include "search/drive_walk.h"
#include "search/result_list.h"

namespace kelvane::cli {

class Watch {
public:
    // progress: draw the progress line (the caller checks that standard error is a terminal).
    explicit Watch(bool progress);
    ~Watch();   // ends the thread, clears the line, restores the signal handlers
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Follows a search until Unfollow: sets its folderRead. Call before the walk starts.
    void Follow(WalkControl& control);
    // Follows a deletion of these rows (they must stay unchanged until Unfollow).
    void Follow(DeletionControl& control, const ResultList& rows);
    // Follows work that only stops (reading a plan): a signal sets stop; no progress line.
    void Follow(std::atomic<bool>& stop);
    void Unfollow();
    // True once a signal asked to stop.
    bool Stopped() const;

private:
    void Run();
    void Draw(const std::string& count, const std::string& path);   // path: as it is, escaped here

    const bool progress_;
    std::thread thread_;
    const int wakeFd_;   // eventfd written by the signal handler and the destructor; -1 for none
    mutable std::mutex mutex_;
    bool ending_ = false;
    WalkControl* walk_ = nullptr;
    DeletionControl* deletion_ = nullptr;
    const ResultList* rows_ = nullptr;
    std::atomic<bool>* stop_ = nullptr;
    std::mutex folderMutex_;
    std::string folder_;                   // the folder last read (Windows form)
    std::atomic<bool> wantFolder_{true};
    bool drawn_ = false;
};

}  // namespace kelvane::cli
