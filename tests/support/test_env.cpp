#include "support/test_env.h"

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/drives.h"

namespace kelvane::test {

bool isRoot() { return ::geteuid() == 0; }

int runInChild(const std::function<int()>& body, const std::function<int()>& setup) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (setup) {
            if (const int rc = setup(); rc != 0) ::_exit(rc);
        }
        int rc = 126;
        try {
            rc = body();
        } catch (...) {
            rc = 124;
        }
        ::_exit(rc);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runUnprivileged(const std::function<int()>& body) {
    return runInChild(body, [] {
        if (::geteuid() != 0) return 0;
        // A package database that is not there stays not there for nobody: the tests' default one
        // lies in the build tree, which a checkout in a private folder (mode 0700) keeps nobody
        // from even looking into, and a database that cannot be looked at fails the search.
        if (const char* admin = std::getenv("DPKG_ADMINDIR"); admin && *admin) {
            struct stat st {};
            if (::stat(admin, &st) != 0 && errno == ENOENT) ::setenv("DPKG_ADMINDIR", "/nonexistent/kelvane-tests-dpkg", 1);
        }
        const gid_t nogroup = 65534;
        if (::setgroups(1, &nogroup) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            return 125;
        return 0;
    });
}

void setEnv(const char* name, const char* value) {
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

void useDrives(const std::string& driveList) {
    ::setenv("KELVANE_DRIVES", driveList.c_str(), 1);
    platform::ReloadDrives();
}

void usePrefix(const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    ::setenv("KELVANE_PREFIX", folder.c_str(), 1);
}

}  // namespace kelvane::test
