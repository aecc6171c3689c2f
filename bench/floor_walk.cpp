// kelvane_floor: the floor for a search of a tree, the least any walk must do: open every folder
// (relative to its parent, never through a link) and read it with getdents64, on N threads, and
// nothing else (no matching, no stat, no output). Prints the folders and entries it read to stderr.
//
//   kelvane_floor [-j N] FOLDER        (N threads, default 8)
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Walks a folder tree with a fixed set of threads that share one stack of folders still to be
// read. Run puts the start folder on the stack; each worker pops a task, opens its folder, reads
// the records and pushes the subfolders it found. A Folder owns an open descriptor shared by the
// tasks of its subfolders, so it stays open for openat until the last of them has been tried.
// Workers touch the stack and the idle count only under the mutex.
struct Folder {
    explicit Folder(int f) : fd(f) {}
    ~Folder() { ::close(fd); }
    int fd;
};

struct Task {
    std::shared_ptr<Folder> parent;   // null for the start folder
    std::string name;
};

class FloorWalk {
public:
    explicit FloorWalk(unsigned threads) : threads_(threads) {}

    // Good for one call per object: idle_ stands at threads_ afterwards and nothing sets it back.
    void Run(const std::string& start) {
        tasks_.push_back(Task{nullptr, start});
        std::vector<std::thread> pool;
        for (unsigned k = 0; k < threads_; ++k) pool.emplace_back([this] { Work(); });
        for (auto& t : pool) t.join();
        std::fprintf(stderr, "folders %llu entries %llu\n", static_cast<unsigned long long>(folders_.load()),
                     static_cast<unsigned long long>(entries_.load()));
    }

private:
    void Work() {
        std::vector<char> buffer(64 * 1024);
        std::vector<Task> found;
        while (true) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++idle_;
                // An empty stack alone is not the end, as a busy worker may still push subfolders.
                // With 8 threads, 7 idle ones keep waiting; the eighth to find the stack empty
                // makes idle_ 8 and ends the walk. It leaves without lowering idle_, so the
                // others, once woken, see 8 too.
                wake_.wait(lock, [this] { return !tasks_.empty() || idle_ == threads_; });
                if (tasks_.empty()) {
                    wake_.notify_all();
                    return;
                }
                --idle_;
                task = std::move(tasks_.back());
                tasks_.pop_back();
            }
            const int fd = task.parent ? ::openat(task.parent->fd, task.name.c_str(),
                                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                       : ::open(task.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // Lets go of the parent before the reading starts, so a parent's descriptor need not
            // stay open while its last subfolder is read.
            task.parent.reset();
            if (fd < 0) continue;
            auto folder = std::make_shared<Folder>(fd);
            std::uint64_t entries = 0;
            while (true) {
                // Zero is the end of the folder and a negative result an error; both end the
                // reading, and the entries read so far still count.
                const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
                if (n <= 0) break;
                for (long pos = 0; pos < n;) {
                    const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + pos);
                    pos += d->d_reclen;
                    ++entries;
                    if (d->d_type != DT_DIR) continue;
                    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
                    found.push_back(Task{folder, d->d_name});
                }
            }
            folders_.fetch_add(1, std::memory_order_relaxed);
            entries_.fetch_add(entries, std::memory_order_relaxed);
            if (found.empty()) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto& t : found) tasks_.push_back(std::move(t));
            }
            // Moving the tasks out left the size of found as it was, so it still tells how many
            // were pushed.
            if (found.size() == 1)
                wake_.notify_one();
            else
                wake_.notify_all();
            found.clear();
        }
    }

    unsigned threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Task> tasks_;
    unsigned idle_ = 0;
    std::atomic<std::uint64_t> folders_{0};
    std::atomic<std::uint64_t> entries_{0};
};

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 8;
    std::string start;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-j" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (start.empty() && !a.empty() && a[0] != '-') {
            start = a;
        } else {
            // Emptying start sends an unknown argument to the usage text even when a folder was
            // already given.
            start.clear();
            break;
        }
    }
    if (start.empty() || threads == 0) {
        std::fputs("usage: kelvane_floor [-j N] FOLDER\n", stderr);
        return 2;
    }
    FloorWalk(threads).Run(start);
    return 0;
}
