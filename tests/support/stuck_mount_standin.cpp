// A mount that stops answering, for the tests that show nothing outside the program can hold it:
// `stuck_mount_standin MOUNTPOINT FLAGFILE`. In a mount namespace of its own it mounts a tiny
// FUSE file system on MOUNTPOINT holding one file, "held", and starts a process that keeps that
// file open. It says "ready PID" (the holding process) on standard output. From then on, while
// FLAGFILE exists, no request to the file system is answered: whoever asks (a stat of the held
// file through /proc, say) waits. It ends when standard input ends, after twenty seconds, or when
// its parent dies; the kernel then fails every waiting request, so a failing test cannot stall
// the machine. Root only ("skip: why" and status 77 otherwise).
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Skip(const char* why) {
    std::printf("skip: %s (%s)\n", why, std::strerror(errno));
    std::fflush(stdout);
    std::_Exit(77);
}

constexpr std::uint64_t kHeldNode = 2;
constexpr char kHeldName[] = "held";
constexpr char kHeldText[] = "held\n";

int gFuse = -1;

void Reply(const fuse_in_header& in, int error, const void* payload, std::size_t size) {
    fuse_out_header out{};
    out.len = static_cast<std::uint32_t>(sizeof out + (error == 0 ? size : 0));
    out.error = -error;
    out.unique = in.unique;
    std::vector<char> buf(sizeof out + size);
    std::memcpy(buf.data(), &out, sizeof out);
    if (error == 0 && size != 0) std::memcpy(buf.data() + sizeof out, payload, size);
    if (::write(gFuse, buf.data(), out.len) < 0) {}
}

fuse_attr AttrOf(std::uint64_t node) {
    fuse_attr a{};
    a.ino = node;
    a.nlink = 1;
    a.blksize = 4096;
    if (node == FUSE_ROOT_ID) {
        a.mode = S_IFDIR | 0755;
        a.nlink = 2;
    } else {
        a.mode = S_IFREG | 0644;
        a.size = sizeof kHeldText - 1;
        a.blocks = 1;
    }
    return a;
}

// One request: answered unless the file system is stuck.
void Serve(const char* request, std::size_t size) {
    if (size < sizeof(fuse_in_header)) return;
    fuse_in_header in{};
    std::memcpy(&in, request, sizeof in);
    const char* arg = request + sizeof in;
    switch (in.opcode) {
    case FUSE_INIT: {
        fuse_init_in init{};
        std::memcpy(&init, arg, std::min<std::size_t>(sizeof init, size - sizeof in));
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init.max_readahead;
        out.max_write = 4096;
        out.max_background = 4;
        out.congestion_threshold = 3;
        out.time_gran = 1;
        Reply(in, 0, &out, sizeof out);
        return;
    }
    case FUSE_LOOKUP: {
        if (in.nodeid != FUSE_ROOT_ID || std::strcmp(arg, kHeldName) != 0) return Reply(in, ENOENT, nullptr, 0);
        fuse_entry_out out{};   // nothing cached: every stat asks again
        out.nodeid = kHeldNode;
        out.attr = AttrOf(kHeldNode);
        return Reply(in, 0, &out, sizeof out);
    }
    case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr = AttrOf(in.nodeid);
        return Reply(in, 0, &out, sizeof out);
    }
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
        fuse_open_out out{};
        out.fh = 1;
        return Reply(in, 0, &out, sizeof out);
    }
    case FUSE_READ: {
        fuse_read_in read{};
        std::memcpy(&read, arg, sizeof read);
        const std::size_t length = sizeof kHeldText - 1;
        const std::size_t from = std::min<std::size_t>(read.offset, length);
        const std::size_t n = std::min<std::size_t>(read.size, length - from);
        return Reply(in, 0, kHeldText + from, n);
    }
    case FUSE_READDIR: return Reply(in, 0, nullptr, 0);
    case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.bsize = 4096;
        out.st.namelen = 255;
        return Reply(in, 0, &out, sizeof out);
    }
    case FUSE_FLUSH:
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR:
    case FUSE_ACCESS: return Reply(in, 0, nullptr, 0);
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT: return;   // never answered
    case FUSE_DESTROY: Reply(in, 0, nullptr, 0); std::_Exit(0);
    default: return Reply(in, ENOSYS, nullptr, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(20);
    const std::string mountpoint = argv[1];
    const std::string flag = argv[2];
    if (::geteuid() != 0) {
        errno = EPERM;
        Skip("a FUSE mount of this kind needs root");
    }
    if (::unshare(CLONE_NEWNS) != 0) Skip("unshare CLONE_NEWNS");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Skip("private mounts");
    gFuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (gFuse < 0) Skip("no /dev/fuse");
    const std::string options =
        "fd=" + std::to_string(gFuse) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount("kelvane-stuck", mountpoint.c_str(), "fuse.kelvane-stuck", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        Skip("mount fuse");

    // The holder opens the file while this process answers, then keeps it open until it is ended.
    int toldHeld[2];
    if (::pipe(toldHeld) != 0) Skip("pipe");
    const pid_t holder = ::fork();
    if (holder < 0) Skip("fork");
    if (holder == 0) {
        // Only this process may keep the device open: the connection ends with it.
        ::close(gFuse);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        const int fd = ::open((mountpoint + "/" + kHeldName).c_str(), O_RDONLY);
        const char c = fd >= 0 ? 'y' : 'n';
        if (::write(toldHeld[1], &c, 1) != 1) std::_Exit(2);
        for (;;) ::pause();
    }
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 1024 * 1024);
    bool ready = false;
    for (;;) {
        pollfd fds[3] = {{gFuse, POLLIN, 0}, {toldHeld[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = ready ? 3 : 2;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            char c = 'n';
            if (::read(toldHeld[0], &c, 1) != 1 || c != 'y') {
                ::kill(holder, SIGKILL);
                Skip("the holder could not open the file");
            }
            std::printf("ready %d\n", static_cast<int>(holder));
            std::fflush(stdout);
            ready = true;
            fds[1].fd = -1;
        }
        if (ready && (fds[2].revents & (POLLIN | POLLHUP))) {
            char c;
            if (::read(STDIN_FILENO, &c, 1) <= 0) break;
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(gFuse, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR || errno == ENOENT) continue;
                break;
            }
            struct stat st {};
            if (::stat(flag.c_str(), &st) == 0) continue;   // stuck: the request is never answered
            Serve(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    ::kill(holder, SIGKILL);
    return 0;
}
