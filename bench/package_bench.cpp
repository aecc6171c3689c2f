// package_bench: what keeping the files of installed packages costs the search. It builds a dpkg
// admin folder from a real one (every info/*.list copied, plus one list naming every Nth path the
// search finds, so that rows get marked), then times in one process, round after round, the search
// command with all eight masks ticked over drive C (KELVANE_DRIVES names it):
//
//   none      no database (DPKG_ADMINDIR names a missing folder)
//   fresh     the lists read by the command on its second thread beside the walk (the first search
//             of a program, or the first after a package changed)
//   cached    the lists read by an earlier search (every later search of a program): the command
//             only lists the info folder to see that nothing changed
//
// Before those rounds it times the marking alone, the one check per row that a search makes: a
// million rows (the search's rows over and over) marked on one thread, round after round.
//
// fresh reads every list afresh: the admin folder is named through one of two links in turn, so
// the cache, which keeps the folder last read, never holds it, nor does the set kept between runs
// (it names its admin folder too; it is kept in WORK/cache, not the user's own cache folder).
//
// The load alone is timed first: for every name (as a plan's clean reads), and for the names of
// the eight masks (as a search reads) both read afresh and taken from the set a run before kept.
//
//   package_bench [--admindir DIR] [--own-every N] [--rounds N] [--work DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "commands/search_command.h"
#include "commands/window_state.h"
#include "platform/package_files.h"
#include "platform/paths.h"
#include "search/package_marks.h"
#include "search/result_list.h"
#include "process_memory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using kelvane::bench::ResidentKiB;

namespace {

struct Run {
    double ms = 0;
    int marked = 0;
    int rows = 0;
};

Run Search() {
    kelvane::WindowState w;
    w.maskClicked = nullptr;
    for (int box = 1; box <= 8; ++box) w.SetTicked(box, true);
    w.SearchRoot = "C:\\";
    const auto start = Clock::now();
    kelvane::SearchTempFiles(w);
    Run run;
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (int r = 0; r < w.results.RowCount(); ++r) {
        if (w.results.RowText(r).empty()) continue;
        ++run.rows;
        if (kelvane::HasKeepMark(w.results.RowText(r))) ++run.marked;
    }
    return run;
}

// The search's rows, Windows form, as the search lists them but without keep marks.
std::vector<std::string> Rows() {
    kelvane::WindowState w;
    w.maskClicked = nullptr;
    for (int box = 1; box <= 8; ++box) w.SetTicked(box, true);
    w.SearchRoot = "C:\\";
    kelvane::SearchTempFiles(w);
    std::vector<std::string> out;
    for (int r = 0; r < w.results.RowCount(); ++r)
        if (!w.results.RowText(r).empty()) out.push_back(w.results.RowText(r));
    for (std::string& row : out)
        if (kelvane::HasKeepMark(row)) row.erase(0, kelvane::KeepMark.size());
    return out;
}

std::vector<std::string> Paths() {
    kelvane::WindowState w;
    w.maskClicked = nullptr;
    for (int box = 1; box <= 8; ++box) w.SetTicked(box, true);
    w.SearchRoot = "C:\\";
    kelvane::SearchTempFiles(w);
    std::vector<std::string> out;
    for (int r = 0; r < w.results.RowCount(); ++r)
        if (const auto p = kelvane::platform::ToLinuxPath(w.results.RowText(r))) out.push_back(*p);
    return out;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Use(const std::string& adminDir) { ::setenv("DPKG_ADMINDIR", adminDir.c_str(), 1); }

}  // namespace

int main(int argc, char** argv) {
    std::string source = "/var/lib/dpkg";
    const char* benchDir = std::getenv("KELVANE_BENCH_DIR");
    std::string work = benchDir && *benchDir ? benchDir : "/var/tmp/kelvane-bench";
    int ownEvery = 4;
    int rounds = 15;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--admindir" && i + 1 < argc) source = argv[++i];
        else if (a == "--own-every" && i + 1 < argc) ownEvery = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--work" && i + 1 < argc) work = argv[++i];
        else {
            std::fputs("usage: package_bench [--admindir DIR] [--own-every N] [--rounds N] [--work DIR]\n", stderr);
            return 2;
        }
    }

    // The database: the real lists and one naming every Nth path the search lists.
    const fs::path base = fs::path(work) / "dpkg";
    ::setenv("XDG_CACHE_HOME", (fs::path(work) / "cache").c_str(), 1);
    const fs::path admin = base / "admin";
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(admin / "info");
    long lines = 0;
    int lists = 0;
    for (const auto& e : fs::directory_iterator(fs::path(source) / "info", ec)) {
        if (e.path().extension() != ".list" || !e.is_regular_file()) continue;
        fs::copy_file(e.path(), admin / "info" / e.path().filename());
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) ++lines;
        ++lists;
    }
    const std::string missing = (base / "missing").string();
    Use(missing);
    const std::vector<std::string> paths = Paths();
    {
        std::ofstream out(admin / "info" / "kelvane-bench-tree.list");
        for (std::size_t i = 0; i < paths.size(); i += static_cast<std::size_t>(ownEvery)) {
            out << paths[i] << '\n';
            ++lines;
        }
    }
    ++lists;
    fs::create_directory_symlink(admin, base / "a");
    fs::create_directory_symlink(admin, base / "b");
    const std::string names[2] = {(base / "a").string(), (base / "b").string()};

    // The load alone: a first read, then the check that finds the lists unchanged.
    const long before = ResidentKiB();
    auto start = Clock::now();
    const auto files = kelvane::platform::PackageFiles::LoadFrom(names[0]);
    const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const long after = ResidentKiB();
    std::vector<double> checks;
    for (int i = 0; i < 20; ++i) {
        start = Clock::now();
        (void)kelvane::platform::PackageFiles::LoadFrom(names[0]);
        checks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("database: %d lists, %ld listed lines, %zu distinct paths; resident memory +%ld KiB\n", lists,
                lines, files->Size(), after - before);
    std::printf("load for every name: first read %.1f ms; unchanged check %.2f ms (median of 20)\n", loadMs,
                Median(checks));
    {
        // For the search's names: a first read (which keeps its set), then later runs' reads of it.
        using kelvane::platform::PackageFiles;
        const PackageFiles::NameFilter search = kelvane::TableMaskNames();
        std::vector<double> fresh;
        std::vector<double> kept;
        std::size_t size = 0;
        for (int i = 0; i < 10; ++i) {
            PackageFiles::ForgetForTests();
            ::unlink(PackageFiles::KeptFile().c_str());
            start = Clock::now();
            size = PackageFiles::LoadFrom(names[0], nullptr, search)->Size();
            fresh.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            PackageFiles::ForgetForTests();
            start = Clock::now();
            (void)PackageFiles::LoadFrom(names[0], nullptr, search);
            kept.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::printf("load for the eight masks' names (%zu paths): read %.1f ms, from the kept set %.2f ms (medians of 10)\n",
                    size, Median(fresh), Median(kept));
    }

    // The marking alone: a million rows, each checked once, as a search's worker checks them.
    {
        Use(names[0]);
        const std::vector<std::string> found = Rows();
        constexpr std::size_t kRows = 1000000;
        std::vector<std::string> rows;
        std::vector<double> markMs;
        int markedRows = 0;
        for (int round = 0; round < 6 && !found.empty(); ++round) {
            rows.clear();
            rows.reserve(kRows);
            for (std::size_t i = 0; i < kRows; ++i) rows.push_back(found[i % found.size()]);
            start = Clock::now();
            markedRows = kelvane::MarkPackageOwned(rows, *files);
            if (round > 0) markMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::printf("marks: %zu rows, %d marked; %.1f ms (median of %zu), %.1f ns a row\n", kRows, markedRows,
                    Median(markMs), markMs.size(), Median(markMs) * 1e6 / kRows);
    }

    // Rounds of the three ways, in turn.
    const char* modes[] = {"none", "fresh", "cached"};
    constexpr int kModes = 3;
    std::vector<double> times[kModes];
    int marked[kModes] = {0, 0, 0};
    int rows = 0;
    int cached = 0;   // the name the cache holds
    for (int round = 0; round < rounds + 1; ++round) {
        for (int k = 0; k < kModes; ++k) {
            const int m = (k + round) % kModes;
            if (m == 0) {
                Use(missing);
            } else if (m == 1) {
                cached = 1 - cached;
                Use(names[cached]);
            } else {
                Use(names[cached]);
            }
            const Run run = Search();
            if (round == 0) continue;   // warm-up
            times[m].push_back(run.ms);
            marked[m] = run.marked;
            rows = run.rows;
        }
    }
    const double none = Median(times[0]);
    std::printf("search: %d rows, %d rounds; medians:\n", rows, rounds);
    for (int m = 0; m < kModes; ++m)
        std::printf("  %-8s %8.1f ms  %+6.1f %%  %d rows marked\n", modes[m], Median(times[m]),
                    (Median(times[m]) / none - 1) * 100, marked[m]);
    fs::remove_all(base, ec);
    return 0;
}
