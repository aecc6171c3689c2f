/*
 * Builds files, folders, links, FIFOs and sockets below a temporary folder and describes a whole
 * tree as lines of text. The makers turn a relative name into a full path, create missing parents
 * first, and throw with the path and the errno text when a step fails. A snapshot walks the tree
 * depth first in sorted order, so two snapshots of an unchanged tree compare equal and a
 * difference points to the entry that changed.
 */
#include "support/temp_tree.h"

#include <QCryptographicHash>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvane::test {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

void makeParents(const std::string& path) {
    // Starting at 1 skips the leading slash. For "/tmp/t/a/b" this makes "/tmp", "/tmp/t" and
    // "/tmp/t/a" and leaves the last part to the caller; those already there are accepted.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir", part);
    }
}

void walk(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
    const std::string dirPath = rel.empty() ? root : root + "/" + rel;
    DIR* d = ::opendir(dirPath.c_str());
    if (!d) {
        // The folder's own line is already in the list, so an unreadable folder below the root
        // shows up twice: once with its mode, once with this mark.
        out.push_back(rel + " <unreadable>");
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    // readdir gives no fixed order; without sorting, equal trees could give different lists.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string r = rel.empty() ? name : rel + "/" + name;
        const std::string full = root + "/" + r;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) continue;
        // The mode is the whole st_mode in decimal, file type included: a regular file with 0644
        // reads 33188. The inode number reveals a file replaced by another with the same content.
        std::string line = r + " mode=" + std::to_string(st.st_mode) + " ino=" + std::to_string(st.st_ino);
        if (S_ISREG(st.st_mode)) {
            // Should the entry have been swapped since the lstat, O_NOFOLLOW refuses a link and
            // O_NONBLOCK keeps a FIFO from blocking the walk.
            int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
            QCryptographicHash h(QCryptographicHash::Sha256);
            if (fd >= 0) {
                char buf[65536];
                ssize_t got;
                while ((got = ::read(fd, buf, sizeof buf)) > 0) h.addData(QByteArrayView(buf, got));
                ::close(fd);
            }
            line += " size=" + std::to_string(st.st_size) + " sha=" + h.result().toHex().toStdString();
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t length = ::readlink(full.c_str(), target, sizeof target);
            line += " -> " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        }
        out.push_back(line);
        // The type comes from lstat, so a link to a folder is listed but not entered, and a link
        // cycle cannot make the walk endless.
        if (S_ISDIR(st.st_mode)) walk(root, r, out);
    }
}

}  // namespace

// QTemporaryDir creates its folder for the owner alone; mode 0755 lets processes of other users
// enter the tree too.
TempTree::TempTree() {
    if (!dir_.isValid()) throw std::runtime_error("cannot make a temporary folder");
    root_ = dir_.path().toStdString();
    ::chmod(root_.c_str(), 0755);
}

std::string TempTree::path(std::string_view rel) const {
    return rel.empty() ? root_ : root_ + "/" + std::string(rel);
}

void TempTree::mkdir(std::string_view rel, unsigned mode) {
    const std::string p = path(rel);
    makeParents(p);
    if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir", p);
    // The umask cuts the mode given to mkdir but not this one: with umask 022, a wanted 0777 would
    // otherwise end as 0755. A folder that already existed gets the mode as well.
    if (::chmod(p.c_str(), mode) != 0) fail("chmod", p);
}

void TempTree::touch(std::string_view rel, std::string_view content, unsigned mode) {
    const std::string p = path(rel);
    makeParents(p);
    // O_NOFOLLOW makes a link at this name an error, so the content cannot land in the link's
    // target.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0) fail("create", p);
    if (!content.empty() && ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        ::close(fd);
        fail("write", p);
    }
    ::close(fd);
    if (::chmod(p.c_str(), mode) != 0) fail("chmod", p);
}

void TempTree::symlink(std::string_view target, std::string_view rel) {
    const std::string p = path(rel);
    makeParents(p);
    if (::symlink(std::string(target).c_str(), p.c_str()) != 0) fail("symlink", p);
}

void TempTree::mkfifo(std::string_view rel) {
    const std::string p = path(rel);
    makeParents(p);
    if (::mkfifo(p.c_str(), 0644) != 0) fail("mkfifo", p);
}

void TempTree::socket(std::string_view rel) {
    const std::string p = path(rel);
    makeParents(p);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte is needed for the closing NUL: with Linux's 108-byte sun_path, the longest path
    // that fits has 107 bytes.
    if (p.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + p);
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) fail("socket", p);
    // bind creates the socket's entry in the folder, and that entry stays after the descriptor is
    // closed.
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(s);
        fail("bind", p);
    }
    ::close(s);
}

void TempTree::chmod(std::string_view rel, unsigned mode) {
    const std::string p = path(rel);
    if (::chmod(p.c_str(), mode) != 0) fail("chmod", p);
}

bool TempTree::exists(std::string_view rel) const {
    struct stat st {};
    // lstat looks at the entry itself, so a dangling link exists.
    return ::lstat(path(rel).c_str(), &st) == 0;
}

std::string TempTree::read(std::string_view rel) const {
    const std::string p = path(rel);
    int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0) fail("open", p);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

std::vector<std::string> TempTree::snapshot() const { return snapshotOf(root_); }

std::vector<std::string> TempTree::snapshotOf(const std::string& linuxRoot) {
    std::vector<std::string> out;
    walk(linuxRoot, "", out);
    return out;
}

}  // namespace kelvane::test
