/*
 * Rows are numbered absolutely across a deque of segments: removed_ is the number of the first
 * listed row and end_ the number after the last, so removing from the front moves a counter and no
 * other row. The accessors by row go through Locate, which turns a row into a segment and an index
 * in it. Appending fills the trailing row and adds a fresh empty one, and whatever empties the
 * list puts one empty row back. The view is told last, when segments and counters agree again.
 */
#include "search/result_list.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "platform/plumbing.h"

namespace kelvane {

namespace {
// From this many rows on, Clear hands the freed memory back to the system.
constexpr std::size_t kLargeList = 10000;

// One shared empty identity, so that RowIdentity can return a reference for a row that has none.
const platform::EntryIdentity& NoIdentity() {
    static const platform::EntryIdentity none;
    return none;
}
}  // namespace

bool HasKeepMark(std::string_view text) {
    return text.substr(0, KeepMark.size()) == KeepMark;
}

ResultList::ResultList() { AppendEmpty(1); }

int ResultList::RowCount() const { return static_cast<int>(end_ - removed_); }

std::pair<const ResultList::Segment*, std::size_t> ResultList::Locate(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= end_ - removed_) throw std::out_of_range("ResultList row");
    const std::size_t at = removed_ + static_cast<std::size_t>(row);
    // The last segment whose first row is at or before `at`.
    const auto it = std::upper_bound(segments_.begin(), segments_.end(), at,
                                     [](std::size_t a, const Segment& s) { return a < s.first; });
    // There is a segment before it, since RemoveFirst drops segments that are used up. With
    // segments starting at 0 and 5, removed_ 2 and row 4, at is 6: the second segment, index 1.
    const Segment& s = *std::prev(it);
    return {&s, at - s.first};
}

std::pair<ResultList::Segment*, std::size_t> ResultList::Locate(int row) {
    const auto [s, i] = std::as_const(*this).Locate(row);
    return {const_cast<Segment*>(s), i};
}

ResultList::Segment& ResultList::Tail() {
    // Growing a batch could reallocate its vector and move every string in it, so new rows after
    // one start a segment of their own.
    if (segments_.empty() || segments_.back().batch) {
        Segment& s = segments_.emplace_back();
        s.first = end_;
    }
    return segments_.back();
}

void ResultList::AppendEmpty(std::size_t n) {
    Segment& s = Tail();
    s.texts.resize(s.texts.size() + n);
    end_ += n;
}

// Needs n no larger than the row count. It may leave no row at all, and then the caller must
// append.
void ResultList::DropLast(std::size_t n) {
    while (n > 0) {
        Segment& s = segments_.back();
        // The first segment may have rows removed at its front: only those still listed count.
        const std::size_t listed = s.first + s.texts.size() - std::max(s.first, removed_);
        const std::size_t k = std::min(n, listed);
        s.texts.resize(s.texts.size() - k);
        // A row added later at the same index must not inherit the identity of the dropped one.
        if (s.identities.size() > s.texts.size()) s.identities.resize(s.texts.size());
        end_ -= k;
        n -= k;
        if (k == listed) segments_.pop_back();
    }
}

void ResultList::SetRowCount(int n) {
    if (n < 1) n = 1;
    const auto count = static_cast<std::size_t>(n);
    const std::size_t now = end_ - removed_;
    if (count == now) return;
    if (count < now) {
        DropLast(now - count);
    } else {
        AppendEmpty(count - now);
    }
    if (rowsChanged) rowsChanged();
}

const std::string& ResultList::RowText(int row) const {
    const auto [s, i] = Locate(row);
    return s->texts[i];
}

void ResultList::SetRowText(int row, std::string text) {
    const auto [s, i] = Locate(row);
    s->texts[i] = std::move(text);
    if (rowChanged) rowChanged(row);
}

const platform::EntryIdentity& ResultList::RowIdentity(int row) const {
    const auto [s, i] = Locate(row);
    return i < s->identities.size() ? s->identities[i] : NoIdentity();
}

void ResultList::Clear() { TakeRows(); }

std::shared_ptr<const void> ResultList::TakeRows() {
    // Measured before the counters are reset, because the deleter has only the segments.
    const bool large = end_ - removed_ >= kLargeList;
    auto* old = new std::deque<Segment>();
    old->swap(segments_);
    removed_ = 0;
    end_ = 0;
    AppendEmpty(1);
    if (rowsChanged) rowsChanged();
    return std::shared_ptr<const void>(old, [large](std::deque<Segment>* rows) {
        delete rows;
        // The heap keeps freed memory for the process; a large list's is worth handing back.
        if (large) platform::ReleaseFreeMemory();
    });
}

void ResultList::AppendPath(std::string path, platform::EntryIdentity identity) {
    const auto [s, i] = Locate(RowCount() - 1);
    s->texts[i] = std::move(path);
    // The identities grow only for a row that has one; an empty identity is written only over an
    // older one at this index.
    if (!identity.empty() || i < s->identities.size()) {
        if (s->identities.size() <= i) s->identities.resize(i + 1);
        s->identities[i] = std::move(identity);
    }
    AppendEmpty(1);
    if (rowsChanged) rowsChanged();
}

void ResultList::AppendPaths(std::vector<std::string>&& paths, std::vector<platform::EntryIdentity>&& identities) {
    if (paths.empty()) return;
    // As AppendPath in turn: the first path goes into the trailing row, the last leaves a new one.
    DropLast(1);
    Segment& s = segments_.emplace_back();
    s.texts = std::move(paths);
    s.identities = std::move(identities);
    if (s.identities.size() > s.texts.size()) s.identities.resize(s.texts.size());
    s.batch = true;
    s.first = end_;
    end_ += s.texts.size();
    AppendEmpty(1);
    if (rowsChanged) rowsChanged();
}

void ResultList::PadTo(int n) {
    if (n <= RowCount()) return;
    AppendEmpty(static_cast<std::size_t>(n - RowCount()));
    if (rowsChanged) rowsChanged();
}

void ResultList::RemoveFirst() {
    Segment& s = segments_.front();
    // The swap with a temporary frees the text's buffer, which clear() would keep.
    const std::size_t i = removed_ - s.first;
    // What the row held goes now; its place in a taken-over batch goes with the batch.
    std::string().swap(s.texts[i]);
    if (i < s.identities.size()) s.identities[i] = {};
    ++removed_;
    if (removed_ == s.first + s.texts.size()) segments_.pop_front();
    if (removed_ == end_) AppendEmpty(1);
    if (rowsChanged) rowsChanged();
}

void ResultList::ToggleKeepMark(int row) {
    // This refers to the row's own string, so the new text is built in full before SetRowText
    // replaces it. An empty row gets no mark.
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
