/*
 * Keeps one JSON file for each clean and works from it later: a new record gets its id and file on
 * writing, reading loads the files back in id order, and undo and purge act on the trashed rows. A
 * row is open to both while it has trash data and an empty `since`; a settled result fills
 * `since`, and the rewritten record makes later calls skip that row. RecordJson and RecordOf are
 * the two directions of one format, so their keys must change together. A rewrite replaces the
 * whole file, so a record read without its rows must not be passed to it.
 */
#include "clean/run_records.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QString>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/json_text.h"
#include "base/utf8.h"
#include "platform/plumbing.h"

namespace kelvane {

namespace {

constexpr const char* kKind = "run";
// RecordOf accepts exactly this number, so after a raise the records already on disk would come
// back as faults unless they get a reading path of their own.
constexpr int kVersion = 1;

QString Q(const std::string& bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }
std::string S(const QString& text) { return text.toStdString(); }

// The base64 key wins when it is there, because the plain key then holds only a readable form;
// decoding gives back the exact bytes of the path. Without either key the path is "".
std::string GetPath(const QJsonObject& o, const char* key) {
    const QJsonValue raw = o.value(QString(key) + "_base64");
    if (raw.isString()) return QByteArray::fromBase64(raw.toString().toLatin1()).toStdString();
    return S(o.value(key).toString());
}

// Expects the number as a JSON string. from_chars leaves `n` alone when it fails, so a missing
// key, a value that is not a string, text without leading digits or an overflow all give 0; for a
// 64-bit unsigned type "18446744073709551616" is one too many and gives 0 as well.
template <class T>
T ToNumber(const QJsonValue& v) {
    const QByteArray text = v.toString().toLatin1();
    T n{};
    std::from_chars(text.constData(), text.constData() + text.size(), n);
    return n;
}

// The place the file came from is not stored in the "trashed" object, as it is the row's own path;
// the caller hands it in.
platform::TrashedFile TrashedOf(const QJsonObject& o, const std::string& original) {
    platform::TrashedFile t;
    t.trash = GetPath(o, "trash");
    t.name = GetPath(o, "name");
    t.original = original;
    t.device = ToNumber<std::uint64_t>(o.value("device"));
    t.inode = ToNumber<std::uint64_t>(o.value("inode"));
    t.birth = ToNumber<std::uint64_t>(o.value("birth_ns"));
    t.size = ToNumber<std::uint64_t>(o.value("size"));
    t.allocated = ToNumber<std::uint64_t>(o.value("allocated"));
    t.mtimeNs = ToNumber<std::int64_t>(o.value("mtime_ns"));
    t.ctimeNs = ToNumber<std::int64_t>(o.value("ctime_ns"));
    return t;
}

// The record is written by hand, a row per line, since a run can have a million rows and the
// record is written before the run's end is shown: numbers of 64 bits as strings (exact), paths
// that are not UTF-8 as base64 beside a readable form.
class RecordWriter {
public:
    explicit RecordWriter(std::string& out) : out_(out) {}
    void Open() { out_ += '{'; first_ = true; }
    void Close() { out_ += '}'; first_ = false; }
    // The key goes out unescaped, so it must hold no quote, backslash or control character. The
    // comma is put before a key and not after a value, so nobody needs to know which value is the
    // last.
    void Key(std::string_view key) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += key;
        out_ += "\":";
    }
    void Text(std::string_view key, std::string_view text) { Key(key); out_ += JsonString(text); }
    // The second key appears only for bytes that are not UTF-8, and its suffix must stay the one
    // GetPath looks for.
    void Path(std::string_view key, std::string_view path) {
        Text(key, path);
        if (!IsValidUtf8(path)) Text(std::string(key) + "_base64", Base64(path));
    }
    // In quotes because many JSON readers hold numbers as doubles, which are exact only up to
    // 2^53: 9007199254740993 would come back as 9007199254740992, and a changed inode or time
    // would no longer match its file.
    template <class T>
    void Number(std::string_view key, T n) { Text(key, std::to_string(n)); }
    // Writes the literal as it stands, so the caller must pass a whole JSON token, such as true or
    // a small integer.
    void Plain(std::string_view key, std::string_view literal) { Key(key); out_ += literal; }
    void Trashed(const platform::TrashedFile& t) {
        Key("trashed");
        Open();
        Path("trash", t.trash);
        Path("name", t.name);
        Number("device", t.device);
        Number("inode", t.inode);
        Number("birth_ns", t.birth);
        Number("size", t.size);
        Number("allocated", t.allocated);
        Number("mtime_ns", t.mtimeNs);
        Number("ctime_ns", t.ctimeNs);
        Close();
    }
    void AfterValue() { first_ = false; }

private:
    // RecordJson appends the brackets and line breaks of the rows to this same string between
    // calls, so the writer must keep no buffer of its own.
    std::string& out_;
    // One flag is enough for nested objects: Open sets it because the new object is still empty,
    // and Close clears it because the object just closed is itself a value of the one around it.
    bool first_ = true;
};

std::string RecordJson(const RunRecord& r) {
    std::string out;
    // An estimate to avoid repeated growth, not a limit: a million rows reserve 160,000,256 bytes
    // at once, and longer paths still make the string grow.
    out.reserve(256 + r.rows.size() * 160);
    RecordWriter w(out);
    w.Open();
    w.Text("kelvane", kKind);
    w.Plain("version", std::to_string(kVersion));
    w.Text("id", r.id);
    w.Number("time_ns", r.timeNs);
    w.Text("words", r.words);
    w.Plain("trash", r.trash ? "true" : "false");
    w.Plain("found", std::to_string(r.found));
    w.Plain("deleted", std::to_string(r.deleted));
    w.Plain("not_deleted", std::to_string(r.notDeleted));
    w.Number("bytes_freed", r.bytesFreed);
    w.Number("bytes_trashed", r.bytesTrashed);
    w.Key("rows");
    out += '[';
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
        const RunRow& row = r.rows[i];
        // Open writes no comma, so the one between two rows comes from here; the first row gets
        // only the line break.
        out += i == 0 ? "\n" : ",\n";
        w.Open();
        w.Path("path", row.path);
        w.Text("outcome", row.outcome);
        w.Number("bytes", row.bytes);
        if (row.trashed) w.Trashed(*row.trashed);
        // An absent key reads back as "", which means still in the trash, so leaving it out loses
        // nothing.
        if (!row.since.empty()) w.Text("since", row.since);
        w.Close();
    }
    out += "]";
    w.AfterValue();
    w.Close();
    out += '\n';
    return out;
}

// Refuses text that does not parse or has another kind or version; a top level that is not an
// object fails too, since its kind then reads as "". Past that check nothing is refused: a missing
// field becomes 0, false or "".
std::optional<RunRecord> RecordOf(const QByteArray& text, bool withRows, std::string& error) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
    const QJsonObject top = doc.object();
    if (parse.error != QJsonParseError::NoError || top.value("kelvane").toString() != kKind ||
        top.value("version").toInt() != kVersion) {
        error = "is not a run record";
        return std::nullopt;
    }
    RunRecord r;
    r.id = S(top.value("id").toString());
    r.timeNs = ToNumber<std::int64_t>(top.value("time_ns"));
    r.words = S(top.value("words").toString());
    r.trash = top.value("trash").toBool();
    r.found = top.value("found").toInt();
    r.deleted = top.value("deleted").toInt();
    r.notDeleted = top.value("not_deleted").toInt();
    r.bytesFreed = ToNumber<std::uint64_t>(top.value("bytes_freed"));
    r.bytesTrashed = ToNumber<std::uint64_t>(top.value("bytes_trashed"));
    const QJsonArray rows = top.value("rows").toArray();
    for (const QJsonValue& v : rows) {
        const QJsonObject o = v.toObject();
        RunRow row;
        row.path = GetPath(o, "path");
        row.outcome = S(o.value("outcome").toString());
        row.bytes = ToNumber<std::uint64_t>(o.value("bytes"));
        // The path must be read before this, as it becomes the original place to which an undo
        // puts the file back.
        if (o.value("trashed").isObject()) row.trashed = TrashedOf(o.value("trashed").toObject(), row.path);
        row.since = S(o.value("since").toString());
        // Without the rows, only those still in the trash are kept (for the count).
        if (!withRows && !(row.trashed && row.since.empty())) continue;
        r.rows.push_back(std::move(row));
    }
    return r;
}

// The folder, made (0700, the user's own) when missing.
std::string MadeRunsFolder(std::string& error) {
    const std::string folder = RunsFolder();
    if (folder.empty()) {
        error = "there is no home folder for the run records";
        return {};
    }
    // mkpath also succeeds when the folder is already there, so the chmod below sets the mode of
    // an existing folder too.
    if (!QDir().mkpath(Q(folder))) {
        error = "the folder " + folder + " cannot be made";
        return {};
    }
    ::chmod(folder.c_str(), 0700);
    return folder;
}

// Fixed-width UTC fields from the largest unit to the smallest make the ids sort as text in order
// of time. The fraction is cut, not rounded: 5123456789 ns is second 5, and 5123456 % 1000000
// gives ".123456Z".
std::string IdAt(std::int64_t timeNs) {
    const std::time_t seconds = static_cast<std::time_t>(timeNs / 1000000000);
    std::tm utc {};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
    char micro[16];
    std::snprintf(micro, sizeof micro, ".%06lldZ", static_cast<long long>((timeNs / 1000) % 1000000));
    return std::string(text) + micro;
}

}  // namespace

// Right for records read without their rows as well, because RecordOf then keeps exactly the rows
// counted here.
std::size_t RunRecord::InTrash() const {
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const RunRow& r) { return r.trashed && r.since.empty(); }));
}

// Callers must test for "": writing turns it into an error, while reading takes it as having no
// records.
std::string RunsFolder() {
    const std::string state = platform::XdgFolder("XDG_STATE_HOME", ".local/state");
    return state.empty() ? std::string() : state + "/kelvane/runs";
}

bool WriteRunRecord(RunRecord& record, std::string& error) {
    const std::string folder = MadeRunsFolder(error);
    if (folder.empty()) return false;
    const std::string base = IdAt(record.timeNs);
    // Cleans that end in the same microsecond get suffixes: the plain id first, then -2, -3 and so
    // on up to -999.
    for (int n = 1; n < 1000; ++n) {
        record.id = n == 1 ? base : base + "-" + std::to_string(n);
        QFile file(Q(folder + "/" + record.id + ".json"));
        // NewOnly makes the check for a free name and the creation one step, so two cleans running
        // at once cannot take the same file. Only a name already taken leads to the next try;
        // another failure, such as a full disk, ends the loop.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists()) continue;
            error = "the run record " + S(file.fileName()) + " cannot be written";
            return false;
        }
        // Set before the text is written, so the user's paths do not lie in the file under wider
        // permissions.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Built inside the loop because the id, which can differ at each try, is part of the text.
        const std::string text = RecordJson(record);
        // The flush pushes Qt's buffer to the system, so a write error shows up here and not
        // unseen at closing. The partial file is then removed, as it would turn up as a fault at
        // each later reading.
        if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
            !file.flush()) {
            error = "the run record " + S(file.fileName()) + " cannot be written";
            file.remove();
            return false;
        }
        return true;
    }
    error = "no name is left for a run record";
    return false;
}

bool RewriteRunRecord(const RunRecord& record, std::string& error) {
    const std::string folder = MadeRunsFolder(error);
    if (folder.empty()) return false;
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failure halfway
    // leaves the earlier record whole.
    QSaveFile file(Q(folder + "/" + record.id + ".json"));
    const std::string text = RecordJson(record);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit()) {
        error = "the run record " + S(file.fileName()) + " cannot be written";
        return false;
    }
    ::chmod((folder + "/" + record.id + ".json").c_str(), 0600);
    return true;
}

std::vector<RunRecord> ReadRunRecords(bool withRows, std::vector<std::string>& faults) {
    std::vector<RunRecord> records;
    const std::string folder = RunsFolder();
    if (folder.empty()) return records;
    const QDir dir(Q(folder));
    QStringList names = dir.entryList({"*.json"}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        // Stands for a file that does not open; RecordOf replaces it when the file opens but its
        // content is refused.
        std::string error = "cannot be read";
        std::optional<RunRecord> record;
        if (file.open(QIODevice::ReadOnly)) record = RecordOf(file.readAll(), withRows, error);
        if (!record) {
            faults.push_back(S(file.fileName()) + " " + error);
            continue;
        }
        records.push_back(std::move(*record));
    }
    // Sorted by id because file names order differently: id X comes before X-2, but X-2.json comes
    // before X.json, as '-' is below '.'. ReadRunRecord relies on the newest being last.
    std::sort(records.begin(), records.end(), [](const RunRecord& a, const RunRecord& b) { return a.id < b.id; });
    return records;
}

std::optional<RunRecord> ReadRunRecord(const std::string& id, std::string& error) {
    std::vector<std::string> faults;
    std::vector<RunRecord> all = ReadRunRecords(true, faults);
    if (all.empty()) {
        error = "there is no run record (" + RunsFolder() + ")";
        return std::nullopt;
    }
    // back() needs a list that is not empty, which the return above ensures.
    if (id.empty() || id == "last") return std::move(all.back());
    for (RunRecord& r : all)
        if (r.id == id) return std::move(r);
    error = "there is no run " + id + " (kelvane history lists them)";
    return std::nullopt;
}

const char* RestoredWord(Restored r) {
    switch (r) {
    case Restored::Restored: return "restored";
    case Restored::AlreadyBack: return "already back";
    case Restored::GoneFromTrash: return "gone from the trash";
    case Restored::ChangedInTrash: return "changed in the trash";
    case Restored::PlaceTaken: return "something is at its place";
    case Restored::FolderGone: return "its folder is gone";
    case Restored::Failed: return "could not be put back";
    }
    return "";
}

// The results run parallel to the rows, index for index, so a caller can pair each with its path;
// a skipped row keeps nullopt.
std::vector<std::optional<Restored>> UndoRun(RunRecord& record) {
    std::vector<std::optional<Restored>> results(record.rows.size());
    for (std::size_t i = 0; i < record.rows.size(); ++i) {
        RunRow& row = record.rows[i];
        if (!row.trashed || !row.since.empty()) continue;
        Restored result = Restored::Failed;
        switch (platform::RestoreTrashed(*row.trashed)) {
        case platform::ERROR_SUCCESS: result = Restored::Restored; break;
        case platform::ERROR_FILE_NOT_FOUND: {
            // Put back by another program, or emptied from the trash.
            struct stat st {};
            // An inode number is unique only within its device, so both must match. lstat looks at
            // the entry itself: a symbolic link now at that path is compared as a link and not as
            // the file it points to.
            const bool back = ::lstat(row.path.c_str(), &st) == 0 &&
                              static_cast<std::uint64_t>(st.st_ino) == row.trashed->inode &&
                              static_cast<std::uint64_t>(st.st_dev) == row.trashed->device;
            result = back ? Restored::AlreadyBack : Restored::GoneFromTrash;
            break;
        }
        case platform::ERROR_FILE_INVALID: result = Restored::ChangedInTrash; break;
        case platform::ERROR_ALREADY_EXISTS: result = Restored::PlaceTaken; break;
        case platform::ERROR_PATH_NOT_FOUND:
        case platform::ERROR_NOT_SAME_DEVICE: result = Restored::FolderGone; break;
        default: break;
        }
        results[i] = result;
        // A word set here takes the row out of InTrash and of later undos and purges, so only
        // final results get one; a taken place, a missing folder or a failure leaves `since`
        // empty.
        switch (result) {
        case Restored::Restored: row.since = "restored"; break;
        case Restored::AlreadyBack: row.since = "restored by another program"; break;
        case Restored::GoneFromTrash: row.since = "gone from the trash"; break;
        case Restored::ChangedInTrash: row.since = "changed in the trash"; break;
        default: break;   // may be put back another time
        }
    }
    std::string error;
    // One rewrite after the loop, whatever the number of rows. The results are returned even if it
    // fails, since the files have already moved.
    RewriteRunRecord(record, error);
    return results;
}

Purged PurgeOldRuns(std::int64_t ageNs, std::int64_t nowNs) {
    Purged purged;
    std::vector<std::string> faults;
    // Read with all rows because the rewrite below stores the record whole; with the shortened
    // form the history of the other rows would be lost.
    for (RunRecord& record : ReadRunRecords(true, faults)) {
        // A run exactly ageNs old is already purged. Runs with nothing left in the trash are
        // passed over, which also spares rewriting their files.
        if (record.InTrash() == 0 || nowNs - record.timeNs < ageNs) continue;
        for (RunRow& row : record.rows) {
            if (!row.trashed || !row.since.empty()) continue;
            switch (platform::PurgeTrashed(*row.trashed)) {
            case platform::ERROR_SUCCESS:
                row.since = "purged";
                ++purged.files;
                purged.bytes += row.trashed->allocated;
                break;
            case platform::ERROR_FILE_NOT_FOUND:
                row.since = "gone from the trash";
                ++purged.left;
                break;
            case platform::ERROR_FILE_INVALID:
                row.since = "changed in the trash";
                ++purged.left;
                break;
            // `since` stays empty here, so the next purge tries the row again, although it counts
            // as left this time.
            default: ++purged.left; break;
            }
        }
        std::string error;
        // Each record is saved before the next one is started, so an interruption loses the notes
        // of one run at most.
        RewriteRunRecord(record, error);
    }
    return purged;
}

}  // namespace kelvane
