/*
 * Writes a command's rows as a JSON plan and reads such a plan back into rows. WritePlan prints a
 * head and then one RowJson object per row. ReadPlan goes the other way: ReadWhole takes in the
 * bytes, Qt parses them, and AppendRow checks each row with the field helpers and CheckPath before
 * it hands the row to Rows. These checks throw Fault, which ReadPlan catches: it empties the rows
 * and gives the text as the error, so the caller never gets half a plan. Writer and reader agree
 * only through the field names, so a field changed in one must change in the other.
 */
#include "cli/plan.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "cli/json.h"
#include "cli/options.h"
#include "masks/mask_table.h"
#include "platform/drives.h"
#include "platform/paths.h"
#include "platform/wildcard.h"

namespace kelvane::cli {

namespace {

// Stands under "kelvane" at the top of the document. ReadPlan refuses a document with another
// value there, so plans already saved depend on this word.
constexpr const char* kPlanKind = "plan";
// 2: places and rows by Linux path, on whichever drive each lies, and reasons as short words;
// 1 (still read): one drive, and reasons in words of English.
constexpr int kPlanVersion = 2;

// Many JSON readers hold a number as a double, exact only up to 2^53: 9007199254740993 would come
// back as 9007199254740992, and an unchanged file would look changed. ParseDecimal reads these
// strings back.
std::string Quoted(std::uint64_t n) { return '"' + std::to_string(n) + '"'; }
std::string Quoted(std::int64_t n) { return '"' + std::to_string(n) + '"'; }

// A field that holds bytes (a path, a pattern, a process's name): the text, and when the bytes are
// not UTF-8 (the text then shows U+FFFD for some), the bytes themselves in base64 beside it.
std::string BytesJson(const char* name, std::string_view bytes) {
    // The name goes in without escaping, so it must be a plain literal; the bytes are escaped by
    // JsonString.
    std::string out = '"' + std::string(name) + "\":" + JsonString(bytes);
    if (!IsValidUtf8(bytes)) out += ",\"" + std::string(name) + "_base64\":" + JsonString(Base64(bytes));
    return out;
}

// The object's fields depend on the reason, and AppendRow looks for the same names under the same
// reason. A null here is what marks the row as one to delete.
std::string KeptJson(const Kept& kept) {
    if (kept.why == KeptWhy::None) return "null";
    std::string out = "{\"reason\":" + JsonString(KeptKey(kept.why));
    switch (kept.why) {
    case KeptWhy::Package:
        // The package may be unknown, as for a row that was only found with the keep mark. It is
        // written as null, which BytesField with optional set reads back as an empty detail.
        out += kept.detail.empty() ? std::string(",\"package\":null") : "," + BytesJson("package", kept.detail);
        break;
    case KeptWhy::InUse: out += ",\"pid\":" + std::to_string(kept.pid) + "," + BytesJson("process", kept.detail); break;
    case KeptWhy::Excluded: out += "," + BytesJson("pattern", kept.detail); break;
    case KeptWhy::TooNew:
        // An unknown age is negative in Kept and null in JSON; AppendRow turns the null into -1
        // again.
        out += ",\"age_seconds\":" + (kept.ageSeconds < 0 ? std::string("null") : std::to_string(kept.ageSeconds));
        break;
    case KeptWhy::InPlan: out += "," + BytesJson("detail", kept.detail); break;
    case KeptWhy::Protected: out += "," + BytesJson("protected_folder", kept.detail); break;
    case KeptWhy::Folder:
    case KeptWhy::Unverified:
    case KeptWhy::None: break;
    }
    return out + "}";
}

// The inodes are written in the chain's own order, one for each name of the path below its drive's
// root, and AppendRow refuses a chain of another length.
std::string IdentityJson(const platform::EntryIdentity& id) {
    std::string out = "{\"device\":" + Quoted(id.device) + ",\"inodes\":[";
    bool first = true;
    for (std::uint64_t inode : id.inodes) {
        if (!first) out += ',';
        first = false;
        out += Quoted(inode);
    }
    out += "],\"birth_ns\":" + Quoted(id.birth) + ",\"size\":" + Quoted(id.size) + ",\"allocated\":" +
           Quoted(id.allocated) + ",\"mtime_ns\":" + Quoted(id.mtimeNs) + ",\"ctime_ns\":" + Quoted(id.ctimeNs) +
           ",\"stamped\":" + (id.stamped ? "true" : "false") + ",\"folder\":" + (id.folder ? "true" : "false") + "}";
    return out;
}

// ---- Reading

struct Fault {
    // Begins with the place of the bad value, such as "rows[3].identity.size". ReadPlan puts "is
    // refused: " before it, so the text must read on from there.
    std::string text;
};

// Takes the text only if the number fills it: from_chars skips no leading space and takes no '+',
// and "12a" stops at the 'a', short of the end. A number too large for T fails by its error code,
// and a minus sign is taken for signed types only. Twenty characters are enough for both ends:
// 18446744073709551615 and -9223372036854775808 each have 20.
template <class T>
bool ParseDecimal(const QString& text, T& out) {
    const QByteArray bytes = text.toLatin1();
    if (bytes.isEmpty() || bytes.size() > 20) return false;
    const char* end = bytes.constData() + bytes.size();
    const auto [ptr, ec] = std::from_chars(bytes.constData(), end, out);
    return ec == std::errc() && ptr == end;
}

// A missing field comes back as undefined, which is no string either, so it is refused rather than
// read as 0. The same goes for a bare JSON number, which could have been rounded already.
template <class T>
T DecimalField(const QJsonObject& o, const char* name, const std::string& where) {
    const QJsonValue v = o.value(QLatin1String(name));
    T out{};
    if (!v.isString() || !ParseDecimal(v.toString(), out))
        throw Fault{where + "." + name + " is not a number written as a string"};
    return out;
}

// AppendRow calls this for the check alone: the size and allocated bytes a row is given come from
// its identity, where they are exact.
double NumberField(const QJsonObject& o, const char* name, const std::string& where) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isDouble() || v.toDouble() < 0) throw Fault{where + "." + name + " is not a number of bytes"};
    return v.toDouble();
}

// The bytes of a field BytesJson wrote: NAME_base64 when it is there, else NAME. The text must
// show the bytes as BytesJson would, so that what a reviewer reads is what is done. optional: a
// field that is not there, or null, gives "".
std::string BytesField(const QJsonObject& o, const char* name, const std::string& where, bool optional = false) {
    const std::string field = where + "." + name;
    const QJsonValue text = o.value(QLatin1String(name));
    // An absent text ends it here, before NAME_base64 is looked at. Without optional, the same
    // absence is a fault in the next line.
    if (optional && (text.isUndefined() || text.isNull())) return {};
    if (!text.isString()) throw Fault{field + " is not a string"};
    const std::string shown = text.toString().toStdString();
    const QJsonValue raw = o.value(QLatin1String((std::string(name) + "_base64").c_str()));
    // Only an absent field counts as none: a null NAME_base64 goes on to the next line and is
    // refused.
    if (raw.isUndefined()) return shown;
    if (!raw.isString()) throw Fault{field + "_base64 is not a string"};
    // By default Qt skips characters that are not base64 and decodes the rest, which would give
    // other bytes than those written. This option makes it fail instead.
    const auto decoded = QByteArray::fromBase64Encoding(raw.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw Fault{field + "_base64 is not base64"};
    std::string bytes = (*decoded).toStdString();
    // Without this comparison the readable text could name one file and the base64 another, and
    // the base64 would win.
    if (Utf8Shown(bytes) != shown) throw Fault{field + " and " + field + "_base64 do not name the same bytes"};
    return bytes;
}

// The checks a plan's path must pass; the number of names below its drive's root in *names.
// within: a version 1 plan's drive root, which every path must lie below ("" for version 2).
void CheckPath(const std::string& linuxPath, const std::string& within, std::size_t* names, const std::string& where) {
    if (linuxPath.find('\0') != std::string::npos) throw Fault{where + ".path holds a NUL byte"};
    if (linuxPath.empty() || linuxPath[0] != '/') throw Fault{where + ".path is not an absolute path"};
    // A prefix alone is not enough. With the root /mnt/d, the path /mnt/data/x begins with the
    // same six characters, but its character at index 6 is 'a' and not '/', so it is refused;
    // /mnt/d/x passes. The root "/" is left out because any absolute path lies below it.
    if (!within.empty() && within != "/" &&
        (linuxPath.size() <= within.size() + 1 || linuxPath.compare(0, within.size(), within) != 0 ||
         linuxPath[within.size()] != '/'))
        throw Fault{where + ".path " + linuxPath + " is outside the plan's drive (" + within + ")"};
    // Starts behind the leading slash and takes one name a turn. A doubled or trailing slash, and
    // the path "/" itself, give an empty name and are refused, so AppendRow can count on a last
    // name that is not empty.
    std::size_t i = 1;
    while (true) {
        const std::size_t slash = linuxPath.find('/', i);
        const std::string name = linuxPath.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
        if (name == "..") throw Fault{where + ".path " + linuxPath + " has a '..' in it"};
        if (name.empty() || name == ".") throw Fault{where + ".path " + linuxPath + " is not a plain path (an empty or '.' name)"};
        // Rows are held as Windows paths, where a backslash parts two names; a name holding one
        // could not be told from a folder and a file in it.
        if (name.find('\\') != std::string::npos)
            throw Fault{where + ".path " + linuxPath + " holds a backslash, which no listed name does"};
        if (slash == std::string::npos) break;
        i = slash + 1;
    }
    // The names below the root of the drive the path lies on now, which the identity's inodes
    // follow.
    const std::optional<platform::SplitPath> split = platform::SplitWindowsPath(platform::ToWindowsPath(linuxPath));
    // The count is set only once the checks have passed. With a drive at /mnt/d, /mnt/d/a/b.tmp
    // has the two names a and b.tmp.
    if (!split || !split->onDrive) throw Fault{where + ".path " + linuxPath + " lies on no drive now"};
    *names = split->names.size();
}

// Checks one row and appends it as the last step, so a row that throws has added nothing. Rows
// read before it are dropped by ReadPlan. The index counts from 0, as in the JSON list.
void AppendRow(const QJsonValue& value, Rows& rows, std::size_t index, const std::string& within, int version) {
    const std::string where = "rows[" + std::to_string(index) + "]";
    if (!value.isObject()) throw Fault{where + " is not an object"};
    const QJsonObject o = value.toObject();
    const std::string linuxPath = BytesField(o, "path", where);
    std::size_t names = 0;
    CheckPath(linuxPath, within, &names, where);

    const QJsonValue mask = o.value(QLatin1String("mask"));
    // Check boxes count from 1, which leaves 0 to mean that no mask was named.
    const int checkBox = mask.isString() ? MaskByName(mask.toString().toStdString()) : 0;
    if (checkBox == 0) throw Fault{where + ".mask is not one of the eight masks"};
    // The search lists only names its masks match, by the same rule: a row of another name was
    // put in, or renamed, by hand, and could name any file on the drive.
    const std::string_view pattern = MaskEntryOf(checkBox).pattern;
    // The search for '/' cannot fail here: CheckPath has refused a path without a leading one.
    const std::string name = linuxPath.substr(linuxPath.rfind('/') + 1);
    if (!platform::WildcardMatch(pattern, name))
        throw Fault{where + " (" + linuxPath + "): its name does not match its mask " + std::string(pattern) +
                    ", as every listed name does; the plan was edited"};
    NumberField(o, "size", where);
    NumberField(o, "allocated", where);
    // Only the kind of value is checked, since the time a row is given comes from the identity's
    // mtime_ns. RowJson writes null here for a row without stamps.
    const QJsonValue modified = o.value(QLatin1String("modified"));
    if (!modified.isString() && !modified.isNull()) throw Fault{where + ".modified is not a time or null"};

    // Starts as None, the state of a row to delete, and stays so only when the plan has an
    // explicit null under "kept".
    Kept rowKept;
    const QJsonValue kept = o.value(QLatin1String("kept"));
    if (kept.isObject()) {
        // Kept as listed: the reason it had then, or the reviewer's own.
        const QJsonObject k = kept.toObject();
        const QJsonValue reason = k.value(QLatin1String("reason"));
        if (!reason.isString()) throw Fault{where + ".kept.reason is not a string"};
        const std::string word = reason.toString().toStdString();
        // The two versions spell some reasons differently: "in use" in version 1 is "in_use" in
        // version 2. A spelling of the wrong version is not lost; it ends in the None case below,
        // and the row is still kept.
        rowKept.why = version == 1 ? KeptFromWord(word) : KeptFromKey(word);
        const std::string keptWhere = where + ".kept";
        switch (rowKept.why) {
        case KeptWhy::Package: rowKept.detail = BytesField(k, "package", keptWhere, true); break;
        case KeptWhy::InUse:
            rowKept.detail = BytesField(k, "process", keptWhere, true);
            // A missing pid reads as 0, which KeptText shows as "in use" without a number.
            rowKept.pid = k.value(QLatin1String("pid")).toInt();
            break;
        case KeptWhy::Excluded: rowKept.detail = BytesField(k, "pattern", keptWhere, true); break;
        case KeptWhy::TooNew:
            // The -1 is the value for a null or missing age, the mark of an unknown one in Kept.
            rowKept.ageSeconds = static_cast<std::int64_t>(k.value(QLatin1String("age_seconds")).toDouble(-1));
            break;
        case KeptWhy::InPlan: rowKept.detail = BytesField(k, "detail", keptWhere, true); break;
        case KeptWhy::Protected: rowKept.detail = BytesField(k, "protected_folder", keptWhere, true); break;
        case KeptWhy::Folder:
        case KeptWhy::Unverified: break;
        // None means here that the word was not known, not that the row may be deleted. A reviewer
        // may write any reason, say "needed for tests", and the row is kept with that text as its
        // detail. An empty word comes here too and keeps the row without one.
        case KeptWhy::None:
            rowKept.why = KeptWhy::InPlan;
            rowKept.detail = word;
            break;
        }
    } else if (!kept.isNull()) {
        // A missing "kept" is undefined, not null, and is refused here. Taking it for null would
        // turn a field lost in editing into an order to delete.
        throw Fault{where + ".kept is neither null nor an object"};
    }

    const QJsonValue idValue = o.value(QLatin1String("identity"));
    if (!idValue.isObject()) throw Fault{where + ".identity is not an object"};
    const QJsonObject id = idValue.toObject();
    const std::string idWhere = where + ".identity";
    platform::EntryIdentity identity;
    identity.device = DecimalField<std::uint64_t>(id, "device", idWhere);
    const QJsonValue inodes = id.value(QLatin1String("inodes"));
    if (!inodes.isArray()) throw Fault{idWhere + ".inodes is not a list"};
    // Gathered first in a plain vector, so that its length can be held against the path before the
    // chain is built from it.
    std::vector<std::uint64_t> chain;
    for (const QJsonValue& inode : inodes.toArray()) {
        std::uint64_t n = 0;
        if (!inode.isString() || !ParseDecimal(inode.toString(), n))
            throw Fault{idWhere + ".inodes holds something that is not a number written as a string"};
        chain.push_back(n);
    }
    // The chain follows the path name by name, so each name needs its own inode. A path of two
    // names with one or three inodes is refused, as happens when the path was shortened or
    // lengthened by hand, or its drive's root has since moved up or down.
    if (chain.size() != names)
        throw Fault{idWhere + ".inodes has " + std::to_string(chain.size()) + " inodes for a path of " +
                    std::to_string(names) + " names"};
    identity.inodes = platform::InodeChain(chain);
    identity.birth = DecimalField<std::uint64_t>(id, "birth_ns", idWhere);
    identity.size = DecimalField<std::uint64_t>(id, "size", idWhere);
    identity.allocated = DecimalField<std::uint64_t>(id, "allocated", idWhere);
    identity.mtimeNs = DecimalField<std::int64_t>(id, "mtime_ns", idWhere);
    identity.ctimeNs = DecimalField<std::int64_t>(id, "ctime_ns", idWhere);
    // A row written as not stamped is read as such: it is kept, never deleted (ApplyKeeps), so the
    // plan cannot switch the checks of size and times off.
    const QJsonValue stamped = id.value(QLatin1String("stamped"));
    if (!stamped.isBool()) throw Fault{idWhere + ".stamped is not true or false"};
    identity.stamped = stamped.toBool();
    const QJsonValue folder = id.value(QLatin1String("folder"));
    // Like "stamped", it must be there and be a boolean; a missing one is not taken for false,
    // which would pass a folder off as a file.
    if (!folder.isBool()) throw Fault{idWhere + ".folder is not true or false"};
    identity.folder = folder.toBool();
    // Append turns the path into a Windows path once more and may refuse it on its own account.
    // Passing over that would leave out a row in silence and shift the later ones against the
    // plan's list.
    if (!rows.Append(linuxPath, std::move(identity), checkBox, std::move(rowKept)))
        throw Fault{where + ".path " + linuxPath + " lies on no drive now"};
}

// The plan's text, read whole from the file (or standard input, "-") as it comes: at most
// kMaxPlanBytes, given up as soon as stop is set, however long a pipe stays open without a word.
bool ReadWhole(const std::string& file, QByteArray& text, std::string& error, const std::atomic<bool>* stop) {
    // Sets the error and gives false, so that each way out is a single return.
    const auto said = [&error](const std::string& why) {
        error = why;
        return false;
    };
    const auto failed = [&said](int number) { return said("cannot be read: " + std::string(std::strerror(number))); };
    // A FIFO opens at once, without a writer yet; what follows waits in poll, where a stop is seen.
    const int fd = file == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                               : ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return failed(errno);
    // Closes the descriptor on each return below. For "-" it is a duplicate, so the program's own
    // standard input stays open.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The flag was needed for the open alone; from here poll tells when to read. A duplicate of
    // standard input shares its flags with whoever else holds it, so they are left as they are.
    if (file != "-") ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const std::string tooLarge = "is larger than " + std::to_string(kMaxPlanBytes >> 30) +
                                 " GiB, the most a plan may hold (a million rows take some 500 MB)";
    struct stat st {};
    // Refuses a large regular file before any of it is read. A pipe has no size to ask for, and a
    // file may still grow, so the loop counts the bytes as well.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxPlanBytes)
        return said(tooLarge);
    constexpr qsizetype kPiece = 1 << 20;
    qsizetype length = 0;
    bool started = false;   // a character other than white space was read
    while (true) {
        if (stop && stop->load(std::memory_order_relaxed)) return said("was not read whole: stopped");
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR) return failed(errno);
        // Nothing came within the 100 milliseconds, or a signal broke the wait: go round and look
        // at stop again.
        if (polled <= 0) continue;
        // Room doubles, so that a large plan is copied a few times, not once a piece.
        if (text.size() < length + kPiece)
            text.resize(std::min(std::max(2 * text.size(), length + kPiece), static_cast<qsizetype>(kMaxPlanBytes) + 1));
        // The buffer may grow to one byte more than the limit. That byte lets a plan of exactly
        // kMaxPlanBytes be read to its end, while a longer one is caught by the count below. It
        // also keeps the room asked for above 0, so a result of 0 does mean the end.
        const ssize_t n = ::read(fd, text.data() + length, static_cast<std::size_t>(text.size() - length));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return failed(errno);
        if (n == 0) break;
        // Whatever does not begin as a JSON object is not read to its end (/dev/zero has none).
        for (qsizetype i = length; !started && i < length + n; ++i) {
            const char c = text[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            // Looks at the first character that is not white space, however many reads it takes to
            // reach it; after that the loop above does nothing.
            if (c != '{') return said("is not a plan: it does not begin with '{'");
            started = true;
        }
        length += n;
        if (static_cast<std::uint64_t>(length) > kMaxPlanBytes) return said(tooLarge);
    }
    // Cuts off the room not filled, which would otherwise reach the JSON parser as bytes behind
    // the plan.
    text.resize(length);
    return true;
}

}  // namespace

// The size, allocated bytes and time stand here in plain form for people and tools, and again
// inside "identity" in the exact form that ReadPlan takes. Changing only the plain ones in a plan
// has no effect on the row.
std::string RowJson(const Rows& rows, std::size_t row, const char* outcome) {
    const platform::EntryIdentity& id = rows.Identity(row);
    const std::string path = rows.LinuxPath(row);
    std::string out = "{" + BytesJson("path", path);
    out += ",\"mask\":" + JsonString(MaskEntryOf(rows.CheckBox(row)).pattern);
    out += ",\"size\":" + std::to_string(id.size) + ",\"allocated\":" + std::to_string(id.allocated);
    out += ",\"modified\":" + (id.stamped ? JsonString(IsoTime(id.mtimeNs)) : std::string("null"));
    if (outcome) out += ",\"outcome\":" + JsonString(outcome);
    out += ",\"kept\":" + KeptJson(rows.KeptOf(row));
    out += ",\"identity\":" + IdentityJson(id) + "}";
    return out;
}

// Goes out row by row, so the text of a large plan is never held in memory as a whole.
void WritePlan(std::FILE* out, const Rows& rows, const std::vector<std::string>& places,
               const std::array<bool, 8>& masks, bool complete, std::uint64_t leftOut, std::uint64_t foldersRead) {
    std::string head = "{\"kelvane\":\"" + std::string(kPlanKind) + "\",\"version\":" + std::to_string(kPlanVersion) +
                       ",\"complete\":" + (complete ? "true" : "false") + ",\"left_out\":" + std::to_string(leftOut) +
                       ",\"folders_read\":" + std::to_string(foldersRead) + ",\n\"places\":[";
    for (std::size_t i = 0; i < places.size(); ++i) head += (i ? "," : "") + JsonString(places[i]);
    head += "],\n\"masks\":[";
    bool first = true;
    for (const MaskEntry& entry : MaskTable()) {
        // The array counts from 0 and check boxes from 1: check box 1 is masks[0].
        if (!masks[static_cast<std::size_t>(entry.checkBox - 1)]) continue;
        if (!first) head += ',';
        first = false;
        head += JsonString(entry.pattern);
    }
    head += "],\n\"rows\":[";
    std::fputs(head.c_str(), out);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The line break goes before the row and the comma behind it, except after the last row.
        // With no rows the list is just a line break between its brackets, which is still valid
        // JSON.
        std::string line(1, '\n');
        line += RowJson(rows, i);
        if (i + 1 < rows.size()) line += ',';
        std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fputs("\n]}\n", out);
}

bool ReadPlan(const std::string& file, Rows& rows, std::string& error, const std::atomic<bool>* stop) {
    // Emptied first, so that a refusal before any row is read does not leave the caller with rows
    // from earlier.
    rows = Rows();
    QByteArray text;
    if (!ReadWhole(file, text, error, stop)) return false;
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
    if (parse.error != QJsonParseError::NoError) {
        error = "is not JSON: " + parse.errorString().toStdString() + " at byte " + std::to_string(parse.offset);
        return false;
    }
    const QJsonObject top = doc.object();
    // For a document that is a list, object() gives an empty object, so taking it before isObject
    // is asked does no harm.
    if (!doc.isObject() || top.value(QLatin1String("kelvane")).toString() != QLatin1String(kPlanKind)) {
        error = "is not a plan (a plan is what 'kelvane list --json' prints)";
        return false;
    }
    // A version that is missing, not a number or not whole gives -1 and is refused below.
    const int version = top.value(QLatin1String("version")).toInt(-1);
    if (version != 1 && version != kPlanVersion) {
        error = "is a plan of a version this program does not read";
        return false;
    }
    try {
        // A version 1 plan names one drive, which must still be a drive, at the same root.
        std::string within;
        if (version == 1) {
            const QJsonValue d = top.value(QLatin1String("drive"));
            if (!d.isObject()) throw Fault{"drive is not an object"};
            const QJsonValue letter = d.toObject().value(QLatin1String("letter"));
            const QJsonValue root = d.toObject().value(QLatin1String("root"));
            const QString l = letter.toString();
            if (!letter.isString() || l.size() != 1 || l[0] < QLatin1Char('A') || l[0] > QLatin1Char('Z'))
                throw Fault{"drive.letter is not a drive letter"};
            if (!root.isString() || !root.toString().startsWith(QLatin1Char('/')))
                throw Fault{"drive.root is not an absolute path"};
            within = root.toString().toStdString();
            // CheckPath expects the slash right behind the root: with "/mnt/d/" it would look for
            // a second one and refuse each path with a misleading reason. The root "/" alone is
            // allowed.
            if (within.size() > 1 && within.back() == '/') throw Fault{"drive.root ends with '/'"};
            const auto drives = platform::CurrentDrives();
            const platform::Drive* now = drives->Find(l[0].toLatin1());
            // The letter being in use is not enough. If it now stands for another root, the plan's
            // paths are no longer that drive's.
            if (!now || now->root != within)
                throw Fault{"the plan's drive " + l.toStdString() + ": (" + within + ") is not a drive now"};
        }
        const QJsonValue list = top.value(QLatin1String("rows"));
        if (!list.isArray()) throw Fault{"rows is not a list"};
        const QJsonArray array = list.toArray();
        // Each pass appends one row or throws, so row i of the result is entry i of the plan's
        // list.
        for (qsizetype i = 0; i < array.size(); ++i)
            AppendRow(array.at(i), rows, static_cast<std::size_t>(i), within, version);
    } catch (const Fault& fault) {
        // Drops the rows appended before the fault, so that a caller cannot go on to delete part
        // of a refused plan.
        rows = Rows();
        error = "is refused: " + fault.text;
        return false;
    }
    return true;
}

}  // namespace kelvane::cli
