#pragma once
// The result list: the rows the window shows, as a plain value class usable without any window.
// It always has at least one row. A row is a text (bytes) plus, for rows a search listed, the
// identity of the entry it names, which deletion checks.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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
    // As Clear, but the old rows are handed back instead of freed: they go (and a large list's
    // memory back to the system) when the last holder lets go, on whichever thread that is.
    std::shared_ptr<const void> TakeRows();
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
    // The rows, in segments: a batch from AppendPaths stays in the vectors it came in (taken over,
    // never grown, so never copied); other rows go to a segment of the list's own at the end.
    struct Segment {
        std::vector<std::string> texts;
        std::vector<platform::EntryIdentity> identities;   // beside texts; shorter: the rest have none
        bool batch = false;
        std::size_t first = 0;                             // absolute number of texts[0]
    };
    std::pair<Segment*, std::size_t> Locate(int row);
    std::pair<const Segment*, std::size_t> Locate(int row) const;
    Segment& Tail();                          // the last segment, when it may grow; else a new one
    void AppendEmpty(std::size_t n);
    void DropLast(std::size_t n);

    std::deque<Segment> segments_;
    std::size_t removed_ = 0;                 // absolute number of the first row (RemoveFirst counts up)
    std::size_t end_ = 0;                     // absolute number after the last row
};

}  // namespace kelvane
