// Holds a file in use in one of the ways a program can, for the tests of the deletion's in-use
// check: `file_holder_standin KIND PATH`. It answers "ready" on standard output once the file is
// held ("skip: why" and status 77 where this system cannot hold it that way), then holds it until
// standard input ends, for at most a minute, or until its parent dies: a test that fails cannot
// leave it behind. Kinds:
//   descriptor  an open descriptor
//   mapping     a shared memory mapping, its descriptor closed
//   program     the file run as a program (a copy of an executable), with the argument "60"
//   own-table   a thread with a descriptor table of its own (unshare CLONE_FILES) holds it open
//   main-gone   a thread holds it open after the process's main thread has ended
//   loop        a loop device's backing file (root), cleared when the holder ends
//   overlay     open through an overlay mount of the file's folder, in a mount namespace of its own
//               (root)
#include <fcntl.h>
#include <linux/loop.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

[[noreturn]] void Skip(const std::string& why) {
    std::printf("skip: %s (%s)\n", why.c_str(), std::strerror(errno));
    std::fflush(stdout);
    std::_Exit(77);
}

void Ready() {
    std::printf("ready\n");
    std::fflush(stdout);
}

// Until standard input ends.
void WaitForRelease() {
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {}
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(60);
    // A process that changed its user is not dumpable, and /proc then hides its open files from
    // that user; an ordinary program is.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    const std::string kind = argv[1];
    const std::string path = argv[2];

    if (kind == "descriptor") {
        if (::open(path.c_str(), O_RDONLY) < 0) Skip("open");
        Ready();
        WaitForRelease();
        return 0;
    }
    if (kind == "mapping") {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) Skip("open");
        void* at = ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
        if (at == MAP_FAILED) Skip("mmap");
        ::close(fd);
        Ready();
        WaitForRelease();
        return 0;
    }
    if (kind == "program") {
        // The program reports ready through this process: it cannot say it runs once it does, so
        // the holder waits until /proc shows it running the file.
        const pid_t child = ::fork();
        if (child < 0) Skip("fork");
        if (child == 0) {
            char* args[] = {argv[2], const_cast<char*>("60"), nullptr};
            ::execv(path.c_str(), args);
            std::_Exit(127);
        }
        const std::string exe = "/proc/" + std::to_string(child) + "/exe";
        char target[4096];
        bool running = false;
        for (int i = 0; i < 500 && !running; ++i) {
            const ssize_t n = ::readlink(exe.c_str(), target, sizeof target - 1);
            running = n > 0 && std::string(target, static_cast<std::size_t>(n)) == path;
            int status = 0;
            if (!running && ::waitpid(child, &status, WNOHANG) == child) Skip("the program did not start");
            if (!running) ::usleep(10 * 1000);
        }
        if (!running) {
            ::kill(child, SIGKILL);
            Skip("the program did not start");
        }
        Ready();
        WaitForRelease();
        // Released once the program has ended (and let go of its file), not merely been told to.
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return 0;
    }
    if (kind == "own-table" || kind == "main-gone") {
        static std::string held;
        held = path;
        static int pipeFd[2];
        if (::pipe(pipeFd) != 0) Skip("pipe");
        const bool ownTable = kind == "own-table";
        std::thread holder([ownTable] {
            if (ownTable && ::unshare(CLONE_FILES) != 0) Skip("unshare CLONE_FILES");
            if (::open(held.c_str(), O_RDONLY) < 0) Skip("open");
            char c = 'y';
            if (::write(pipeFd[1], &c, 1) != 1) std::_Exit(2);
            WaitForRelease();
            std::_Exit(0);
        });
        holder.detach();
        char c;
        if (::read(pipeFd[0], &c, 1) != 1) return 2;
        Ready();
        if (!ownTable) ::pthread_exit(nullptr);   // the process lives on in the holding thread
        WaitForRelease();
        return 0;
    }
    if (kind == "loop") {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) Skip("no loop devices");
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) Skip("no free loop device");
        const std::string device = "/dev/loop" + std::to_string(number);
        int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0 && errno == ENOENT) {
            ::mknod(device.c_str(), S_IFBLK | 0660, makedev(7, static_cast<unsigned>(number)));
            loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        }
        if (loop < 0) Skip("open " + device);
        const int backing = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (backing < 0) Skip("open");
        loop_config config{};
        config.fd = static_cast<unsigned>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR | LO_FLAGS_READ_ONLY;
        if (::ioctl(loop, LOOP_CONFIGURE, &config) != 0) Skip("LOOP_CONFIGURE");
        ::close(backing);   // the device holds the file now
        Ready();
        WaitForRelease();
        return 0;   // closing the device clears it
    }
    if (kind == "overlay") {
        if (::unshare(CLONE_NEWNS) != 0) Skip("unshare CLONE_NEWNS");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Skip("private mounts");
        // A read-only overlay needs two lower folders: the file's own and an empty one.
        char empty[] = "/tmp/kelvane-overlay-empty-XXXXXX";
        char top[] = "/tmp/kelvane-overlay-top-XXXXXX";
        if (!::mkdtemp(empty) || !::mkdtemp(top)) Skip("mkdtemp");
        const std::string options = "lowerdir=" + FolderOf(path) + ":" + empty;
        const bool mounted = ::mount("overlay", top, "overlay", MS_RDONLY, options.c_str()) == 0;
        const int saved = errno;
        if (mounted && ::open((std::string(top) + "/" + NameOf(path)).c_str(), O_RDONLY) >= 0) {
            // The mount and the folders live in this namespace and go with it; the folders are
            // removed from the common view now.
            ::umount2(top, MNT_DETACH);
            ::rmdir(top);
            ::rmdir(empty);
            Ready();
            WaitForRelease();
            return 0;
        }
        ::rmdir(top);
        ::rmdir(empty);
        errno = saved;
        Skip("overlay mount");
    }
    return 2;
}
