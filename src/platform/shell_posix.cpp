#include "platform/shell.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths.h"

extern char** environ;

namespace kelvane::platform {

namespace {

bool startsWithScheme(std::string_view text, std::string_view scheme) {
    if (text.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

std::string fileUrl(const std::string& linuxPath) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char byte : linuxPath) {
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// What the opener is handed, or "" when the text names nothing it may open.
std::string openerArgument(std::string_view text) {
    for (std::string_view scheme : {"http:", "https:", "mailto:"})
        if (startsWithScheme(text, scheme)) return std::string(text);
    const auto linuxPath = ToLinuxPath(text);
    return linuxPath ? fileUrl(*linuxPath) : std::string();
}

// The opener's full path from PATH. Only absolute entries count: a stray entry must not make the
// program run something from the current folder.
std::string findOnPath(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string_view rest = path;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate(dir);
            candidate += '/';
            candidate += name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) return {};
        rest = rest.substr(colon + 1);
    }
}

// Runs program with one argument, detached: a short-lived middle child starts it in a new session
// and exits at once, so the opener is never our child (no zombie) and we never wait for it. A
// close-on-exec pipe tells whether exec succeeded.
bool spawnDetached(const std::string& program, const std::string& argument) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};

    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    if (middle == 0) {
        // Only async-signal-safe calls from here on: the parent may have other threads.
        ::close(pipeFds[0]);
        ::setsid();
        const pid_t opener = ::fork();
        if (opener < 0) {
            const int error = errno;
            (void)!::write(pipeFds[1], &error, sizeof error);
            ::_exit(1);
        }
        if (opener > 0) ::_exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 2) ::close(null);
        }
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        ::sigaction(SIGCHLD, &dfl, nullptr);
        ::sigaction(SIGIO, &dfl, nullptr);   // the deletion ignores it (file_system_posix.cpp)
        ::execve(program.c_str(), argv, environ);
        const int error = errno;
        (void)!::write(pipeFds[1], &error, sizeof error);
        ::_exit(127);
    }

    ::close(pipeFds[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // EOF means exec happened (the pipe closed with it); an errno means nothing was started.
    int error = 0;
    ssize_t got;
    while ((got = ::read(pipeFds[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(pipeFds[0]);
    return got == 0;
}

}  // namespace

bool ShellOpen(std::string_view documentOrAddress) {
    const std::string argument = openerArgument(documentOrAddress);
    if (argument.empty()) return false;
    const std::string program = findOnPath("xdg-open");
    if (program.empty()) return false;
    return spawnDetached(program, argument);
}

}  // namespace kelvane::platform
