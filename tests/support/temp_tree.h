#pragma once
// A temporary folder tree for tests: real files, folders, links and FIFOs under a QTemporaryDir.
// Paths given to the helpers are relative to the tree's root and use '/'; names are bytes.
#include <QTemporaryDir>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::test {

class TempTree {
public:
    TempTree();                       // a fresh folder, world-searchable (mode 0755) so that a dropped-privilege child can walk it
    const std::string& root() const { return root_; }   // Linux path, no trailing '/'
    std::string path(std::string_view rel) const;       // root + "/" + rel

    void mkdir(std::string_view rel, unsigned mode = 0755);   // makes missing parents too
    void touch(std::string_view rel, std::string_view content = "", unsigned mode = 0644);  // parents made
    void symlink(std::string_view target, std::string_view rel);
    void mkfifo(std::string_view rel);
    void socket(std::string_view rel);                   // a bound UNIX socket left behind
    void chmod(std::string_view rel, unsigned mode);
    bool exists(std::string_view rel) const;             // lstat succeeds
    std::string read(std::string_view rel) const;

    // A snapshot of every entry below root: relative path, type, mode, size, content hash, link target.
    // Two snapshots compare equal when nothing in the tree changed.
    std::vector<std::string> snapshot() const;
    static std::vector<std::string> snapshotOf(const std::string& linuxRoot);

private:
    QTemporaryDir dir_;
    std::string root_;
};

}  // namespace kelvane::test
