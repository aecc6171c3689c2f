#include "clean/delete_command.h"

#include <string>

#include "app/window_state.h"
#include "platform/file_system.h"
#include "platform/paths.h"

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

void DeleteListedFiles(WindowState& w) {
    ResultList& list = w.results;
    const int rows = list.RowCount();

    int kept = 0;
    int toDelete = 0;
    for (int row = 0; row < rows; ++row) {
        const std::string& text = list.RowText(row);
        if (text.empty()) continue;
        if (HasKeepMark(text))
            ++kept;
        else
            ++toDelete;
    }

    // Files in use stay, as they would where a file in use cannot be removed.
    const platform::OpenFileSet openFiles = platform::OpenFileSet::Read();
    int deleted = 0;
    for (int i = 0; i < rows; ++i) {
        const std::string& text = list.RowText(0);
        if (!text.empty() && !HasKeepMark(text) && DeleteRowFile(text, list.RowIdentity(0), openFiles)) ++deleted;
        list.RemoveFirst();
    }

    list.SetRowCount(5);
    list.SetRowText(0, "Отчет Kelvane");
    list.SetRowText(1, " ");
    list.SetRowText(2, "Файлов найдено - " + std::to_string(kept + toDelete));
    list.SetRowText(3, "Файлов удалено - " + std::to_string(deleted));
    list.SetRowText(4, "Файлов не удалялось - " + std::to_string(kept + (toDelete - deleted)));
    w.SetDeleteIndicator(false, CaptionColor::Red);
}

}  // namespace kelvane
