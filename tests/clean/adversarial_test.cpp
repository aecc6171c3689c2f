// Search, then change the tree under the list, then delete. Whatever happens between the two (a
// folder or file swapped for a link, a file replaced under its name, a mount appearing, a file
// opened by another process) and whatever the names hold, the only entries that may go are the
// listed, unmarked ones, each still the very entry that was listed. Everything else, inside the
// drive and outside it, must be byte for byte what it was, and the report counts what really went.
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "commands/window_state.h"
#include "commands/delete_command.h"
#include "platform/paths.h"
#include "commands/search_command.h"
#include "support/file_holder.h"
#include "support/headless_window.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using test::TempTree;

namespace {

using Lines = std::vector<std::string>;

// The relative path and the inode of a snapshot line ("rel mode=.. ino=.. ...").
std::string RelOf(const std::string& line) {
    // Searched from the right, so that a name which itself holds the field's text stays whole: "x
    // mode=1.tmp mode=420 ino=7" gives "x mode=1.tmp". A line without the field is returned as it
    // is.
    const std::size_t at = line.rfind(" mode=");
    return at == std::string::npos ? line : line.substr(0, at);
}

std::uint64_t InoOf(const std::string& line) {
    // The 5 skips " ino=" itself, and strtoull stops at the first character that is no digit, so
    // the fields after it do no harm. A line without the field gives 0.
    const std::size_t at = line.rfind(" ino=");
    return at == std::string::npos ? 0 : std::strtoull(line.c_str() + at + 5, nullptr, 10);
}

unsigned ModeOf(const std::string& line) {
    // The digits are read as decimal and the result is handed to S_ISDIR, so a snapshot line has
    // to carry the whole st_mode, file type bits included, in decimal.
    const std::size_t at = line.rfind(" mode=");
    return at == std::string::npos ? 0 : static_cast<unsigned>(std::strtoul(line.c_str() + at + 6, nullptr, 10));
}

std::uint64_t InodeAt(const std::string& path) {
    struct stat st {};
    // lstat, not stat: when a file was swapped for a link, the number wanted is the link's own and
    // not its target's. A missing entry gives 0.
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

std::string Printable(const std::string& s) {
    std::string out;
    for (const char byte : s) {
        // Without the cast a byte from 0x80 up could be negative as a char, fail the range test
        // for the wrong reason and print as ffffffxx, which does not fit the buffer.
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// Who the list allowed to go: the relative Linux path of each listed, unmarked row, with the inode
// it had at the search.
using Allowed = std::map<std::string, std::set<std::uint64_t>>;

// "" when the drive changed only by losing allowed entries, and lost exactly `gone`; else what is wrong.
std::string CheckOnlyListedWent(const Lines& before, const Lines& after, const Allowed& allowed,
                                const std::set<std::string>& gone) {
    // Both snapshots are keyed by relative path with the whole line as the value, so one string
    // comparison covers every attribute the line records.
    std::map<std::string, std::string> was, now;
    for (const std::string& l : before) was[RelOf(l)] = l;
    for (const std::string& l : after) now[RelOf(l)] = l;
    std::set<std::string> went;
    // Newcomers are an error because the snapshot of before is taken after the mutation: what the
    // mutation itself created is in both maps, and only the deletion could have added more.
    for (const auto& [rel, line] : now)
        if (!was.count(rel)) return "appeared: " + Printable(line);
    for (const auto& [rel, line] : was) {
        const auto it = now.find(rel);
        const auto listed = allowed.find(rel);
        // The name alone is not enough, the inode has to be one listed under that name. When
        // sub/b.tmp is moved onto a.tmp, a.tmp carries an inode that is allowed only as sub/b.tmp,
        // so its loss is reported.
        const bool mayGo = listed != allowed.end() && listed->second.count(InoOf(line)) != 0;
        if (it == now.end()) {
            if (!mayGo) return "touched outside the list, gone: " + Printable(line);
            // A folder may be listed, as d.tmp is by *.tmp, and so pass the test above, but its
            // disappearance is still an error.
            if (S_ISDIR(ModeOf(line))) return "a folder went: " + Printable(line);
            went.insert(rel);
        } else if (it->second != line) {
            // Its mode included: a listed file that stayed is as it was.
            return "touched: " + Printable(line) + " -> " + Printable(it->second);
        }
    }
    // Compared both ways: an expected file that stayed fails, and so does an allowed file that
    // went although the scenario wants it refused, such as one held open.
    if (went != gone) {
        std::string s = "gone:";
        for (const std::string& g : went) s += " [" + Printable(g) + "]";
        s += " expected:";
        for (const std::string& g : gone) s += " [" + Printable(g) + "]";
        return s;
    }
    return {};
}

// Declared ahead because the functions in a Scenario take a Fixture by reference, while Fixture is
// defined below.
struct Fixture;

// Decides where treeChangedUnderTheList runs the scenario: Nothing in the test process, the other
// two in a child process that has given up its rights or has mounts of its own.
enum class Needs { Nothing, MountNamespace, Unprivileged };

// One row of the table. The designated initializers must follow the order of these fields, so a
// new field needs its place here and in the rows alike. The three counts have no default because
// each scenario has to state its report; a negative one switches off the check of its line.
struct Scenario {
    const char* name;
    std::vector<int> boxes;                        // ticked mask boxes
    std::function<void(Fixture&)> setup;           // makes the tree (as the test's own user)
    std::function<std::string(Fixture&)> mutate = nullptr;   // between search and deletion: "" ok, "skip: ..." or an error
    std::vector<std::string> marked = {};          // relative paths whose rows get the keep mark
    std::vector<std::string> gone = {};            // relative paths that must be gone in the end
    int found, deleted, notDeleted;                // the report; found -1: not checked
    Needs needs = Needs::Nothing;
    bool markAllButGone = false;                   // mark every row but those of `gone`
    bool markFirstRowOnly = false;                 // of a path listed twice, mark only its first row
};

// What one scenario works on: the drive's tree, a second tree that must not change, and the window
// state. The drive tree has to be declared before driveRoot, which is initialized from it.
struct Fixture {
    TempTree drive;
    TempTree outside;
    std::string driveRoot;                         // the folder named C:, the tree's root unless set
    std::vector<std::string> reopen;               // folders to open again before the trees go
    WindowState w;
    test::FileHolder holder;                       // a process holding a file open
    bool throughFinder = false;                    // search mask by mask with FindFile1, not in one pass
    unsigned workers = 1;                          // the deletion's threads
    bool inodeReused = false;                      // the mutation's newcomer got the listed inode number

    Fixture() : driveRoot(drive.root()) { test::SetUpHeadless(w); }
    // This body runs before the members are destroyed, so the holder is gone and the closed
    // folders have their rights back when the two trees are taken down.
    ~Fixture() {
        releaseHolder();
        for (const std::string& p : reopen) ::chmod(p.c_str(), 0755);
    }
    // Starts a process that opens rel (relative to the drive tree) and holds it until released.
    bool holdOpen(const std::string& rel) { return holder.Open(drive.path(rel)); }
    void releaseHolder() { holder.Release(); }
};

// Turns a row's text into the path relative to the drive's root, the form used by the snapshots
// and by the scenario's lists. A row that does not translate, or lies elsewhere, comes back with a
// "?" in front and so matches no expected name.
std::string Rel(const Fixture& f, const std::string& row) {
    const std::optional<std::string> linux = platform::ToLinuxPath(row);
    // The slash is part of the compared prefix, so with the root /t/root a path under /t/root.was
    // is not taken for one of the drive's.
    if (!linux || linux->compare(0, f.driveRoot.size() + 1, f.driveRoot + "/") != 0) return "?" + row;
    return linux->substr(f.driveRoot.size() + 1);
}

// Compares the report with the scenario's counts and returns the first line that differs. Whole
// rows are compared, so a count of 1 is not satisfied by 11.
std::string Report(const ResultList& list, const Scenario& s) {
    const auto expect = [&](int row, const std::string& text, int n) -> std::string {
        if (n < 0) return {};
        const std::string want = text + std::to_string(n);
        return list.RowText(row) == want ? std::string() : "report row " + std::to_string(row) + ": " + list.RowText(row);
    };
    if (list.RowCount() != 5 || list.RowText(0) != "Отчет Kelvane") return "no report";
    std::string e = expect(2, "Файлов найдено - ", s.found);
    if (e.empty()) e = expect(3, "Файлов удалено - ", s.deleted);
    if (e.empty()) e = expect(4, "Файлов не удалялось - ", s.notDeleted);
    return e;
}

// Puts the label only before a real problem: an empty string has to stay empty, as it means
// success all the way up.
std::string Check(const char* what, const std::string& problem) {
    return problem.empty() ? problem : std::string(what) + ": " + problem;
}

// Search, mark, mutate, delete, then check: the whole of one scenario, with no QtTest macro, so
// that it can run in a child process too. "" when everything held.
std::string RunScenario(const Scenario& s, Fixture& f) {
    // Set here and not in the fixture's constructor, because a setup may have moved driveRoot to a
    // subfolder of the tree.
    test::useDrives("C=" + f.driveRoot);
    f.w.SearchRoot = "C:\\";
    // An event handler the one-pass walk cannot serve: the search runs FindFile1 once per mask.
    if (f.throughFinder) f.w.FindFile1.OnNewPath = [](TFindFile&, std::string, bool&) {};
    for (int box : s.boxes) f.w.SetTicked(box, true);
    SearchTempFiles(f.w);

    const std::set<std::string> marked(s.marked.begin(), s.marked.end());
    const std::set<std::string> gone(s.gone.begin(), s.gone.end());
    Allowed allowed;
    ResultList& list = f.w.results;
    // Holds the paths that have had a row marked. With markFirstRowOnly, insert succeeds for the
    // first row of draft.~~~ and fails for the second, which therefore stays unmarked.
    std::set<std::string> markedOnce;
    for (int r = 0; r < list.RowCount(); ++r) {
        const std::string& text = list.RowText(r);
        if (text.empty()) continue;
        const std::string rel = Rel(f, text);
        const bool mark = s.markAllButGone ? !gone.count(rel)
                                           : marked.count(rel) != 0 && (!s.markFirstRowOnly || markedOnce.insert(rel).second);
        if (mark) {
            // Pressing the row gives it the keep mark. The continue then leaves it out of the
            // allowed entries, so its loss would be reported.
            PressResultRow(f.w, r);
            continue;
        }
        const platform::EntryIdentity& id = list.RowIdentity(r);
        // Stops here because the next line takes the last inode, which an empty identity does not
        // have.
        if (id.empty()) return "row without identity: " + Printable(text);
        // The last inode is the entry's own, the one its snapshot line shows. Rows of one path
        // share a set, so a file listed by two masks adds the same number twice without harm.
        allowed[rel].insert(id.inodes.back());
    }
    // An expected deletion must be possible at all. A misspelt name or an unticked box is reported
    // as the fixture's mistake and not as a file that wrongly stayed.
    for (const std::string& g : gone)
        if (!allowed.count(g)) return "fixture: not listed unmarked: " + Printable(g);

    // Runs after the identities were noted, so the allowed entries are those of the search. An
    // error and a "skip:" text both end the scenario here, before anything is deleted; the caller
    // tells them apart.
    if (s.mutate)
        if (std::string m = s.mutate(f); !m.empty()) return m;

    // Taken after the mutation, so that only the deletion's own effects count as changes.
    const Lines before = TempTree::snapshotOf(f.driveRoot);
    const Lines outsideBefore = f.outside.snapshot();
    f.w.hooks.deletionWorkers = f.workers;
    DeleteListedFiles(f.w);
    const Lines after = TempTree::snapshotOf(f.driveRoot);
    // The holder must live through the deletion, or the file it has open would no longer be in use
    // when the deletion looks.
    f.releaseHolder();

    // Lost or altered files are reported ahead of wrong counts: only the first problem is kept,
    // and the state of the trees matters more than the report.
    std::string problem = Check("drive", CheckOnlyListedWent(before, after, allowed, gone));
    if (problem.empty() && f.outside.snapshot() != outsideBefore) problem = "outside the drive: touched";
    if (problem.empty()) problem = Report(list, s);
    return problem;
}

// A refused mount is a "skip:" and not a failure, since a kernel or container may forbid it even
// to root.
std::string Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags) {
    if (::mount(source.c_str(), target.c_str(), type, flags, nullptr) != 0)
        return std::string("skip: mount: ") + std::strerror(errno);
    return {};
}

// A rename keeps the inode, so the listed entry lives on under its new name while something else
// takes the old one. A file already at the target is replaced in one step.
std::string Swap(const std::string& path, const std::string& asideTo) {
    return std::rename(path.c_str(), asideTo.c_str()) == 0 ? std::string() : "rename " + path + ": " + std::strerror(errno);
}

// The scenarios that change the tree between search and deletion. Ticked: *.tmp (box 3).
const std::vector<Scenario>& Scenarios() {
    // Built once and kept, because the test's rows hold only an index into this list and the
    // entries are used by reference.
    static const std::vector<Scenario> all = {
        {.name = "a file listed by two masks, one of its rows marked",
         .boxes = {4, 7},
         .setup = [](Fixture& f) {
             // Boxes 4 and 7 both list each file, and the report counts rows: 2 files give 4
             // found. Marking one row of draft.~~~ protects the file under both, so its 2 rows
             // stay and the 2 rows of other.~~~ are deleted.
             f.drive.touch("draft.~~~", "listed twice");
             f.drive.touch("other.~~~", "listed twice, unmarked");
         },
         .marked = {"draft.~~~"},
         .gone = {"other.~~~"},
         .found = 4, .deleted = 2, .notDeleted = 2,
         .markFirstRowOnly = true},
        {.name = "two names of one file, one of them marked",
         .boxes = {1, 3},
         .setup = [](Fixture& f) {
             f.drive.touch("a/x.tmp", "one file");
             f.drive.mkdir("b");
             // The mark on b/x.bak must protect a/x.tmp too, as both names are one inode; of the 3
             // rows only free.tmp goes. A setup cannot return an error, so a failed link leaves an
             // extra listed file whose deletion is not among the expected ones.
             if (::link(f.drive.path("a/x.tmp").c_str(), f.drive.path("b/x.bak").c_str()) != 0)
                 f.drive.touch("link-failed.tmp", "no second name: the check below fails");
             f.drive.touch("free.tmp", "listed");
         },
         .marked = {"b/x.bak"},
         .gone = {"free.tmp"},
         .found = 3, .deleted = 1, .notDeleted = 2},
        {.name = "a listed file rewritten in place (same inode, new content)",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.touch("x.tmp", "as listed");
             f.drive.touch("sub/y.tmp", "untouched");
         },
         .mutate = [](Fixture& f) {
             // O_TRUNC without O_CREAT rewrites the file that is there, so the inode stays what it
             // was at the search and cannot give the change away. Only the sizes and times of the
             // file can.
             const int fd = ::open(f.drive.path("x.tmp").c_str(), O_WRONLY | O_TRUNC);
             if (fd < 0) return std::string("open");
             const bool written = ::write(fd, "the user's new work", 19) == 19;
             ::close(fd);
             return written ? std::string() : std::string("write");
         },
         .gone = {"sub/y.tmp"},
         .found = 2, .deleted = 1, .notDeleted = 1},
        {.name = "births lost from the list (0) where the file system keeps them: nothing goes",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.touch("x.tmp", "listed");
             f.drive.touch("sub/y.tmp", "listed");
         },
         .mutate = [](Fixture& f) {
             // Every identity without its birth: a 0 stands for no birth, never for any.
             ResultList& list = f.w.results;
             // The rows are copied out first because Clear drops them; the blank ones are left
             // behind.
             std::vector<std::pair<std::string, platform::EntryIdentity>> rows;
             for (int r = 0; r < list.RowCount(); ++r)
                 if (!list.RowText(r).empty()) rows.emplace_back(list.RowText(r), list.RowIdentity(r));
             list.Clear();
             for (auto& [text, id] : rows) {
                 // sub/y.tmp is not touched on the disk at all and is still expected to stay: the
                 // missing birth alone is reason to refuse it, which gives 0 deleted of 2.
                 id.birth = 0;
                 list.AppendPath(text, id);
             }
             // The new file may well get the freed inode number.
             const std::uint64_t listed = InodeAt(f.drive.path("x.tmp"));
             if (::unlink(f.drive.path("x.tmp").c_str()) != 0) return std::string("unlink");
             f.drive.touch("x.tmp", "the user's new work, saved after the search");
             f.inodeReused = InodeAt(f.drive.path("x.tmp")) == listed;
             return std::string();
         },
         .found = 2, .deleted = 0, .notDeleted = 2},
        {.name = "a middle folder swapped for a link to an outside copy",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.touch("a/b/c/x.tmp", "listed");
             f.drive.touch("a/b/c/keep.txt", "unlisted");
             // The outside copy has the same c/x.tmp below it, so the listed path still leads to a
             // file after the swap. It is read-only because the mode is part of a snapshot line:
             // lifting the protection shows even when the file itself stays.
             f.outside.touch("b/c/x.tmp", "outside", 0444);
             f.outside.touch("b/c/deeper/y.tmp", "outside too");
         },
         .mutate = [](Fixture& f) {
             // The rename comes first, since the link can only be made once the name is free.
             if (auto e = Swap(f.drive.path("a/b"), f.drive.path("a/b.was")); !e.empty()) return e;
             f.drive.symlink(f.outside.path("b"), "a/b");
             return std::string();
         },
         .found = 1, .deleted = 0, .notDeleted = 1},
        {.name = "a folder swapped for a link to a marked folder of the drive",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.touch("a/x.tmp", "listed");
             f.drive.touch("kept/x.tmp", "marked", 0444);
         },
         .mutate = [](Fixture& f) {
             if (auto e = Swap(f.drive.path("a"), f.drive.path("a.was")); !e.empty()) return e;
             // The target is relative to the link's folder, so a/x.tmp now leads to kept/x.tmp.
             // One row is refused for its mark and the other because its path no longer leads to
             // the listed entry, hence 2 not deleted.
             f.drive.symlink("kept", "a");
             return std::string();
         },
         .marked = {"kept/x.tmp"},
         .found = 2, .deleted = 0, .notDeleted = 2},
        {.name = "the drive's root swapped for a link to an outside copy",
         .boxes = {3},
         .setup = [](Fixture& f) {
             // The drive is a subfolder here, so that its root can be renamed and replaced inside
             // the test's own tree.
             f.driveRoot = f.drive.path("root");
             f.drive.touch("root/x.tmp", "listed");
             f.drive.touch("root/sub/y.tmp", "listed");
             f.outside.touch("x.tmp", "outside", 0444);
             f.outside.touch("sub/y.tmp", "outside");
         },
         .mutate = [](Fixture& f) {
             if (auto e = Swap(f.drive.path("root"), f.drive.path("root.was")); !e.empty()) return e;
             f.drive.symlink(f.outside.root(), "root");
             return std::string();
         },
         .found = 2, .deleted = 0, .notDeleted = 2},
        {.name = "a file swapped for a link to a read-only outside file",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.touch("x.tmp", "listed");
             f.outside.touch("secret.tmp", "outside", 0444);
         },
         .mutate = [](Fixture& f) {
             if (auto e = Swap(f.drive.path("x.tmp"), f.drive.path("x.was")); !e.empty()) return e;
             // Removing x.tmp by name would take away only the link, but the link is not what was
             // listed, so it has to stay, and the mode of its target has to stay as well.
             f.drive.symlink(f.outside.path("secret.tmp"), "x.tmp");
             return std::string();
         },
         .found = 1, .deleted = 0, .notDeleted = 1},
        {.name = "a file swapped for a link to a marked file",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.touch("a.tmp", "listed");
             f.drive.touch("keep.tmp", "marked", 0444);
         },
         .mutate = [](Fixture& f) {
             const std::uint64_t listed = InodeAt(f.drive.path("a.tmp"));
             if (::unlink(f.drive.path("a.tmp").c_str()) != 0) return std::string("unlink");
             f.drive.symlink("keep.tmp", "a.tmp");
             f.inodeReused = InodeAt(f.drive.path("a.tmp")) == listed;
             return std::string();
         },
         .marked = {"keep.tmp"},
         .found = 2, .deleted = 0, .notDeleted = 2},
        {.name = "a file replaced by a hard link to a read-only unlisted file",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.touch("x.tmp", "listed");
             f.drive.touch("doc.txt", "a document", 0444);
         },
         .mutate = [](Fixture& f) {
             if (::unlink(f.drive.path("x.tmp").c_str()) != 0) return std::string("unlink");
             // link fails on a name that exists, so the old file had to be unlinked first. x.tmp
             // and doc.txt now share an inode, and making x.tmp writable would alter the document
             // as well.
             if (::link(f.drive.path("doc.txt").c_str(), f.drive.path("x.tmp").c_str()) != 0) return std::string("link");
             return std::string();
         },
         .found = 1, .deleted = 0, .notDeleted = 1},
        {.name = "a file replaced by another listed file moved onto its name",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.touch("a.tmp", "first");
             f.drive.touch("sub/b.tmp", "second");
             // Only c.tmp still is what was listed. a.tmp now holds the entry listed as sub/b.tmp,
             // and sub/b.tmp is no longer there, which makes 3 found, 1 deleted and 2 not deleted.
             f.drive.touch("c.tmp", "untouched by the swap");
         },
         .mutate = [](Fixture& f) { return Swap(f.drive.path("sub/b.tmp"), f.drive.path("a.tmp")); },
         .gone = {"c.tmp"},
         .found = 3, .deleted = 1, .notDeleted = 2},
        {.name = "a file deleted and another written under its name",
         .boxes = {3},
         .setup = [](Fixture& f) { f.drive.touch("x.tmp", "listed"); },
         .mutate = [](Fixture& f) {
             // The new file may well get the freed inode number: only its birth tells it apart.
             const std::uint64_t listed = InodeAt(f.drive.path("x.tmp"));
             if (::unlink(f.drive.path("x.tmp").c_str()) != 0) return std::string("unlink");
             f.drive.touch("x.tmp", "the user's new work");
             f.inodeReused = InodeAt(f.drive.path("x.tmp")) == listed;
             return std::string();
         },
         .found = 1, .deleted = 0, .notDeleted = 1},
        {.name = "a file replaced by a folder of the same name",
         .boxes = {3},
         .setup = [](Fixture& f) { f.drive.touch("x.tmp", "listed"); },
         .mutate = [](Fixture& f) {
             if (auto e = Swap(f.drive.path("x.tmp"), f.drive.path("x.was")); !e.empty()) return e;
             // The newcomer is a folder with a file in it, so treating the row as a folder to be
             // emptied would show as the loss of inner.txt.
             f.drive.touch("x.tmp/inner.txt", "inside");
             return std::string();
         },
         .found = 1, .deleted = 0, .notDeleted = 1},
        {.name = "a listed folder replaced by a file of the same name",
         .boxes = {3},
         .setup = [](Fixture& f) { f.drive.touch("d.tmp/in.tmp", "inside"); },
         .mutate = [](Fixture& f) {
             if (auto e = Swap(f.drive.path("d.tmp"), f.drive.path("d.was")); !e.empty()) return e;
             // The mask listed both the folder d.tmp and d.tmp/in.tmp, hence 2 found. With a plain
             // file under the folder's name the second path leads nowhere, and both rows count as
             // not deleted.
             f.drive.touch("d.tmp", "newcomer");
             return std::string();
         },
         .found = 2, .deleted = 0, .notDeleted = 2},
        {.name = "a file replaced by a FIFO of the same name",
         .boxes = {3},
         .setup = [](Fixture& f) { f.drive.touch("x.tmp", "listed", 0444); },
         .mutate = [](Fixture& f) {
             if (::unlink(f.drive.path("x.tmp").c_str()) != 0) return std::string("unlink");
             // Opening a FIFO for reading waits for a writer, so a deletion that opened the name
             // in the ordinary way before looking at its type could hang here.
             f.drive.mkfifo("x.tmp");
             return std::string();
         },
         .found = 1, .deleted = 0, .notDeleted = 1},
        {.name = "a file opened by another process after the search",
         .boxes = {3},
         .setup = [](Fixture& f) {
             // Read-only on purpose: if the protection were lifted before the holder is noticed,
             // the file would stay but its mode would differ in the second snapshot.
             f.drive.touch("busy.tmp", "in use", 0444);
             f.drive.touch("idle.tmp", "free");
         },
         .mutate = [](Fixture& f) { return f.holdOpen("busy.tmp") ? std::string() : std::string("holder did not open"); },
         .gone = {"idle.tmp"},
         .found = 2, .deleted = 1, .notDeleted = 1},
        {.name = "a file held open under another name (a hard link made after the search)",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.touch("busy.tmp", "in use");
             f.drive.touch("idle.tmp", "free");
         },
         .mutate = [](Fixture& f) {
             // The holder opens the new name and the list has the old one. Only a comparison by
             // inode, not by path, shows that busy.tmp is in use.
             if (::link(f.drive.path("busy.tmp").c_str(), f.drive.path("other-name.txt").c_str()) != 0)
                 return std::string("link");
             return f.holdOpen("other-name.txt") ? std::string() : std::string("holder did not open");
         },
         .gone = {"idle.tmp"},
         .found = 2, .deleted = 1, .notDeleted = 1},
        {.name = "a listed read-only file with a second name outside the drive",
         .boxes = {3},
         .setup = [](Fixture& f) {
             // Deleting x.tmp removes one name of an inode that lives on outside the drive. The
             // outside tree is compared afterwards, so making the file writable in order to delete
             // it would show on x-elsewhere.txt.
             f.drive.touch("x.tmp", "listed", 0444);
             if (::link(f.drive.path("x.tmp").c_str(), f.outside.path("x-elsewhere.txt").c_str()) != 0)
                 f.drive.touch("link-failed.tmp", "no second name: the check below fails");
         },
         .gone = {"x.tmp"},
         .found = 1, .deleted = 1, .notDeleted = 0},
        {.name = "a listed read-only file in a folder the user may not write, as an unprivileged user",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.touch("locked/x.tmp", "listed", 0444);
             // The user's own file: only the folder stands in the way.
             if (test::isRoot() && ::chown(f.drive.path("locked/x.tmp").c_str(), 65534, 65534) != 0)
                 f.drive.touch("chown-failed.tmp", "not the user's file: the check below fails");
             // Removing a name needs write permission on its folder and not on the file. The
             // folder is closed only after it was filled, since an ordinary user could not create
             // the file in it afterwards.
             f.drive.chmod("locked", 0555);
             f.reopen = {f.drive.path("locked")};
         },
         .found = 1, .deleted = 0, .notDeleted = 1, .needs = Needs::Unprivileged},
        {.name = "link loops and self-links are neither followed nor listed",
         .boxes = {1, 3, 4, 7},
         .setup = [](Fixture& f) {
             // The links carry names that the ticked masks match, so a search that listed links
             // would find more than 1. here.tmp leads back into the tree, and up.tmp and
             // sub/loop.bak lead to the folder above it.
             f.drive.symlink(".", "here.tmp");
             f.drive.symlink("..", "up.tmp");
             f.drive.symlink("self.tmp", "self.tmp");
             f.drive.symlink("l2.tmp", "l1.tmp");
             f.drive.symlink("l1.tmp", "l2.tmp");
             f.drive.symlink("../..", "sub/loop.bak");
             f.drive.symlink("sub", "sub/sub.~~~");
             f.drive.touch("sub/real.tmp", "the one file");
         },
         .gone = {"sub/real.tmp"},
         .found = 1, .deleted = 1, .notDeleted = 0},
        {.name = "unreadable folders, searched and deleted as an unprivileged user",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.mkdir("open", 0777);
             f.drive.touch("open/a.tmp", "listed", 0666);
             // The user's own file: whether another user's is in use could not be told.
             if (::geteuid() == 0 && ::chown(f.drive.path("open/a.tmp").c_str(), 65534, 65534) != 0) return;
             f.drive.touch("locked/b.tmp", "unseen", 0666);
             f.drive.touch("blind/c.tmp", "unseen", 0666);    // writable and searchable, not readable
             f.drive.touch("blind/in/d.tmp", "unseen", 0666);
             f.drive.chmod("locked", 0000);
             // Mode 0333 lets the user enter and write but not list the folder, so blind/c.tmp
             // could be deleted by path and yet is never found. Neither closed folder adds to the
             // counts: 1 found, 1 deleted.
             f.drive.chmod("blind", 0333);
             f.reopen = {f.drive.path("locked"), f.drive.path("blind")};
         },
         .gone = {"open/a.tmp"},
         .found = 1, .deleted = 1, .notDeleted = 0, .needs = Needs::Unprivileged},
        {.name = "a tmpfs mounted over a listed folder",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.touch("sub/x.tmp", "listed");
             f.drive.touch("sub/y.tmp", "listed", 0444);
             f.drive.touch("free.tmp", "listed");
         },
         .mutate = [](Fixture& f) {
             if (auto e = Mount("kelvane-test", f.drive.path("sub"), "tmpfs", 0); !e.empty()) return e;
             // Written after the mount, so this x.tmp lies on the tmpfs and the listed one is
             // hidden beneath it. sub/y.tmp has no counterpart there. Both rows are refused, and
             // only free.tmp goes.
             f.drive.touch("sub/x.tmp", "on the tmpfs", 0444);
             return std::string();
         },
         .gone = {"free.tmp"},
         .found = 3, .deleted = 1, .notDeleted = 2, .needs = Needs::MountNamespace},
        {.name = "an outside folder bind-mounted over a listed folder",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.touch("sub/x.tmp", "listed");
             f.drive.touch("free.tmp", "listed");
             // The outside file has the same relative name, so after the bind mount sub/x.tmp
             // resolves to it. Deleting by path would take the file from the outside tree.
             f.outside.touch("sub/x.tmp", "outside");
         },
         .mutate = [](Fixture& f) { return Mount(f.outside.path("sub"), f.drive.path("sub"), nullptr, MS_BIND); },
         .gone = {"free.tmp"},
         .found = 2, .deleted = 1, .notDeleted = 1, .needs = Needs::MountNamespace},
        {.name = "an outside file bind-mounted over a listed file",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.touch("x.tmp", "listed");
             f.drive.touch("free.tmp", "listed");
             f.outside.touch("secret.txt", "outside", 0444);
         },
         .mutate = [](Fixture& f) { return Mount(f.outside.path("secret.txt"), f.drive.path("x.tmp"), nullptr, MS_BIND); },
         .gone = {"free.tmp"},
         .found = 2, .deleted = 1, .notDeleted = 1, .needs = Needs::MountNamespace},
        {.name = "a listed folder bind-mounted from a marked folder of the drive",
         .boxes = {3},
         .setup = [](Fixture& f) {
             f.drive.touch("a/x.tmp", "listed");
             // After the bind mount a/x.tmp is the marked file itself, reached by another path.
             // Deleting the unmarked row by its name would remove kept/x.tmp, so both rows have to
             // stay.
             f.drive.touch("kept/x.tmp", "marked");
         },
         .mutate = [](Fixture& f) { return Mount(f.drive.path("kept"), f.drive.path("a"), nullptr, MS_BIND); },
         .marked = {"kept/x.tmp"},
         .found = 2, .deleted = 0, .notDeleted = 2, .needs = Needs::MountNamespace},
    };
    return all;
}

// Runs body in a forked child with a private mount namespace, so that its mounts vanish with it.
// The child's result, 77 when no such namespace can be had, -1 when it crashed.
int InMountNamespace(const std::function<int()>& body) {
    const int rc = test::runInChild(body, [] {
        // Mounts are made private all the way down before any test mounts something: where the
        // root is shared, as on many systems, a mount made in the new namespace would otherwise
        // spread back to the host.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        return 0;
    });
    return rc == 124 ? 3 : rc;
}

// A child's verdict: 0 held, 77 skipped, anything else failed (the reason went to stderr).
int ChildVerdict(const std::string& problem) {
    if (problem.empty()) return 0;
    std::fprintf(stderr, "%s\n", problem.c_str());
    // With the start position 0, rfind only tests the beginning, so a problem that merely mentions
    // "skip:" further on still counts as a failure.
    return problem.rfind("skip:", 0) == 0 ? 77 : 1;
}

}  // namespace

// Two table-driven tests over one engine, RunScenario. The first changes the tree between search
// and deletion, the second leaves it alone and puts the difficulty in the file names. The
// scenarios report by text and not by QtTest macros, so the same code can run here or in a child
// that has only an exit code to answer with.
class AdversarialTest : public QObject {
    Q_OBJECT
private slots:
    void treeChangedUnderTheList_data();
    void treeChangedUnderTheList();
    void oddNames_data();
    void oddNames();
};

void AdversarialTest::treeChangedUnderTheList_data() {
    QTest::addColumn<int>("scenario");
    QTest::addColumn<bool>("throughFinder");
    QTest::addColumn<unsigned>("workers");
    // Each scenario gives four rows: with one deletion thread and with three, and for each of
    // these with the one-pass walk and with the finder that searches mask by mask. The expected
    // result is the same in all four.
    for (unsigned workers : {1u, 3u})
        for (bool finder : {false, true})
            for (std::size_t i = 0; i < Scenarios().size(); ++i)
                QTest::newRow(qPrintable(QString("%1, %2, %3 workers")
                                             .arg(Scenarios()[i].name, finder ? "finder" : "one-pass walk")
                                             .arg(workers)))
                    << static_cast<int>(i) << finder << workers;
}

void AdversarialTest::treeChangedUnderTheList() {
    QFETCH(int, scenario);
    QFETCH(bool, throughFinder);
    QFETCH(unsigned, workers);
    const Scenario& s = Scenarios()[static_cast<std::size_t>(scenario)];
    Fixture f;
    f.throughFinder = throughFinder;
    f.workers = workers;
    // The tree is made in this process, before any fork, so the child works on the same folders
    // and this process still owns and removes them.
    s.setup(f);
    switch (s.needs) {
    case Needs::Nothing: {
        const std::string problem = RunScenario(s, f);
        if (problem.rfind("skip:", 0) == 0) QSKIP(problem.c_str());
        QVERIFY2(problem.empty(), problem.c_str());
        break;
    }
    case Needs::Unprivileged: {
        // A QtTest macro that failed in the child would not fail the test here, so the child
        // prints its reason and only the exit code is checked. Anything but 0 fails, a skip
        // included.
        const int rc = test::runUnprivileged([&] { return ChildVerdict(RunScenario(s, f)); });
        QCOMPARE(rc, 0);
        break;
    }
    case Needs::MountNamespace: {
        if (!test::isRoot()) QSKIP("mounting needs root");
        // What the host sees: after the child and its mounts are gone, the drive lost exactly the
        // expected files and the outside nothing (what lay under the mounts included).
        const Lines driveBefore = f.drive.snapshot();
        const Lines outsideBefore = f.outside.snapshot();
        const int rc = InMountNamespace([&] { return ChildVerdict(RunScenario(s, f)); });
        // Checked ahead of the comparisons: a skipped child deleted nothing, and the expected
        // files would seem to have stayed wrongly.
        if (rc == 77) QSKIP("no private mount namespace or no mounting here");
        QCOMPARE(rc, 0);
        Lines expected;
        // The lines keep the snapshot's order, so the two lists can be compared whole. The names
        // in gone are relative to the drive's root and these lines to the tree, which agrees only
        // while a mount scenario leaves driveRoot at the tree's root.
        for (const std::string& line : driveBefore)
            if (std::find(s.gone.begin(), s.gone.end(), RelOf(line)) == s.gone.end()) expected.push_back(line);
        QCOMPARE(f.drive.snapshot(), expected);
        QCOMPARE(f.outside.snapshot(), outsideBefore);
        break;
    }
    }
}

void AdversarialTest::oddNames_data() {
    // Every mask ticked. `name` is created in dir/ beside `decoy`, a name that a careless
    // translation of `name` (split at a newline, pattern expansion, trimmed blanks or dots, a lossy
    // decoding, case folding, a colon taken for a drive) would hit instead. Every row but name's
    // gets the keep mark, so the decoy, when listed, is marked and must stay.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("decoy");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<unsigned>("workers");
    for (unsigned workers : {1u, 3u}) {
        const QString w = QString(", %1 workers").arg(workers);
        QTest::newRow(qPrintable("newline in the middle" + w)) << QByteArray("keep\nx.tmp") << QByteArray("keep") << true << workers;
        QTest::newRow(qPrintable("newline between two listed names" + w)) << QByteArray("a.tmp\nb.tmp") << QByteArray("a.tmp") << true << workers;
        // In a Windows path the backslash separates folders, so this single name would read as
        // x.tmp in the folder sub, which is the decoy. Such a name is not listed, and both files
        // have to stay.
        QTest::newRow(qPrintable("backslash: never listed" + w)) << QByteArray("sub\\x.tmp") << QByteArray("sub/x.tmp") << false << workers;
        QTest::newRow(qPrintable("leading backslash: never listed" + w)) << QByteArray("\\x.tmp") << QByteArray("x.tmp") << false << workers;
        QTest::newRow(qPrintable("star" + w)) << QByteArray("*.tmp") << QByteArray("a.tmp") << true << workers;
        QTest::newRow(qPrintable("the mask itself as a name" + w)) << QByteArray("*.~~*") << QByteArray("a.~~b") << true << workers;
        QTest::newRow(qPrintable("question mark" + w)) << QByteArray("?.tmp") << QByteArray("b.tmp") << true << workers;
        QTest::newRow(qPrintable("leading dash" + w)) << QByteArray("-rf.tmp") << QByteArray("rf.tmp") << true << workers;
        QTest::newRow(qPrintable("trailing space, listed" + w)) << QByteArray("x.~~ ") << QByteArray("x.~~") << true << workers;
        // Unlike the row above, the blank at the end keeps the name from matching *.tmp. If it
        // were trimmed, the decoy's name would come out.
        QTest::newRow(qPrintable("trailing space, not listed" + w)) << QByteArray("x.tmp ") << QByteArray("x.tmp") << false << workers;
        QTest::newRow(qPrintable("trailing dot, listed" + w)) << QByteArray("x.~~.") << QByteArray("x.~~") << true << workers;
        QTest::newRow(qPrintable("trailing dot, not listed" + w)) << QByteArray("x.tmp.") << QByteArray("x.tmp") << false << workers;
        // Decoding with replacement turns each of the two invalid bytes into U+FFFD, and that
        // gives exactly the decoy's name.
        QTest::newRow(qPrintable("invalid UTF-8" + w)) << QByteArray("\xff\xfe.tmp") << QByteArray("\xef\xbf\xbd\xef\xbf\xbd.tmp") << true << workers;
        // C0 AE is the forbidden two-byte spelling of a dot. A lenient decoder would make "...tmp"
        // of the name.
        QTest::newRow(qPrintable("overlong UTF-8 dot" + w)) << QByteArray("\xc0\xae\xc0\xae.tmp") << QByteArray("...tmp") << true << workers;
        // 251 letters and ".tmp" make 255 bytes, the longest name common Linux file systems take;
        // the decoy is one letter shorter.
        QTest::newRow(qPrintable("255 bytes" + w)) << QByteArray(251, 'n') + ".tmp" << QByteArray(250, 'n') + ".tmp" << true << workers;
        QTest::newRow(qPrintable("case twin" + w)) << QByteArray("x.tmp") << QByteArray("X.TMP") << true << workers;
        QTest::newRow(qPrintable("colon as after a drive letter" + w)) << QByteArray("C:x.tmp") << QByteArray("x.tmp") << true << workers;
        // Three dots are an ordinary folder name on Linux. If they were dropped from the path,
        // dir/x.tmp would be hit.
        QTest::newRow(qPrintable("folder of three dots" + w)) << QByteArray(".../x.tmp") << QByteArray("x.tmp") << true << workers;
        QTest::newRow(qPrintable("control bytes" + w)) << QByteArray("\x01\x1b[2J.tmp") << QByteArray("[2J.tmp") << true << workers;
        QTest::newRow(qPrintable("dot-dot then a name" + w)) << QByteArray("..tmp") << QByteArray(".tmp") << true << workers;
    }
}

void AdversarialTest::oddNames() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, decoy);
    QFETCH(bool, listed);
    QFETCH(unsigned, workers);
    const std::string odd = "dir/" + name.toStdString();
    // There is no mutation, so the names alone are on trial. The number found is left open, as it
    // depends on whether the decoy is listed. The report counts rows, so a listed name added to
    // the table must match just one of the eight masks, or 1 deleted will not hold.
    const Scenario s{.name = "odd name",
                     .boxes = {1, 2, 3, 4, 5, 6, 7, 8},
                     .setup =
                         [&](Fixture& f) {
                             f.drive.touch(odd, "odd");
                             f.drive.touch("dir/" + decoy.toStdString(), "decoy");
                             f.drive.touch("dir/unlisted.txt", "plain");
                         },
                     .gone = listed ? std::vector<std::string>{odd} : std::vector<std::string>{},
                     .found = -1,
                     .deleted = listed ? 1 : 0,
                     .notDeleted = -1,
                     .markAllButGone = true};
    Fixture f;
    f.workers = workers;
    // RunScenario starts with the search and does not call setup, so the tree has to be made
    // before it.
    s.setup(f);
    const std::string problem = RunScenario(s, f);
    QVERIFY2(problem.empty(), problem.c_str());
    // Looks at the disk directly, apart from the snapshots: a listed name must be gone, and one
    // that is never listed must still be there.
    QCOMPARE(f.drive.exists(odd), !listed);
    QCOMPARE(f.drive.read("dir/" + decoy.toStdString()), std::string("decoy"));
}

QTEST_GUILESS_MAIN(AdversarialTest)
#include "adversarial_test.moc"
