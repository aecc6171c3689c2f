#include "clean/deletion.h"

#include <optional>

#include "platform/paths.h"
#include "search/result_list.h"

namespace kelvane {

namespace {

// Deletes the file a row names; true only when it is gone. Only a full drive path reaches the
// file system (report rows and other texts never do). A row the search listed must still name the
// entry it listed, folders on the way included, before anything is changed: a file swapped or a
// folder replaced by a link since the search, or a new file given the old one's inode number, is
// left untouched, read-only bit and all.
bool DeleteRowFile(const std::string& text, const platform::EntryIdentity& listed,
                   const platform::OpenFileSet& openFiles) {
    const std::optional<platform::SplitPath> split = platform::SplitWindowsPath(text);
    if (!split || !split->onDrive) return false;
    const platform::EntryIdentity* identity = nullptr;
    if (!listed.empty()) {
        platform::EntryIdentity now;
        if (platform::IdentifyPath(text, now) != platform::ERROR_SUCCESS) return false;
        if (now.device != listed.device || now.inodes != listed.inodes) return false;
        if (listed.birth != 0 && now.birth != listed.birth) return false;   // a newcomer on a reused inode
        identity = &listed;
    }
    platform::SetFileAttributes(text, platform::FILE_ATTRIBUTE_ARCHIVE);
    return platform::DeleteFile(text, identity, &openFiles) == platform::ERROR_SUCCESS;
}

}  // namespace

DeletionCounts DeleteListedRows(const std::vector<ListedRow>& rows, DeletionControl* control) {
    DeletionCounts counts;
    for (const ListedRow& row : rows)
        if (!row.text.empty()) ++counts.found;

    // Files in use stay, as they would where a file in use cannot be removed.
    const platform::OpenFileSet openFiles = platform::OpenFileSet::Read();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (control) {
            if (control->beforeRow) control->beforeRow(i);
            if (control->stop.load(std::memory_order_relaxed)) break;
        }
        const ListedRow& row = rows[i];
        if (!row.text.empty() && !HasKeepMark(row.text) && DeleteRowFile(row.text, row.identity, openFiles))
            ++counts.deleted;
        if (control) control->done.store(i + 1, std::memory_order_relaxed);
    }
    counts.notDeleted = counts.found - counts.deleted;
    return counts;
}

}  // namespace kelvane
