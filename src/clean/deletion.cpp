#include "clean/deletion.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "search/result_list.h"

namespace kelvane {

namespace {

// Who a deleted file was: its device, inode and birth. Another name of the same file differs
// from it only in the folders, which do not matter here.
struct FileKey {
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t birth;
    bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
    std::size_t operator()(const FileKey& k) const noexcept {
        std::uint64_t h = k.device * 0x9E3779B97F4A7C15ull;
        h ^= k.inode + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        h ^= k.birth + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

FileKey KeyOf(const platform::EntryIdentity& id) { return {id.device, id.inodes.back(), id.birth}; }

// The rows of a deletion, read in place: a vector of rows or the result list itself.
struct VectorRows {
    const std::vector<ListedRow>& rows;
    std::size_t size() const { return rows.size(); }
    const std::string& text(std::size_t i) const { return rows[i].text; }
    const platform::EntryIdentity& identity(std::size_t i) const { return rows[i].identity; }
};

struct ListRows {
    const ResultList& list;
    std::size_t size() const { return static_cast<std::size_t>(list.RowCount()); }
    const std::string& text(std::size_t i) const { return list.RowText(static_cast<int>(i)); }
    const platform::EntryIdentity& identity(std::size_t i) const { return list.RowIdentity(static_cast<int>(i)); }
};

// The files this command has deleted, asked only when a row's file is not where it was listed:
// the set is built from the rows deleted so far on the first such question, then kept up.
template <class Rows>
class DeletedFiles {
public:
    explicit DeletedFiles(const Rows& rows) : rows_(rows), deleted_(rows.size(), false) {}

    void Add(std::size_t row) {
        deleted_[row] = true;
        if (built_ && !rows_.identity(row).empty()) keys_.insert(KeyOf(rows_.identity(row)));
    }

    bool Contains(const platform::EntryIdentity& id) {
        if (!built_) {
            for (std::size_t r = 0; r < rows_.size(); ++r)
                if (deleted_[r] && !rows_.identity(r).empty()) keys_.insert(KeyOf(rows_.identity(r)));
            built_ = true;
        }
        return keys_.count(KeyOf(id)) != 0;
    }

private:
    const Rows& rows_;
    std::vector<bool> deleted_;
    bool built_ = false;
    std::unordered_set<FileKey, FileKeyHash> keys_;
};

// The files that marked rows name: a keep mark keeps its file, whichever other rows name it too.
// A file is known by its device, inode and birth; a birth not recorded (0) matches any.
class KeptFiles {
public:
    template <class Rows>
    explicit KeptFiles(const Rows& rows) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string& text = rows.text(i);
            if (!HasKeepMark(text)) continue;
            platform::EntryIdentity id = rows.identity(i);
            // A marked row the search did not list: the file its path names now.
            if (id.empty() &&
                platform::IdentifyPath(std::string_view(text).substr(KeepMark.size()), id) != platform::ERROR_SUCCESS)
                continue;
            if (id.empty() || id.folder) continue;
            Add(KeyOf(id));
        }
    }

    // Whether the row's file is one of them: by its listed identity, or for a row the search did
    // not list, by the file its path names now.
    bool KeepsRow(const std::string& text, const platform::EntryIdentity& id) const {
        if (files_.empty()) return false;
        if (!id.empty()) return Contains(id);
        platform::EntryIdentity now;
        return platform::IdentifyPath(text, now) == platform::ERROR_SUCCESS && Contains(now);
    }

private:
    bool Contains(const platform::EntryIdentity& id) const {
        if (files_.empty() || id.empty()) return false;
        const FileKey key = KeyOf(id);
        if (files_.count(key) != 0 || unknownBirth_.count({key.device, key.inode, 0}) != 0) return true;
        return key.birth == 0 && anyBirth_.count({key.device, key.inode, 0}) != 0;
    }

    void Add(const FileKey& key) {
        files_.insert(key);
        anyBirth_.insert({key.device, key.inode, 0});
        if (key.birth == 0) unknownBirth_.insert({key.device, key.inode, 0});
    }

    std::unordered_set<FileKey, FileKeyHash> files_;
    std::unordered_set<FileKey, FileKeyHash> anyBirth_;       // device and inode of every kept file
    std::unordered_set<FileKey, FileKeyHash> unknownBirth_;   // those whose birth was not recorded
};

// The row's listed file is not at its place any more (gone, or another entry there now).
bool NotThere(platform::DWORD rc) {
    return rc == platform::ERROR_FILE_NOT_FOUND || rc == platform::ERROR_PATH_NOT_FOUND ||
           rc == platform::ERROR_NOT_SAME_OBJECT;
}

DeletionOutcome OutcomeOf(platform::DWORD rc) {
    switch (rc) {
    case platform::ERROR_SUCCESS: return DeletionOutcome::Deleted;
    case platform::ERROR_FILE_INVALID: return DeletionOutcome::Changed;
    case platform::ERROR_NOT_SAME_OBJECT: return DeletionOutcome::Replaced;
    case platform::ERROR_FILE_NOT_FOUND:
    case platform::ERROR_PATH_NOT_FOUND: return DeletionOutcome::Gone;
    case platform::ERROR_SHARING_VIOLATION: return DeletionOutcome::InUse;
    case platform::ERROR_CANT_ACCESS_FILE: return DeletionOutcome::InUseUnknown;
    case platform::ERROR_INVALID_DATA: return DeletionOutcome::Unverified;
    case platform::ERROR_NOT_SUPPORTED: return DeletionOutcome::NoTrash;
    case platform::ERROR_ACCESS_DENIED: return DeletionOutcome::AccessDenied;
    default: return DeletionOutcome::Other;
    }
}

// The rows a deletion hands out as whole pieces: the rows of one folder, or the rows that must be
// taken in list order by one worker (see PlanGroups).
struct Groups {
    bool whole = false;                             // one group: every row, in list order
    std::vector<std::vector<std::uint32_t>> rows;   // else each group's rows, in list order
    std::size_t inOrder = SIZE_MAX;                 // the group whose rows name files other rows name too
    std::size_t size() const { return whole ? 1 : rows.size(); }
};

// Rows whose file (device and inode; the birth left out, so that more rows count, never fewer)
// another row names too: the same file listed by two masks, or two of its names.
template <class Rows>
std::vector<bool> RowsSharingAFile(const Rows& rows) {
    const std::size_t n = rows.size();
    std::vector<bool> shared(n, false);
    std::size_t size = 16;
    while (size < 2 * n) size <<= 1;
    const std::size_t mask = size - 1;
    std::vector<std::uint64_t> hashes(size, 0);   // 0: an empty slot
    std::vector<std::uint32_t> first(size, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const platform::EntryIdentity& id = rows.identity(i);
        if (id.empty() || rows.text(i).empty()) continue;
        const std::uint64_t h = FileKeyHash{}({id.device, id.inodes.back(), 0}) | 1u;
        for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
            if (hashes[slot] == 0) {
                hashes[slot] = h;
                first[slot] = static_cast<std::uint32_t>(i);
                break;
            }
            if (hashes[slot] == h) {   // the same file, or (rarely) one whose key mixes alike: in order
                shared[i] = true;
                shared[first[slot]] = true;
                break;
            }
        }
    }
    return shared;
}

// The pieces of a deletion on several workers: the rows of each folder (by the folder part of the
// row's text and the folder's listed device and inode) go together, so that a worker resolves a
// folder once and no two workers take names out of one folder; the rows naming a file that another
// row names too, and the empty rows, form one group taken in list order, so that "went with an
// earlier row" and the keep mark of one row hold as on one thread. A row the search did not list
// (no identity) may name any file: then every row goes in one group, in list order.
template <class Rows>
Groups PlanGroups(const Rows& rows) {
    Groups g;
    const std::size_t n = rows.size();
    bool typed = n > UINT32_MAX;
    for (std::size_t i = 0; i < n && !typed; ++i) typed = !rows.text(i).empty() && rows.identity(i).empty();
    if (typed) {
        g.whole = true;
        g.inOrder = 0;
        return g;
    }
    const std::vector<bool> shared = RowsSharingAFile(rows);
    g.inOrder = 0;
    g.rows.emplace_back();
    std::unordered_map<std::string, std::size_t> byFolder;
    std::string key;
    std::string_view lastFolder;
    std::uint64_t lastFolderInode = 0;
    std::uint64_t lastDevice = 0;
    std::size_t lastGroup = SIZE_MAX;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& text = rows.text(i);
        const platform::EntryIdentity& id = rows.identity(i);
        if (text.empty() || shared[i]) {
            g.rows[0].push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        const std::size_t cut = text.rfind('\\');
        const std::string_view folder(text.data(), cut == std::string::npos ? 0 : cut);
        const std::uint64_t folderInode = id.inodes.size() >= 2 ? id.inodes[id.inodes.size() - 2] : 0;
        if (lastGroup == SIZE_MAX || folder != lastFolder || folderInode != lastFolderInode || id.device != lastDevice) {
            key.assign(folder);
            key.append(reinterpret_cast<const char*>(&folderInode), sizeof folderInode);
            key.append(reinterpret_cast<const char*>(&id.device), sizeof id.device);
            const auto [at, added] = byFolder.try_emplace(key, g.rows.size());
            if (added) g.rows.emplace_back();
            lastGroup = at->second;
            lastFolder = folder;
            lastFolderInode = folderInode;
            lastDevice = id.device;
        }
        g.rows[lastGroup].push_back(static_cast<std::uint32_t>(i));
    }
    return g;
}

// What the workers of one deletion share: the rows and the marks (only read), the next group to
// take, the stop flag and the count of rows handled (atomics), and the outcomes (each row's written
// by the one worker that handles it).
template <class Rows>
struct Deletion {
    const Rows& rows;
    const KeptFiles& kept;
    const Groups& groups;
    DeletionControl* control;
    std::vector<DeletionOutcome>* outcomes;
    bool uncheckedMayGo;
    bool checkOnly;
    std::atomic<std::size_t> nextGroup{0};

    // One worker: takes whole groups until none is left or the deletion is stopped.
    DeletionCounts Work() {
        DeletionCounts counts;
        platform::DeletionSessionOptions options;
        options.uncheckedMayGo = uncheckedMayGo;
        options.checkOnly = checkOnly;
        if (control) options.trashTime = control->trashTime;
        platform::DeletionSession session(std::move(options));
        for (;;) {
            const std::size_t g = nextGroup.fetch_add(1, std::memory_order_relaxed);
            if (g >= groups.size()) break;
            // Only rows of the group taken in order can have removed a file its rows name.
            std::optional<DeletedFiles<Rows>> deletedFiles;
            if (g == groups.inOrder) deletedFiles.emplace(rows);
            DeletedFiles<Rows>* deleted = deletedFiles ? &*deletedFiles : nullptr;
            bool stopped = false;
            if (groups.whole) {
                for (std::size_t i = 0; i < rows.size() && !stopped; ++i) stopped = !DeleteRow(session, i, deleted, counts);
            } else {
                for (const std::uint32_t i : groups.rows[g])
                    if ((stopped = !DeleteRow(session, i, deleted, counts))) break;
            }
            if (stopped) {
                nextGroup.store(groups.size(), std::memory_order_relaxed);
                break;
            }
        }
        return counts;
    }

    // Handles row i; false, with the row not touched, when the deletion is stopped.
    bool DeleteRow(platform::DeletionSession& session, std::size_t i, DeletedFiles<Rows>* deletedFiles,
                   DeletionCounts& counts) {
        {
            if (control) {
                if (control->beforeRow) control->beforeRow(i);
                if (control->stop.load(std::memory_order_relaxed)) return false;
                control->current.store(i, std::memory_order_relaxed);
            }
            const std::string& text = rows.text(i);
            DeletionOutcome outcome = text.empty() ? DeletionOutcome::Empty : DeletionOutcome::KeptByMark;
            if (!text.empty() && !HasKeepMark(text) && kept.KeepsRow(text, rows.identity(i))) {
                outcome = DeletionOutcome::KeptByOtherRow;
            } else if (!text.empty() && !HasKeepMark(text)) {
                const platform::EntryIdentity& identity = rows.identity(i);
                platform::RemovedFile removed;
                const platform::DWORD rc = session.DeleteListed(text, identity, &removed);
                outcome = OutcomeOf(rc);
                if (rc == platform::ERROR_SUCCESS) {
                    ++counts.deleted;
                    if (deletedFiles) deletedFiles->Add(i);
                    if (removed.trashed) {
                        outcome = DeletionOutcome::Trashed;
                        if (removed.lastName) counts.bytesTrashed += removed.allocated;
                        if (control && control->trashed) (*control->trashed)[i] = std::move(removed.trash);
                    } else if (removed.lastName) {
                        counts.bytesFreed += removed.allocated;
                    }
                } else if (deletedFiles && !identity.empty() && NotThere(rc) && deletedFiles->Contains(identity)) {
                    // The same file stood twice in the list (two masks, or two of its names) and
                    // went with an earlier row.
                    ++counts.deleted;
                    outcome = control && control->trashTime ? DeletionOutcome::Trashed : DeletionOutcome::Deleted;
                }
            }
            if (outcomes) (*outcomes)[i] = outcome;
            if (control) control->done.fetch_add(1, std::memory_order_relaxed);
        }
        return true;
    }
};

template <class Rows>
DeletionCounts DeleteRows(const Rows& rows, DeletionControl* control, std::vector<DeletionOutcome>* outcomes) {
    DeletionCounts counts;
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n; ++i)
        if (!rows.text(i).empty()) ++counts.found;
    if (outcomes) outcomes->assign(n, DeletionOutcome::NotReached);
    if (control && control->trashed) control->trashed->assign(n, platform::TrashedFile{});

    // Files in use stay, as they would where a file in use cannot be removed: checked at each file.
    // Where that cannot be done at all, nothing goes unless the caller agreed.
    const bool uncheckedMayGo = control && control->uncheckedOpenFilesMayGo;
    if (!uncheckedMayGo && !platform::OpenFilesCheckable()) {
        counts.notDeleted = counts.found;
        counts.openFilesUnchecked = true;
        return counts;
    }
    const KeptFiles keptFiles(rows);

    // How many workers: as fixed, else the measured default; a hold at a row is exact on one.
    unsigned workers = control ? control->workers : 0;
    if (workers == 0) workers = control && control->beforeRow ? 1 : DefaultDeletionWorkers();
    Groups groups;
    if (workers > 1) {
        groups = PlanGroups(rows);
    } else {
        groups.whole = true;
        groups.inOrder = 0;
    }
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, groups.size()));

    Deletion<Rows> deletion{rows, keptFiles, groups, control, outcomes, uncheckedMayGo, control && control->checkOnly};
    std::vector<DeletionCounts> each(std::max(workers, 1u));
    std::vector<std::exception_ptr> failed(each.size());
    const auto work = [&deletion, &each, &failed](std::size_t w) {
        try {
            each[w] = deletion.Work();
        } catch (...) {
            failed[w] = std::current_exception();
            // The others stop at their next file: the deletion ends with an error.
            deletion.nextGroup.store(deletion.groups.size(), std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < each.size(); ++w) {
        try {
            threads.emplace_back(work, w);
        } catch (const std::system_error&) {
            break;   // fewer threads: the others take their groups
        }
    }
    work(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
    for (const DeletionCounts& c : each) {
        counts.deleted += c.deleted;
        counts.bytesFreed += c.bytesFreed;
        counts.bytesTrashed += c.bytesTrashed;
    }
    counts.notDeleted = counts.found - counts.deleted;
    return counts;
}

}  // namespace

unsigned DefaultDeletionWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, kMaxDefaultDeletionWorkers);
}

DeletionCounts DeleteListedRows(const std::vector<ListedRow>& rows, DeletionControl* control,
                                std::vector<DeletionOutcome>* outcomes) {
    return DeleteRows(VectorRows{rows}, control, outcomes);
}

DeletionCounts DeleteListedRows(const ResultList& rows, DeletionControl* control,
                                std::vector<DeletionOutcome>* outcomes) {
    return DeleteRows(ListRows{rows}, control, outcomes);
}

}  // namespace kelvane
