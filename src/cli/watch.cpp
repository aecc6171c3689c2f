#include "cli/watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "cli/output.h"
#include "platform/paths.h"
#include "search/result_list.h"

namespace kelvane::cli {

namespace {

// The signal that asked to stop, 0 for none, and the watch's wake-up (an eventfd; -1 for none).
// Lock-free, so the handler may use them.
std::atomic<int> gSignal{0};
std::atomic<int> gWakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void Wake(int fd) {
    const std::uint64_t one = 1;
    if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

// Wakes the watch at once, so that the stop reaches a deletion between two files rather than a
// tenth of a second (on two threads some thirty thousand files) later.
void OnSignal(int signo) {
    const int saved = errno;
    gSignal.store(signo, std::memory_order_relaxed);
    Wake(gWakeFd.load(std::memory_order_relaxed));
    errno = saved;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gOld[3];

std::string LinuxForm(const std::string& windowsPath) {
    std::string text = windowsPath;
    if (HasKeepMark(text)) text.erase(0, KeepMark.size());
    const auto onLinux = platform::ToLinuxPath(text);
    return onLinux ? *onLinux : text;
}

}  // namespace

Watch::Watch(bool progress) : progress_(progress), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    gSignal.store(0, std::memory_order_relaxed);
    gWakeFd.store(wakeFd_, std::memory_order_relaxed);
    for (std::size_t i = 0; i < 3; ++i) {
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // The first signal asks to stop; a second one finds the default action again.
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
        ::sigaction(kSignals[i], &action, &gOld[i]);
    }
    thread_ = std::thread([this] { Run(); });
}

Watch::~Watch() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    Wake(wakeFd_);
    thread_.join();
    if (drawn_) std::fputs("\r\033[K", stderr);
    for (std::size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &gOld[i], nullptr);
    gWakeFd.store(-1, std::memory_order_relaxed);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Watch::Follow(WalkControl& control) {
    control.folderRead = [this](const std::string& folder) {
        if (!wantFolder_.exchange(false, std::memory_order_relaxed)) return;
        std::lock_guard lock(folderMutex_);
        folder_ = folder;
    };
    // A signal that came before the command began stops it before its first folder.
    if (Stopped()) control.stop.store(true, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    walk_ = &control;
    deletion_ = nullptr;
    rows_ = nullptr;
    stop_ = nullptr;
}

void Watch::Follow(DeletionControl& control, const ResultList& rows) {
    if (Stopped()) control.stop.store(true, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    walk_ = nullptr;
    deletion_ = &control;
    rows_ = &rows;
    stop_ = nullptr;
}

void Watch::Follow(std::atomic<bool>& stop) {
    if (Stopped()) stop.store(true, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    walk_ = nullptr;
    deletion_ = nullptr;
    rows_ = nullptr;
    stop_ = &stop;
}

void Watch::Unfollow() {
    std::lock_guard lock(mutex_);
    // What follows on standard error starts on a line of its own.
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
    walk_ = nullptr;
    deletion_ = nullptr;
    rows_ = nullptr;
    stop_ = nullptr;
}

bool Watch::Stopped() const { return gSignal.load(std::memory_order_relaxed) != 0; }

void Watch::Draw(const std::string& count, const std::string& path) {
    // The count stays; a long path loses its front, its end being what tells it.
    const std::size_t room = count.size() + 2 < 79 ? 79 - count.size() - 2 : 10;
    const std::string text = "\r\033[K" + count + "  " + PrintableTail(path, room);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

void Watch::Run() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        // A tenth of a second, or until a signal or the end wakes it (without an eventfd, the tenth).
        lock.unlock();
        pollfd wake{wakeFd_, POLLIN, 0};
        if (::poll(&wake, wakeFd_ >= 0 ? 1 : 0, 100) > 0) {
            std::uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        lock.lock();
        if (ending_) break;
        const bool stop = Stopped();
        if (stop_ && stop) stop_->store(true, std::memory_order_relaxed);
        if (walk_) {
            if (stop) walk_->stop.store(true, std::memory_order_relaxed);
            if (progress_) {
                std::string folder;
                {
                    std::lock_guard folderLock(folderMutex_);
                    folder = folder_;
                }
                wantFolder_.store(true, std::memory_order_relaxed);
                Draw(std::to_string(walk_->found.load(std::memory_order_relaxed)) + " found", LinuxForm(folder));
            }
        } else if (deletion_) {
            if (stop) deletion_->stop.store(true, std::memory_order_relaxed);
            if (progress_ && rows_) {
                const std::size_t done = deletion_->done.load(std::memory_order_relaxed);
                const std::size_t row = deletion_->current.load(std::memory_order_relaxed);
                // The list ends with an empty row, which is no file.
                const std::size_t count = static_cast<std::size_t>(rows_->RowCount());
                const std::string current = row < count ? LinuxForm(rows_->RowText(static_cast<int>(row))) : std::string();
                Draw(std::to_string(std::min(done, count - 1)) + "/" + std::to_string(count - 1) + " handled", current);
            }
        }
    }
}

}  // namespace kelvane::cli
