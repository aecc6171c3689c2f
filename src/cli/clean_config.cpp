/*
 * Reads the system's and the user's settings into one CleanConfig, the second file on top of the
 * first. ReadOne loads a file through ReadSmallFile and hands the text to ParseCleanConfig, which
 * splits it into lines and lets Unquote and TakeLine check and store each value. Parsing and the
 * two-file read both work on a copy and assign it at the end, so a refusal leaves the caller's
 * settings as they were. The fault is filled on the way out: the reason where the problem is
 * found, the line by the parser, the file name by ReadOne.
 */
#include "cli/clean_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cli/options.h"

namespace kelvane::cli {

namespace {

// A file of exactly 1048576 bytes is still read. The message in ReadOne spells the limit out as 1
// MiB, so the two must change together.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// The carriage return is cut at the end only, which lets files with CRLF line ends work. The
// result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// A value as written: bare (trimmed), or in double quotes with \" and \\ inside.
bool Unquote(std::string_view raw, std::string& out, std::string& reason) {
    // The caller reuses one string for all lines, so the value of the line before must go first.
    out.clear();
    // Quotes count only when the value starts with one: a"b is taken as it stands.
    if (raw.empty() || raw.front() != '"') {
        out.assign(raw);
        return true;
    }
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
            // The caller has trimmed the blanks, so whatever follows the closing quote is real
            // text, as in "a" b.
            if (i + 1 != raw.size()) {
                reason = "text after the closing quote";
                return false;
            }
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= raw.size() || (raw[i + 1] != '"' && raw[i + 1] != '\\')) {
                reason = "a backslash in quotes must be followed by \" or \\";
                return false;
            }
            // Stepping over the escaped character keeps it from being read again as a closing
            // quote or a new escape: "a\"b" gives a"b.
            out += raw[++i];
            continue;
        }
        out += c;
    }
    reason = "a quote that is not closed";
    return false;
}

// Only these lower-case words count, so "Yes" is refused. `out` is untouched when the result is
// false.
bool Boolean(const std::string& value, bool& out) {
    if (value == "yes" || value == "true" || value == "1" || value == "on") {
        out = true;
        return true;
    }
    if (value == "no" || value == "false" || value == "0" || value == "off") {
        out = false;
        return true;
    }
    return false;
}

// The list a key of this file gives: the first time a file names the key, it replaces what was
// there; its further lines add to it.
struct FileLists {
    bool folders = false;
    bool excludes = false;
    bool protectedFolders = false;
};

// `named` belongs to one parse, so the first line in each file starts a fresh list: with /a from
// the system's file and then /b and /c from the user's, the result is /b and /c. An empty value
// adds nothing but still makes the list set, which differs from a key that no file gives.
void AddTo(std::optional<std::vector<std::string>>& list, bool& named, const std::string& value) {
    if (!named) list.emplace();
    named = true;
    if (!value.empty()) list->push_back(value);
}

// Stores one value under its key. For keys that are not lists, a later line in the same file
// replaces the earlier one, `types` included.
bool TakeLine(std::string_view key, const std::string& value, CleanConfig& c, FileLists& lists, std::string& reason) {
    if (key == "types") {
        std::array<bool, 8> types{};
        std::size_t from = 0;
        // The `<=` lets an empty value or a trailing comma through as an empty name, which is
        // skipped. For "bak,tmp" `from` goes 0, 4, 8, and 8 is past the length of 7, which ends
        // the loop.
        while (from <= value.size()) {
            std::size_t comma = value.find(',', from);
            if (comma == std::string::npos) comma = value.size();
            const std::string name(Trim(std::string_view(value).substr(from, comma - from)));
            if (!name.empty()) {
                // Boxes count from 1 and 0 means no such name, hence the - 1 for the index.
                const int box = MaskByName(name);
                if (box == 0) {
                    reason = "unknown file type '" + name + "' (bak, old, tmp, ~~*, chk, _mp, ??~, ---)";
                    return false;
                }
                types[static_cast<std::size_t>(box - 1)] = true;
            }
            from = comma + 1;
        }
        c.types = types;
        return true;
    }
    if (key == "folder" || key == "protect") {
        // An empty value passes, because it is how a file empties the list. A relative path would
        // depend on the folder the program was started in.
        if (!value.empty() && value.front() != '/') {
            reason = "'" + value + "' is not an absolute path";
            return false;
        }
        if (key == "folder") AddTo(c.folders, lists.folders, value);
        else AddTo(c.protectedFolders, lists.protectedFolders, value);
        return true;
    }
    if (key == "exclude") {
        AddTo(c.excludes, lists.excludes, value);
        return true;
    }
    if (key == "older-than" || key == "purge-after") {
        const std::optional<std::int64_t> seconds = ParseDuration(value);
        if (!seconds) {
            reason = "bad age '" + value + "' (a number and s, m, h, d or w: 7d, 12h, 1w2d)";
            return false;
        }
        (key == "older-than" ? c.olderThanSeconds : c.purgeAfterSeconds) = *seconds;
        return true;
    }
    if (key == "age-by") {
        const std::optional<AgeBy> by = AgeByFromWord(value);
        if (!by) {
            reason = "bad age-by '" + value + "' (modification, status-change, access or latest)";
            return false;
        }
        c.ageBy = *by;
        return true;
    }
    if (key == "trash") {
        bool on = false;
        if (!Boolean(value, on)) {
            reason = "bad trash '" + value + "' (yes or no)";
            return false;
        }
        c.trash = on;
        return true;
    }
    // The list of keys in this message is kept by hand and must follow the branches above.
    reason = "unknown key '" + std::string(key) +
             "' (types, folder, exclude, protect, older-than, age-by, trash, purge-after)";
    return false;
}

// Reads a whole file of at most kMaxConfigBytes. 0: read; ENOENT: no such file; else why not
// (EFBIG too large, EISDIR / EINVAL not a regular file).
int ReadSmallFile(const std::string& path, std::string& text) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe, so the
    // type check below can refuse it; O_NOCTTY keeps a terminal device from becoming the
    // controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st {};
    int err = 0;
    // Checks the open descriptor and not the path, so the file checked is the file read even if
    // the path is replaced in between.
    if (::fstat(fd, &st) != 0) err = errno;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;
    else if (!S_ISREG(st.st_mode)) err = EINVAL;
    else if (static_cast<std::uint64_t>(st.st_size) > kMaxConfigBytes) err = EFBIG;
    if (err == 0) {
        text.assign(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        // read may give fewer bytes than asked for, so it is repeated until the size from fstat is
        // reached. An end of file before that means the file shrank, and it is refused with EIO
        // instead of being parsed cut short.
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                err = n < 0 ? errno : EIO;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        // A file that grew meanwhile past the limit.
        char extra;
        if (err == 0 && ::read(fd, &extra, 1) == 1) err = EFBIG;
    }
    ::close(fd);
    return err;
}

bool ReadOne(const std::string& path, CleanConfig& out, ConfigFault& fault) {
    // An empty path means there is no home folder to look in, which counts as a missing file.
    if (path.empty()) return true;
    std::string text;
    const int err = ReadSmallFile(path, text);
    if (err == ENOENT) return true;
    if (err != 0) {
        fault.file = path;
        fault.line = 0;
        fault.reason = err == EFBIG   ? "larger than 1 MiB"
                       : err == EINVAL ? "not a regular file"
                       : err == EISDIR ? "a folder"
                                       : std::string("cannot be read: ") + std::strerror(err);
        return false;
    }
    if (!ParseCleanConfig(text, out, fault)) {
        fault.file = path;
        return false;
    }
    return true;
}

// A relative value is treated like an unset one, so the caller falls back to its default.
std::string EnvPath(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

std::string ConfigFault::Text() const {
    return file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + reason;
}

bool ParseCleanConfig(std::string_view text, CleanConfig& into, ConfigFault& fault) {
    CleanConfig c = into;
    FileLists lists;
    int number = 0;
    std::string value;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // Without a final line break `end` is npos, and the whole rest is the last line. `line`
        // stays valid, since only the view moves and not the text under it.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        // Set before the checks, so each refusal below carries its line. Blank and comment lines
        // are counted too, which keeps the number the one an editor shows.
        fault.line = number;
        if (line.find('\0') != std::string_view::npos) {
            fault.reason = "a NUL byte";
            return false;
        }
        // The first '=' divides the line, so a value may hold more of them: "exclude = a=b" gives
        // the value a=b.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            fault.reason = "no '=' (lines are key = value)";
            return false;
        }
        const std::string_view key = Trim(line.substr(0, eq));
        if (key.empty()) {
            fault.reason = "no key before '='";
            return false;
        }
        if (!Unquote(Trim(line.substr(eq + 1)), value, fault.reason)) return false;
        if (!TakeLine(key, value, c, lists, fault.reason)) return false;
    }
    into = std::move(c);
    fault = {};
    return true;
}

std::string SystemConfigPath() {
    const std::string given = EnvPath("KELVANE_SYSTEM_CONFIG");
    return given.empty() ? std::string("/etc/kelvane/clean.conf") : given;
}

std::string UserConfigPath() {
    std::string base = EnvPath("XDG_CONFIG_HOME");
    if (base.empty()) {
        const std::string home = EnvPath("HOME");
        if (home.empty()) return {};
        base = home + "/.config";
    }
    return base + "/kelvane/clean.conf";
}

bool ReadCleanConfig(CleanConfig& out, ConfigFault& fault) {
    CleanConfig c;
    // The order decides which file wins. A refused system file ends the read at once, before the
    // user's file is opened.
    if (!ReadOne(SystemConfigPath(), c, fault) || !ReadOne(UserConfigPath(), c, fault)) return false;
    out = std::move(c);
    return true;
}

const char* AgeByWord(AgeBy by) {
    switch (by) {
    case AgeBy::Latest: return "latest";
    case AgeBy::Modification: return "modification";
    case AgeBy::StatusChange: return "status-change";
    case AgeBy::Access: return "access";
    }
    return "latest";
}

std::optional<AgeBy> AgeByFromWord(std::string_view word) {
    // Compares with AgeByWord, so the words are spelled in one place; a new enumerator must be
    // added to this list as well, or its word will be refused.
    for (AgeBy by : {AgeBy::Latest, AgeBy::Modification, AgeBy::StatusChange, AgeBy::Access})
        if (word == AgeByWord(by)) return by;
    return std::nullopt;
}

}  // namespace kelvane::cli
