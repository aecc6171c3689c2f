// kelvane_bench: the search command without a window, for timing and for comparing with other
// tools. It ticks all eight masks (or those given), runs the search over a drive (KELVANE_DRIVES
// names it) and prints the listed paths in list order, as Linux paths, one per line (-0: NUL).
//
//   kelvane_bench [-0] [--drive X] [--masks 1,2,...] [--mode command|reference|walker|compare]
//
//   command    SearchTempFiles over a headless window state (the default)
//   reference  one TFindFile::Execute per ticked mask, appended group by group
//   walker     WalkDrive alone
//   compare    walker and reference, compared row for row (paths and identities); prints nothing,
//              exits 1 on the first difference
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "platform/drives.h"
#include "platform/paths.h"
#include "search/drive_walk.h"
#include "search/finder.h"
#include "commands/search_command.h"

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

Rows ByCommand(const std::string& root, const std::vector<int>& boxes) {
    kelvane::WindowState w;
    w.maskClicked = nullptr;   // ticking must not write settings
    for (int box : boxes) w.SetTicked(box, true);
    w.SearchRoot = root;
    kelvane::SearchTempFiles(w);
    Rows rows;
    for (int r = 0; r < w.results.RowCount(); ++r) {
        if (w.results.RowText(r).empty()) continue;
        rows.paths.push_back(w.results.RowText(r));
        rows.ids.push_back(w.results.RowIdentity(r));
    }
    return rows;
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
    std::fputs("usage: kelvane_bench [-0] [--drive X] [--masks 1,2,...] [--mode command|reference|walker|compare]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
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

    Rows rows;
    if (mode == "command") {
        rows = ByCommand(root, boxes);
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
