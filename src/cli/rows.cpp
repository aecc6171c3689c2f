/*
 * Keeps the rows of one command in a ResultList, with each row's check box and reason to keep in
 * vectors beside it, and turns the reasons into words and back. The vectors go by row number, so
 * both ways of adding rows let the list, boxes_ and keptAt_ grow together before they call Keep.
 * Keep is the one place that records a reason, and it sees to it that the row's text carries the
 * keep mark too. What is read back, WindowsText and LinuxPath, comes without that mark.
 */
#include "cli/rows.h"

#include <utility>

#include "platform/paths.h"

namespace kelvane::cli {

namespace {

// Changes to the next unit only at two of it, and rounds down: 119 gives "119s", 120 "2m", 7199
// "119m" and 7200 "2h". An unknown, negative age must be caught before the call, as KeptText does.
std::string AgeText(std::int64_t seconds) {
    if (seconds < 120) return std::to_string(seconds) + "s";
    if (seconds < 2 * 3600) return std::to_string(seconds / 60) + "m";
    if (seconds < 2 * 86400) return std::to_string(seconds / 3600) + "h";
    return std::to_string(seconds / 86400) + "d";
}

}  // namespace

void Rows::AppendGroup(std::vector<std::string>&& texts, std::vector<platform::EntryIdentity>&& identities,
                       int checkBox) {
    const std::size_t first = size();
    const std::size_t n = texts.size();
    std::vector<std::size_t> marked;
    // The marks are looked for before the texts are moved into the list, as they cannot be read
    // here afterwards.
    for (std::size_t i = 0; i < n; ++i)
        if (HasKeepMark(texts[i])) marked.push_back(first + i);
    list_.AppendPaths(std::move(texts), std::move(identities));
    boxes_.resize(first + n, static_cast<std::uint8_t>(checkBox));
    keptAt_.resize(first + n, 0);
    // Waits until keptAt_ has grown, since Keep looks there. The package is not known yet; a later
    // Keep for the same reason can fill it in.
    for (std::size_t row : marked) Keep(row, Kept{KeptWhy::Package, {}, 0, -1});
}

bool Rows::Append(const std::string& linuxPath, platform::EntryIdentity identity, int checkBox, Kept kept) {
    const std::string windowsPath = platform::ToWindowsPath(linuxPath);
    // A path on a drive begins with a letter, a colon and a separator, as in "D:\", so anything
    // shorter or without the colon is turned away before a vector is touched.
    if (windowsPath.size() < 3 || windowsPath[1] != ':') return false;   // on no drive
    list_.AppendPath(windowsPath, std::move(identity));
    boxes_.push_back(static_cast<std::uint8_t>(checkBox));
    keptAt_.push_back(0);
    if (kept.why != KeptWhy::None) Keep(size() - 1, std::move(kept));
    return true;
}

std::string Rows::WindowsText(std::size_t row) const {
    const std::string& text = list_.RowText(static_cast<int>(row));
    return HasKeepMark(text) ? text.substr(KeepMark.size()) : text;
}

std::string Rows::LinuxPath(std::size_t row) const {
    const std::string& text = list_.RowText(static_cast<int>(row));
    const std::string_view windowsPath = std::string_view(text).substr(HasKeepMark(text) ? KeepMark.size() : 0);
    std::string path;
    // When no Linux path can be made, the Windows path is given instead, so the result is not sure
    // to begin with '/'.
    if (!platform::LinuxPathInto(windowsPath, path)) path.assign(windowsPath);
    return path;
}

const platform::EntryIdentity& Rows::Identity(std::size_t row) const {
    return list_.RowIdentity(static_cast<int>(row));
}

// Rows not kept share one empty Kept. For a kept row the reference points into kept_, and a later
// Keep may move it, so it should not be held across one.
const Kept& Rows::KeptOf(std::size_t row) const {
    static const Kept none;
    return keptAt_[row] == 0 ? none : kept_[keptAt_[row] - 1];
}

void Rows::Keep(std::size_t row, Kept kept) {
    if (keptAt_[row] != 0) {
        // Only the same reason with its detail still empty is replaced: Package without a name
        // takes "coreutils" from a second call, while Excluded after Package changes nothing.
        Kept& had = kept_[keptAt_[row] - 1];
        if (had.why == kept.why && had.detail.empty()) had = std::move(kept);
        return;
    }
    kept_.push_back(std::move(kept));
    // Taken after the push, the size is the index plus 1: the first reason gets 1, and 0 stays
    // free for "not kept".
    keptAt_[row] = static_cast<std::uint32_t>(kept_.size());
    const int at = static_cast<int>(row);
    // Toggling takes a mark away as well as setting it, so a row that came with one must be passed
    // over.
    if (!HasKeepMark(list_.RowText(at))) list_.ToggleKeepMark(at);
}

// KeptFromWord compares with these words, so changing one means that version 1 plans holding it
// lose that reason.
const char* KeptWord(KeptWhy why) {
    switch (why) {
    case KeptWhy::None: return "";
    case KeptWhy::Package: return "package";
    case KeptWhy::Folder: return "folder";
    case KeptWhy::InUse: return "in use";
    case KeptWhy::Excluded: return "excluded";
    case KeptWhy::TooNew: return "too new";
    case KeptWhy::InPlan: return "in the plan";
    case KeptWhy::Protected: return "protected folder";
    case KeptWhy::Unverified: return "identity incomplete";
    }
    return "";
}

KeptWhy KeptFromWord(const std::string& word) {
    // None is not tried, so an empty word is simply unknown. A new reason must be added to this
    // list, or it will not be read back.
    for (KeptWhy why : {KeptWhy::Package, KeptWhy::Folder, KeptWhy::InUse, KeptWhy::Excluded, KeptWhy::TooNew,
                        KeptWhy::InPlan, KeptWhy::Protected, KeptWhy::Unverified})
        if (word == KeptWord(why)) return why;
    return KeptWhy::None;
}

// These keys stand in written plans. If one changes, rows from older plans are still kept, but as
// InPlan with the old key as their detail.
const char* KeptKey(KeptWhy why) {
    switch (why) {
    case KeptWhy::None: return "";
    case KeptWhy::Package: return "package";
    case KeptWhy::Folder: return "folder";
    case KeptWhy::InUse: return "in_use";
    case KeptWhy::Excluded: return "excluded";
    case KeptWhy::TooNew: return "too_new";
    case KeptWhy::InPlan: return "plan";
    case KeptWhy::Protected: return "protected";
    case KeptWhy::Unverified: return "unverified";
    }
    return "";
}

KeptWhy KeptFromKey(const std::string& key) {
    for (KeptWhy why : {KeptWhy::Package, KeptWhy::Folder, KeptWhy::InUse, KeptWhy::Excluded, KeptWhy::TooNew,
                        KeptWhy::InPlan, KeptWhy::Protected, KeptWhy::Unverified})
        if (key == KeptKey(why)) return why;
    return KeptWhy::None;
}

std::string KeptText(const Kept& kept) {
    switch (kept.why) {
    case KeptWhy::None: return {};
    case KeptWhy::Package: return kept.detail.empty() ? "package file" : "package " + kept.detail;
    case KeptWhy::Folder: return "a folder, never deleted";
    case KeptWhy::InUse:
        // A pid of 0 means that the process is not known, as when a plan gives none.
        if (kept.pid == 0) return "in use";
        return "in use by " + std::to_string(kept.pid) + (kept.detail.empty() ? "" : " (" + kept.detail + ")");
    case KeptWhy::Excluded: return "excluded by " + kept.detail;
    case KeptWhy::TooNew:
        return kept.ageSeconds < 0 ? "too new (age unknown)" : "too new (changed " + AgeText(kept.ageSeconds) + " ago)";
    case KeptWhy::InPlan: return kept.detail.empty() ? "kept in the plan" : "kept in the plan: " + kept.detail;
    case KeptWhy::Protected: return "protected folder " + kept.detail;
    case KeptWhy::Unverified: return "identity incomplete: listed without the stamps that would show a change";
    }
    return {};
}

}  // namespace kelvane::cli
