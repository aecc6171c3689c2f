#pragma once
// The paths that installed Debian packages own: dpkg's file lists, info/*.list in its admin folder
// ($DPKG_ADMINDIR when set, else /var/lib/dpkg). A missing or unreadable database owns nothing and
// is not an error; an unreadable list adds nothing. Diversions are not read: a diverted file counts
// under the name its package lists. Nothing here throws.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::platform {

class PackageFiles {
public:
    // The lists of the admin folder, read once and kept while the info folder holds the same lists
    // (every call lists the folder: a list added, removed or replaced by a new file, as dpkg
    // replaces them, is seen; one edited in place only when the folder changes too). Thread-safe;
    // a call made while another reads waits for it and shares its result. Never null.
    static std::shared_ptr<const PackageFiles> Load();
    // The same for a given admin folder, the merged-/usr links being looked for under systemRoot
    // instead of "/" (tests). Shares Load's cache, which keeps the last folder read.
    static std::shared_ptr<const PackageFiles> LoadFrom(const std::string& adminDir, const std::string& systemRoot = "/");
    // The admin folder Load reads: $DPKG_ADMINDIR when set and not empty, else /var/lib/dpkg.
    static std::string AdminDir();

    // True when a list names linuxPath exactly (a file, a folder or a link; no '/' at the end).
    // When /bin, /sbin or /lib* is a link to its /usr counterpart, a path under /usr/bin, /usr/lib...
    // also counts when a list names it without the leading /usr.
    // Only a 64-bit hash of each listed path is kept: a path no list names is taken for owned
    // with a chance of about one in 10^14, which can only keep a file.
    bool Owns(std::string_view linuxPath) const;
    std::size_t Size() const { return count_; }   // distinct listed paths
    bool Empty() const { return count_ == 0; }

    PackageFiles() = default;
    ~PackageFiles();
    PackageFiles(const PackageFiles&) = delete;
    PackageFiles& operator=(const PackageFiles&) = delete;

private:
    bool Holds(std::string_view path) const;
    void Insert(std::uint64_t hash);
    bool Resize(std::size_t capacity);

    std::uint64_t* slots_ = nullptr;          // open addressing over path hashes; 0 marks a free slot
    std::size_t capacity_ = 0;                // slots, a power of two
    std::size_t count_ = 0;
    std::vector<std::string> mergedUsr_;      // "/usr/lib", ... whose top-level twins are links to them
};

}  // namespace kelvane::platform
