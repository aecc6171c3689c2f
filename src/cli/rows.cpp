#include "cli/rows.h"

namespace kelvane::cli {

namespace {

std::string AgeText(std::int64_t seconds) {
    if (seconds < 120) return std::to_string(seconds) + "s";
    if (seconds < 2 * 3600) return std::to_string(seconds / 60) + "m";
    if (seconds < 2 * 86400) return std::to_string(seconds / 3600) + "h";
    return std::to_string(seconds / 86400) + "d";
}

}  // namespace

std::string WindowsPath(const DriveChoice& drive, const std::string& linuxPath) {
    std::string text = std::string(1, drive.letter) + ":\\";
    const std::size_t skip = drive.root == "/" ? 1 : drive.root.size() + 1;
    if (linuxPath.size() > skip) text.append(linuxPath, skip, std::string::npos);
    for (std::size_t i = 3; i < text.size(); ++i)
        if (text[i] == '/') text[i] = '\\';
    return text;
}

const char* KeptWord(KeptWhy why) {
    switch (why) {
    case KeptWhy::None: return "";
    case KeptWhy::Package: return "package";
    case KeptWhy::Folder: return "folder";
    case KeptWhy::InUse: return "in use";
    case KeptWhy::Excluded: return "excluded";
    case KeptWhy::TooNew: return "too new";
    case KeptWhy::InPlan: return "in the plan";
    }
    return "";
}

KeptWhy KeptFromWord(const std::string& word) {
    for (KeptWhy why : {KeptWhy::Package, KeptWhy::Folder, KeptWhy::InUse, KeptWhy::Excluded, KeptWhy::TooNew, KeptWhy::InPlan})
        if (word == KeptWord(why)) return why;
    return KeptWhy::None;
}

std::string KeptText(const Kept& kept) {
    switch (kept.why) {
    case KeptWhy::None: return {};
    case KeptWhy::Package: return kept.detail.empty() ? "package file" : "package " + kept.detail;
    case KeptWhy::Folder: return "a folder, never deleted";
    case KeptWhy::InUse:
        if (kept.pid == 0) return "in use";
        return "in use by " + std::to_string(kept.pid) + (kept.detail.empty() ? "" : " (" + kept.detail + ")");
    case KeptWhy::Excluded: return "excluded by " + kept.detail;
    case KeptWhy::TooNew:
        return kept.ageSeconds < 0 ? "too new (age unknown)" : "too new (changed " + AgeText(kept.ageSeconds) + " ago)";
    case KeptWhy::InPlan: return kept.detail.empty() ? "kept in the plan" : "kept in the plan: " + kept.detail;
    }
    return {};
}

}  // namespace kelvane::cli
