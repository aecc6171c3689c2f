#include "search/finder.h"

#include <cstddef>
#include <utility>

#include "platform/paths.h"

namespace kelvane {

std::int32_t AttrMask = 0;

namespace {

std::string WithBackslash(const std::string& folder) {
    if (!folder.empty() && folder.back() == '\\') return folder;
    return folder + '\\';
}

using platform::IsDotEntry;

// The identity of an entry listed in a folder; `folder` is that folder's whole chain, shared by
// every entry listed there.
platform::EntryIdentity ChildIdentity(const platform::InodeChain::Folders& folder, std::uint64_t device,
                                      std::uint64_t inode, std::uint64_t birth = 0) {
    return platform::EntryIdentity{device, platform::InodeChain(folder, inode), birth};
}

// The same with the stamps read with the birth, so that a file changed since it was listed stays.
platform::EntryIdentity ListedIdentity(const platform::InodeChain::Folders& folder, std::uint64_t device,
                                       const platform::FindData& entry) {
    platform::EntryIdentity id = ChildIdentity(folder, device, entry.inode, entry.birth);
    if (entry.stamped) id.Stamp(entry.size, entry.allocated, entry.mtimeNs, entry.ctimeNs, entry.atimeNs, entry.owner);
    id.folder = (entry.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0;
    return id;
}

}  // namespace

TFindFile::TFindFile() = default;

TFindFile::~TFindFile() = default;

void TFindFile::SetFiles(const std::vector<std::string>& files) {
    files_ = files;
    // Strings handed in from outside carry no record of who their entries were.
    identities_.assign(files_.size(), platform::EntryIdentity{});
}

void TFindFile::Execute() {
    AttrMask = static_cast<std::int32_t>(Attributes.bits());
    files_.clear();
    identities_.clear();
    if (BeforeExecute) BeforeExecute(*this);

    const std::string directory = Directory;
    const bool recurse = Recurse;
    if (!directory.empty()) {
        if (recurse) {
            SearchTree(directory);
        } else {
            platform::EntryIdentity rootId;
            if (platform::IdentifyPath(WithBackslash(directory), rootId) != platform::ERROR_SUCCESS) rootId = {};
            SearchFolder(directory, rootId);
        }
    }

    if (AfterExecute) AfterExecute(*this);
}

void TFindFile::SearchFolder(const std::string& folder, const platform::EntryIdentity& folderId) {
    const std::string path = WithBackslash(folder);
    if (OnNewPath) OnNewPath(*this, path, abort_);
    if (abort_) return;

    platform::FileEnumeration listing;   // closed by its destructor, also when an exception passes
    platform::FindData entry;
    platform::DWORD rc = listing.First(path + Filter, static_cast<platform::DWORD>(AttrMask), entry, false, true);
    const platform::InodeChain::Folders folderChain = rc == platform::ERROR_SUCCESS ? folderId.inodes.AsFolder() : nullptr;
    while (rc == platform::ERROR_SUCCESS) {
        if (!IsDotEntry(entry.name)) {
            files_.push_back(path + entry.name);
            identities_.push_back(ListedIdentity(folderChain, listing.FolderDevice(), entry));
        }
        rc = listing.Next(entry);
    }
    listing.Close();
}

void TFindFile::SearchTree(const std::string& root) {
    // The queue is a vector read from a moving head; the consumed front is dropped now and then,
    // so memory follows the folders still waiting, not every folder of the drive.
    std::vector<QueuedFolder> queue;
    std::size_t head = 0;
    {
        QueuedFolder first{WithBackslash(root), {}};
        if (platform::IdentifyPath(first.path, first.id) != platform::ERROR_SUCCESS) first.id = {};
        queue.push_back(std::move(first));
    }
    while (head < queue.size()) {
        // Taken out before listing: appending to the queue may move its elements.
        const QueuedFolder current = std::move(queue[head]);
        ListSubfolders(queue, current);
        SearchFolder(current.path, current.id);
        ++head;
        if (abort_) break;
        if (head >= 1024 && head * 2 >= queue.size()) {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
    }
}

void TFindFile::ListSubfolders(std::vector<QueuedFolder>& queue, const QueuedFolder& folder) {
    const std::string path = WithBackslash(folder.path);
    platform::FileEnumeration listing;
    platform::FindData entry;
    platform::DWORD rc = listing.First(path + "*.*", 63, entry);
    const platform::InodeChain::Folders folderChain = rc == platform::ERROR_SUCCESS ? folder.id.inodes.AsFolder() : nullptr;
    while (rc == platform::ERROR_SUCCESS) {
        if ((entry.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsDotEntry(entry.name))
            queue.push_back({path + entry.name, ChildIdentity(folderChain, listing.FolderDevice(), entry.inode)});
        rc = listing.Next(entry);
    }
    listing.Close();
}

}  // namespace kelvane
