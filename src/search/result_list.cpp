#include "search/result_list.h"

#include <utility>

#include "platform/plumbing.h"

namespace kelvane {

namespace {
// From this many rows on, Clear hands the freed memory back to the system.
constexpr std::size_t kLargeList = 10000;
}  // namespace

bool HasKeepMark(std::string_view text) {
    return text.substr(0, KeepMark.size()) == KeepMark;
}

ResultList::ResultList() : rows_(1) {}

int ResultList::RowCount() const { return static_cast<int>(rows_.size()); }

void ResultList::SetRowCount(int n) {
    if (n < 1) n = 1;
    const auto count = static_cast<std::size_t>(n);
    if (count == rows_.size()) return;
    rows_.resize(count);
    if (rowsChanged) rowsChanged();
}

const std::string& ResultList::RowText(int row) const { return rows_.at(static_cast<std::size_t>(row)).text; }

void ResultList::SetRowText(int row, std::string text) {
    rows_.at(static_cast<std::size_t>(row)).text = std::move(text);
    if (rowChanged) rowChanged(row);
}

const platform::EntryIdentity& ResultList::RowIdentity(int row) const {
    return rows_.at(static_cast<std::size_t>(row)).identity;
}

void ResultList::Clear() {
    const bool large = rows_.size() >= kLargeList;
    // A fresh deque: clear() would keep the block map, a megabyte per million rows.
    std::deque<Row>().swap(rows_);
    rows_.emplace_back();
    // The heap keeps freed memory for the process; a large list's is worth handing back.
    if (large) platform::ReleaseFreeMemory();
    if (rowsChanged) rowsChanged();
}

void ResultList::AppendPath(std::string path, platform::EntryIdentity identity) {
    Row& last = rows_.back();
    last.text = std::move(path);
    last.identity = std::move(identity);
    rows_.emplace_back();
    if (rowsChanged) rowsChanged();
}

void ResultList::AppendPaths(std::vector<std::string>&& paths, std::vector<platform::EntryIdentity>&& identities) {
    if (paths.empty()) return;
    {
        // Taken over here, so that the emptied vectors are freed before the view hears of the rows.
        std::vector<std::string> texts = std::move(paths);
        std::vector<platform::EntryIdentity> ids = std::move(identities);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            Row& last = rows_.back();
            last.text = std::move(texts[i]);
            last.identity = i < ids.size() ? std::move(ids[i]) : platform::EntryIdentity{};
            rows_.emplace_back();
        }
    }
    if (rowsChanged) rowsChanged();
}

void ResultList::PadTo(int n) {
    if (n <= RowCount()) return;
    rows_.resize(static_cast<std::size_t>(n));
    if (rowsChanged) rowsChanged();
}

void ResultList::RemoveFirst() {
    rows_.pop_front();
    if (rows_.empty()) rows_.emplace_back();
    if (rowsChanged) rowsChanged();
}

void ResultList::ToggleKeepMark(int row) {
    const std::string& text = RowText(row);
    if (HasKeepMark(text)) {
        SetRowText(row, text.substr(KeepMark.size()));
    } else if (!text.empty()) {
        std::string marked;
        marked.reserve(KeepMark.size() + text.size());
        marked.append(KeepMark);
        marked.append(text);
        SetRowText(row, std::move(marked));
    }
}

}  // namespace kelvane
