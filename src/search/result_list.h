#pragma once
// The result list: the rows the window shows, as a plain value class usable without any window.
// It always has at least one row. A row is a text (bytes) plus, for rows a search listed, the
// identity of the entry it names, which deletion checks.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace kelvane {

// The keep mark, "Не удалять:" in UTF-8 (20 bytes).
inline constexpr std::string_view KeepMark = "Не удалять:";

// True when text starts with KeepMark byte for byte.
bool HasKeepMark(std::string_view text);

class ResultList {
public:
    ResultList();

    int RowCount() const;
    void SetRowCount(int n);                  // below 1 counts as 1; drops or adds empty rows at the end
    const std::string& RowText(int row) const;
    void SetRowText(int row, std::string text);   // keeps the row's identity; notifies rowChanged
    const platform::EntryIdentity& RowIdentity(int row) const;

    void Clear();                              // one empty row; a large list's memory goes back to the system
    void AppendPath(std::string path, platform::EntryIdentity identity = {});  // into the trailing row, then a new trailing row
    // AppendPath for each path in turn (identity i beside path i; missing ones empty), taking the
    // strings over without copies, with one rowsChanged for the whole batch.
    void AppendPaths(std::vector<std::string>&& paths, std::vector<platform::EntryIdentity>&& identities);
    void PadTo(int n);
    void RemoveFirst();                        // amortised O(1)
    void ToggleKeepMark(int row);

    // Notifications for a view (each may be empty): a row's text changed; the row count changed
    // or rows moved (a view re-reads everything).
    std::function<void(int row)> rowChanged;
    std::function<void()> rowsChanged;

private:
    struct Row { std::string text; platform::EntryIdentity identity; };
    std::deque<Row> rows_;
};

}  // namespace kelvane
