#include "clean/deletion.h"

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
    case platform::ERROR_NOT_SAME_OBJECT:
    case platform::ERROR_FILE_NOT_FOUND:
    case platform::ERROR_PATH_NOT_FOUND: return DeletionOutcome::ReplacedOrGone;
    case platform::ERROR_SHARING_VIOLATION: return DeletionOutcome::InUse;
    case platform::ERROR_ACCESS_DENIED: return DeletionOutcome::AccessDenied;
    default: return DeletionOutcome::Other;
    }
}

template <class Rows>
DeletionCounts DeleteRows(const Rows& rows, DeletionControl* control, std::vector<DeletionOutcome>* outcomes) {
    DeletionCounts counts;
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n; ++i)
        if (!rows.text(i).empty()) ++counts.found;
    if (outcomes) outcomes->assign(n, DeletionOutcome::NotReached);

    // Files in use stay, as they would where a file in use cannot be removed: checked at each file.
    // Where that cannot be done at all, nothing goes unless the caller agreed.
    const bool uncheckedMayGo = control && control->uncheckedOpenFilesMayGo;
    if (!uncheckedMayGo && !platform::OpenFilesCheckable()) {
        counts.notDeleted = counts.found;
        counts.openFilesUnchecked = true;
        return counts;
    }
    platform::DeletionSession session(uncheckedMayGo);
    DeletedFiles<Rows> deletedFiles(rows);
    const KeptFiles keptFiles(rows);
    for (std::size_t i = 0; i < n; ++i) {
        if (control) {
            if (control->beforeRow) control->beforeRow(i);
            if (control->stop.load(std::memory_order_relaxed)) break;
        }
        const std::string& text = rows.text(i);
        DeletionOutcome outcome = text.empty() ? DeletionOutcome::Empty : DeletionOutcome::KeptByMark;
        if (!text.empty() && !HasKeepMark(text) && keptFiles.KeepsRow(text, rows.identity(i))) {
            outcome = DeletionOutcome::KeptByOtherRow;
        } else if (!text.empty() && !HasKeepMark(text)) {
            const platform::EntryIdentity& identity = rows.identity(i);
            platform::RemovedFile removed;
            const platform::DWORD rc = session.DeleteListed(text, identity, &removed);
            outcome = OutcomeOf(rc);
            if (rc == platform::ERROR_SUCCESS) {
                ++counts.deleted;
                deletedFiles.Add(i);
                if (removed.lastName) counts.bytesFreed += removed.allocated;
            } else if (!identity.empty() && NotThere(rc) && deletedFiles.Contains(identity)) {
                // The same file stood twice in the list (two masks, or two of its names) and went
                // with an earlier row.
                ++counts.deleted;
                outcome = DeletionOutcome::Deleted;
            }
        }
        if (outcomes) (*outcomes)[i] = outcome;
        if (control) control->done.store(i + 1, std::memory_order_relaxed);
    }
    counts.notDeleted = counts.found - counts.deleted;
    return counts;
}

}  // namespace

DeletionCounts DeleteListedRows(const std::vector<ListedRow>& rows, DeletionControl* control,
                                std::vector<DeletionOutcome>* outcomes) {
    return DeleteRows(VectorRows{rows}, control, outcomes);
}

DeletionCounts DeleteListedRows(const ResultList& rows, DeletionControl* control,
                                std::vector<DeletionOutcome>* outcomes) {
    return DeleteRows(ListRows{rows}, control, outcomes);
}

}  // namespace kelvane
