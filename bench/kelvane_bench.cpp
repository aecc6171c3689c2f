// kelvane_bench: the search command without a window, for timing and for comparing with other
// tools. It ticks all eight masks (or those given), runs the search over a drive (KELVANE_DRIVES
// names it) and prints the listed paths in list order, as Linux paths, one per line (-0: NUL).
//
//   kelvane_bench [-0] [--drive X] [--masks 1,2,...] [--readers N] [--workers N]
//                 [--mode command|reference|walker|compare|delete|memory]
//
//   command    SearchTempFiles over a headless window state (the default)
//   reference  one TFindFile::Execute per ticked mask, appended group by group
//   walker     WalkDrive alone
//   compare    walker and reference, compared row for row (paths and identities); prints nothing,
//              exits 1 on the first difference
//   delete     the search command, then the deletion command over its rows (nothing marked):
//              prints the report's five lines; the time of each step goes to stderr
//              (--workers: the deletion's threads, 0 or none: as the program chooses; --trash:
//              to the trash, as the window's Удалять в корзину)
//   memory     the search command, then the reset command (Сброс); prints nothing
//
// Every mode ends with the process's memory on stderr: resident size before the work (idle), its
// peak (getrusage ru_maxrss), and, in memory mode, after the reset.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "platform/drives.h"
#include "platform/plumbing.h"
#include "platform/paths.h"
#include "search/drive_walk.h"
#include "search/finder.h"
#include "commands/delete_command.h"
#include "commands/search_command.h"
#include "process_memory.h"

using kelvane::bench::PeakKiB;
using kelvane::bench::ResidentKiB;

namespace {

using kelvane::platform::EntryIdentity;

struct Rows {
    std::vector<std::string> paths;
    std::vector<EntryIdentity> ids;
};

Rows ByReference(const std::string& root, const std::vector<std::string>& patterns) {
    kelvane::TFindFile finder;
    finder.Recurse = true;
    finder.Attributes = kelvane::TAttrOptions{kelvane::ffHidden, kelvane::ffDirectory, kelvane::ffArchive};
    finder.Directory = root;
    Rows rows;
    for (const std::string& p : patterns) {
        finder.Filter = p;
        finder.Execute();
        rows.paths.insert(rows.paths.end(), finder.Files().begin(), finder.Files().end());
        rows.ids.insert(rows.ids.end(), finder.FileIdentities().begin(), finder.FileIdentities().end());
    }
    return rows;
}

Rows ByWalker(const std::string& root, const std::vector<std::string>& patterns) {
    Rows rows;
    for (auto& group : kelvane::WalkDrive(root, patterns, 50)) {
        for (auto& p : group.files) rows.paths.push_back(std::move(p));
        for (auto& id : group.identities) rows.ids.push_back(std::move(id));
    }
    return rows;
}

// A headless window state with the given boxes ticked, searching from root.
// --readers: the walk's reader threads (0: the walk chooses).
unsigned walkReaders = 0;
// --workers: the deletion's threads (0: the deletion chooses).
unsigned deletionWorkers = 0;
// --trash: the deletion moves the files to the trash.
bool toTrash = false;

void Prepare(kelvane::WindowState& w, const std::string& root, const std::vector<int>& boxes) {
    w.maskClicked = nullptr;   // ticking must not write settings
    w.hooks.walkReaders = walkReaders;
    w.hooks.deletionWorkers = deletionWorkers;
    w.trashMode = toTrash;
    for (int box : boxes) w.SetTicked(box, true);
    w.SearchRoot = root;
}

Rows ByCommand(const std::string& root, const std::vector<int>& boxes) {
    kelvane::WindowState w;
    Prepare(w, root, boxes);
    kelvane::SearchTempFiles(w);
    Rows rows;
    for (int r = 0; r < w.results.RowCount(); ++r) {
        if (w.results.RowText(r).empty()) continue;
        rows.paths.push_back(w.results.RowText(r));
        rows.ids.push_back(w.results.RowIdentity(r));
    }
    return rows;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int ListedRows(const kelvane::WindowState& w) {
    int n = 0;
    for (int r = 0; r < w.results.RowCount(); ++r)
        if (!w.results.RowText(r).empty()) ++n;
    return n;
}

std::string Describe(const EntryIdentity& id) {
    std::string s = std::to_string(id.device);
    s += ':';
    for (auto i : id.inodes) {
        s += ' ';
        s += std::to_string(i);
    }
    return s;
}

int Usage() {
    std::fputs("usage: kelvane_bench [-0] [--drive X] [--masks 1,2,...] "
               "[--readers N] [--workers N] [--trash] [--mode command|reference|walker|compare|delete|memory]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kelvane::platform::TuneHeapForLargeLists();   // as the program does
    char separator = '\n';
    std::string drive = "C";
    std::string mode = "command";
    std::vector<int> boxes{1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-0") {
            separator = '\0';
        } else if (a == "--drive" && i + 1 < argc) {
            drive = argv[++i];
        } else if (a == "--readers" && i + 1 < argc) {
            walkReaders = static_cast<unsigned>(std::stoul(argv[++i]));
        } else if (a == "--workers" && i + 1 < argc) {
            deletionWorkers = static_cast<unsigned>(std::stoul(argv[++i]));
        } else if (a == "--trash") {
            toTrash = true;
        } else if (a == "--mode" && i + 1 < argc) {
            mode = argv[++i];
        } else if (a == "--masks" && i + 1 < argc) {
            boxes.clear();
            for (const char* p = argv[++i]; *p; ++p)
                if (*p >= '1' && *p <= '8') boxes.push_back(*p - '0');
        } else {
            return Usage();
        }
    }
    const std::string root = drive.substr(0, 1) + ":\\";
    std::vector<std::string> patterns;
    for (const auto& e : kelvane::MaskTable())
        for (int box : boxes)
            if (box == e.checkBox) patterns.emplace_back(e.pattern);

    const long idle = ResidentKiB();
    const auto report = [idle](long afterReset) {
        std::fprintf(stderr, "memory: idle %ld KiB, peak %ld KiB", idle, PeakKiB());
        if (afterReset >= 0) std::fprintf(stderr, ", after reset %ld KiB", afterReset);
        std::fputc('\n', stderr);
    };
    Rows rows;
    if (mode == "delete" || mode == "memory") {
        kelvane::WindowState w;
        Prepare(w, root, boxes);
        auto start = std::chrono::steady_clock::now();
        kelvane::SearchTempFiles(w);
        std::fprintf(stderr, "search: %.0f ms, %d rows\n", MillisecondsSince(start), ListedRows(w));
        if (mode == "memory") {
            kelvane::ResetResults(w);
            report(ResidentKiB());
            return 0;
        }
        start = std::chrono::steady_clock::now();
        kelvane::DeleteListedFiles(w);
        std::fprintf(stderr, "deletion: %.0f ms\n", MillisecondsSince(start));
        for (int r = 0; r < w.results.RowCount(); ++r) std::printf("%s\n", w.results.RowText(r).c_str());
        report(-1);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (mode == "command") {
        // Printed from the list itself, so that the peak is the command's own.
        kelvane::WindowState w;
        Prepare(w, root, boxes);
        kelvane::SearchTempFiles(w);
        static char buffer[1 << 16];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        for (int r = 0; r < w.results.RowCount(); ++r) {
            const std::string& p = w.results.RowText(r);
            if (p.empty()) continue;
            const auto linux = kelvane::platform::ToLinuxPath(p);
            const std::string& out = linux ? *linux : p;
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fputc(separator, stdout);
        }
        report(-1);
        return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (mode == "reference") {
        rows = ByReference(root, patterns);
    } else if (mode == "walker") {
        rows = ByWalker(root, patterns);
    } else if (mode == "compare") {
        const Rows walked = ByWalker(root, patterns);
        const Rows reference = ByReference(root, patterns);
        const Rows command = ByCommand(root, boxes);
        int rc = 0;
        for (const auto* other : {&walked, &command}) {
            const char* what = other == &walked ? "walker" : "command";
            if (other->paths.size() != reference.paths.size()) {
                std::fprintf(stderr, "%s: %zu rows, reference %zu\n", what, other->paths.size(), reference.paths.size());
                rc = 1;
            }
            const std::size_t n = std::min(other->paths.size(), reference.paths.size());
            for (std::size_t i = 0; i < n; ++i) {
                if (other->paths[i] != reference.paths[i] || Describe(other->ids[i]) != Describe(reference.ids[i])) {
                    std::fprintf(stderr, "%s: row %zu differs: %s [%s] / reference %s [%s]\n", what, i,
                                 other->paths[i].c_str(), Describe(other->ids[i]).c_str(),
                                 reference.paths[i].c_str(), Describe(reference.ids[i]).c_str());
                    rc = 1;
                    break;
                }
            }
        }
        std::fprintf(stderr, "compare: %zu rows, %s\n", reference.paths.size(), rc ? "DIFFERENT" : "identical");
        return rc;
    } else {
        return Usage();
    }

    report(-1);
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    for (const std::string& p : rows.paths) {
        const auto linux = kelvane::platform::ToLinuxPath(p);
        const std::string& out = linux ? *linux : p;
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fputc(separator, stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
