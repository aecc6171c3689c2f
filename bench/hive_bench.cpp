// Times the settings store over a large hive of the shape a Windows-on-Linux prefix keeps (about
// 2 MB, thousands of keys, every value form, long hex lists continued over lines): reading the
// text in memory, one open and query, a start-up and one tick. Each start-up runs in a freshly started copy of this
// program, so it parses the hive as a real start does; ticks follow a start-up in theirs.
//
//   kelvane_hive_bench [--runs N] [--dir FOLDER] [--hive FILE] [--write FILE] [--size BYTES]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "hive/outline.h"
#include "hive/reading.h"
#include "hive/writing.h"
#include "platform/registry.h"

using namespace kelvane::platform;

namespace {

// Builds or loads a registry hive as text, times parsing, outlining and serializing it in this
// process, then times registry calls on a copy of it on disk. For the second part main writes the
// text to system.reg in a temporary folder, names that folder in KELVANE_PREFIX and starts the
// program again through InChild. The child runs ChildMain, which makes the registry calls and
// prints its figures; the parent reads them from a pipe and hands them to Row. The variable and
// the file must be in place before the first child starts.
constexpr const char* kSettingsKey = "Software\\Quorvel\\Kelvane";
// StartUp reads the values in this order and StoreAgain finds a value's name by its index here, so
// the two must stay in step.
constexpr const char* kNames[8] = {"bak", "tmp", "old", "~~*", "_mp", "chk", "??~", "---"};

// A small deterministic generator, so every run times the same hive.
struct Random {
    // Must not be zero: the shifts and exclusive-ors in Next would then yield zero for ever.
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    std::uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s >> 11);
    }
    std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};

std::string Guid(Random& r) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%04X%08X}", r.Next(), r.Below(0x10000), r.Below(0x10000),
                  r.Below(0x10000), r.Below(0x10000), r.Next());
    return buf;
}

// A value line in the layout the prefix's own writer uses: long hex lists wrap after about 76
// columns, continued after a backslash.
std::string HexValue(const std::string& lead, Random& r, std::size_t bytes) {
    std::string line = lead;
    std::size_t count = line.size();
    for (std::size_t i = 0; i < bytes; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", r.Below(256));
        line += b;
        count += 2;
        if (i + 1 < bytes) {
            line += ',';
            // count is the column reached, starting from the length of lead. With the 17
            // characters of the FilterData lead, the 20th comma makes 77 and breaks the line; a
            // continued line starts at 2 for its indent and breaks after 25 bytes, at 77 again.
            // The last byte has no comma and so no break.
            if (++count > 76) {
                line += "\\\n  ";
                count = 2;
            }
        }
    }
    return line + "\n";
}

// Adds whole groups of keys until the text holds at least size bytes, so it ends a little over
// rather than cutting a key short. Backslashes in key paths are doubled in the text, while
// kSettingsKey, used for look-ups, has single ones.
std::string GenerateHive(std::size_t size, bool withSettings) {
    Random r;
    std::string out = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n";
    std::uint64_t time = 0x1dd8c66b4857556ull;
    // Starts a new key, to which the values appended next belong. The time rises by the same step
    // at each call, so no two keys carry the same stamp.
    const auto key = [&](const std::string& path) {
        out += "\n[" + path + "] 1797320063\n";
        char t[32];
        std::snprintf(t, sizeof t, "#time=%llx\n", static_cast<unsigned long long>(time += 0x2f1));
        out += t;
    };
    if (withSettings) {
        key("Software\\\\Quorvel\\\\Kelvane");
        for (const char* name : kNames) out += std::string("\"") + name + "\"=dword:0000000" + (r.Below(2) ? "1" : "0") + "\n";
    }
    // n picks the kind of group and also numbers the names. Eight rounds give three interfaces of
    // 3 keys, two classes of 2 keys and one key each for a filter, a service and a device: 16
    // keys.
    for (int n = 0; out.size() < size; ++n) {
        const std::string guid = Guid(r);
        switch (n % 8) {
        case 0:
        case 1:
        case 2:   // interfaces: a name and two sub-keys
            key("Software\\\\Classes\\\\Interface\\\\" + guid);
            out += "@=\"IInterface" + std::to_string(n) + "\"\n";
            key("Software\\\\Classes\\\\Interface\\\\" + guid + "\\\\NumMethods");
            out += "@=\"" + std::to_string(3 + r.Below(40)) + "\"\n";
            key("Software\\\\Classes\\\\Interface\\\\" + guid + "\\\\ProxyStubClsid32");
            out += "@=\"" + Guid(r) + "\"\n";
            break;
        case 3:
        case 4:   // classes with their server
            key("Software\\\\Classes\\\\CLSID\\\\" + guid);
            out += "@=\"Class " + std::to_string(n) + "\"\n";
            key("Software\\\\Classes\\\\CLSID\\\\" + guid + "\\\\InprocServer32");
            out += "@=\"C:\\\\windows\\\\system32\\\\lib" + std::to_string(n % 97) + ".dll\"\n";
            out += "\"ThreadingModel\"=\"Both\"\n";
            break;
        case 5:   // filters: long binary data
            key("Software\\\\Classes\\\\CLSID\\\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\\\Instance\\\\" + guid);
            out += "\"CLSID\"=\"" + guid + "\"\n";
            out += HexValue("\"FilterData\"=hex:", r, 60 + r.Below(200));
            out += "\"FriendlyName\"=\"Filter " + std::to_string(n) + "\"\n";
            // Decimal digits are valid hex digits too: 200000 to 899999 has six of them, which
            // with the two zeros fill the dword's eight.
            out += "\"Merit\"=dword:00" + std::to_string(200000 + r.Below(700000)) + "\n";
            break;
        case 6:   // services: expandable and multi-strings, words, typed hex
            key("System\\\\CurrentControlSet\\\\Services\\\\Service" + std::to_string(n));
            out += "\"DisplayName\"=\"Service " + std::to_string(n) + "\"\n";
            out += "\"ImagePath\"=str(2):\"%SystemRoot%\\\\system32\\\\svc" + std::to_string(n) + ".exe\"\n";
            out += "\"DependOnService\"=str(7):\"RpcSs\\0PlugPlay\\0\"\n";
            out += "\"Start\"=dword:0000000" + std::to_string(r.Below(5)) + "\n";
            out += "\"Type\"=dword:00000010\n";
            out += HexValue("\"FailureActions\"=hex(3):", r, 20 + r.Below(40));
            out += HexValue("\"Environment\"=hex(7):", r, 30 + r.Below(90));
            out += "\"Link\"=hex(6):5c,00,52,00,45,00,47,00\n";
            break;
        case 7:   // devices: property keys with odd types
            key("System\\\\CurrentControlSet\\\\Enum\\\\ROOT\\\\Device" + std::to_string(n) + "\\\\0000\\\\Properties\\\\" +
                guid + "\\\\0003");
            out += "@=hex(ffff0007):0" + std::to_string(r.Below(10)) + ",00,00,00\n";
            out += "\"Capabilities\"=dword:000000" + std::to_string(10 + r.Below(89)) + "\n";
            break;
        }
    }
    return out;
}

double CpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A figure: wall-clock and processor time in ms. On a shared machine the processor time is the
// steadier of the two; the wall-clock time also counts waiting for the disk (fsync).
struct Figure {
    double wall = 0, cpu = 0;
};

// The braces fix the order of the closing readings, wall-clock first. A caller that needs a result
// must store it from inside f.
template <typename F>
Figure Time(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuMs();
    f();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), CpuMs() - cpu};
}

// Runs this program anew with "--child MODE" (a fresh process, as a start is) and reads the
// figures it prints, one "wall cpu" pair a line. Empty on failure.
std::vector<Figure> InChild(const char* mode) {
    // The child's standard output becomes the write end of the pipe. The environment goes along
    // through execl, so KELVANE_PREFIX must be set before the first call.
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl("/proc/self/exe", "kelvane_hive_bench", "--child", mode, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Reading ends only once no write end is open, so the parent has to close its own copy first,
    // or the loop below would wait for ever.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    // Waits only after the pipe is drained: a child blocked on a full pipe could not exit.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit codes 3 to 7 of the helpers below and the 127 of a failed exec arrive here, and the
    // run then adds nothing to its row.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::vector<Figure> out;
    std::istringstream in(text);
    Figure f;
    while (in >> f.wall >> f.cpu) out.push_back(f);
    return out;
}

std::uint32_t Query(HKEY key, const char* name) {
    std::uint32_t v = 0;
    DWORD size = sizeof v;
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<std::uint8_t*>(&v), &size) != ERROR_SUCCESS) {
        std::fprintf(stderr, "query %s failed\n", name);
        std::exit(3);
    }
    return v;
}

void Store(HKEY key, const char* name, std::uint32_t v) {
    if (RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(&v), 4) != ERROR_SUCCESS) {
        std::fprintf(stderr, "set %s failed\n", name);
        std::exit(4);
    }
}

// The caller must close the key returned. A missing key ends the process here, whereas Tick and
// StoreAgain use the create call.
HKEY OpenSettings(REGSAM rights) {
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, rights, &key) != ERROR_SUCCESS) {
        std::fprintf(stderr, "open failed\n");
        std::exit(5);
    }
    return key;
}

// What the window does at start with a present key: the defaults check opens it with full
// access, then the stored values are read in screen order.
std::vector<std::uint32_t> StartUp() {
    RegCloseKey(OpenSettings(KEY_ALL_ACCESS));
    const HKEY key = OpenSettings(KEY_ALL_ACCESS);
    std::vector<std::uint32_t> values;
    for (const char* name : kNames) values.push_back(Query(key, name));
    RegCloseKey(key);
    return values;
}

// The click handlers that loading the ticks runs: each stores its value again.
void StoreAgain(const std::vector<std::uint32_t>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Only ticked boxes cost anything: with five values of 1 and three of 0 there are five
        // rounds of create, set and close, and none when no box is ticked.
        if (values[i] != 1) continue;
        HKEY key = 0;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
            std::exit(6);
        Store(key, kNames[i], 1);
        RegCloseKey(key);
    }
}

void Tick(std::uint32_t v) {
    HKEY key = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
        std::exit(7);
    Store(key, "tmp", v);
    RegCloseKey(key);
}

// Takes v by value because sorting reorders it. An even count gives the upper of the two middle
// values: for 1, 2, 3, 4 the index is 2 and the result 3. An empty list gives 0.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The two medians are taken apart, so they can come from different runs. The count shown is that
// of the figures: ten runs of five ticks show 50.
void Row(const char* what, const std::vector<Figure>& figures) {
    std::vector<double> wall, cpu;
    for (const Figure& f : figures) {
        wall.push_back(f.wall);
        cpu.push_back(f.cpu);
    }
    const double min = wall.empty() ? 0 : *std::min_element(wall.begin(), wall.end());
    std::printf("| %-44s | %4zu | %10.2f | %10.2f | %10.2f |\n", what, figures.size(), Median(wall), min, Median(cpu));
    std::fflush(stdout);
}

}  // namespace

// The timed work of one child process; prints its figures.
int ChildMain(const std::string& mode) {
    std::vector<Figure> figures;
    if (mode == "open-query") {
        figures.push_back(Time([] {
            const HKEY key = OpenSettings(KEY_READ);
            Query(key, "bak");
            RegCloseKey(key);
        }));
    } else if (mode == "start-up") {
        std::vector<std::uint32_t> values;
        // StartUp hands its values out through the capture, since Time returns only the figure.
        // The second figure printed is the sum of both parts: 4 ms of reading and 6 ms of storing
        // come out as 4 and 10.
        const Figure read = Time([&] { values = StartUp(); });
        const Figure again = Time([&] { StoreAgain(values); });
        figures.push_back(read);
        figures.push_back({read.wall + again.wall, read.cpu + again.cpu});
    } else if (mode == "tick") {
        StartUp();
        // Stores 0, 1, 0, 1, 0, so from the second tick on each one changes the value.
        for (int k = 0; k < 5; ++k) figures.push_back(Time([&] { Tick(static_cast<std::uint32_t>(k % 2)); }));
    } else {
        return 2;
    }
    for (const Figure& f : figures) std::printf("%.4f %.4f\n", f.wall, f.cpu);
    return 0;
}

int main(int argc, char** argv) {
    // Must come before the options are read, as the loop below would turn --child down with the
    // usage text.
    if (argc == 3 && std::string(argv[1]) == "--child") return ChildMain(argv[2]);
    int runs = 10;
    std::string dir = "/var/tmp";
    std::string hiveFile, writeFile;
    std::size_t size = 2'000'000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--runs" && more) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dir" && more) dir = argv[++i];
        else if (a == "--hive" && more) hiveFile = argv[++i];
        else if (a == "--write" && more) writeFile = argv[++i];
        else if (a == "--size" && more) size = static_cast<std::size_t>(std::atoll(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--dir FOLDER] [--hive FILE] [--write FILE] [--size BYTES]\n", argv[0]);
            return 2;
        }
    }

    std::string text;
    if (hiveFile.empty()) {
        text = GenerateHive(size, true);
    } else {
        std::ifstream in(hiveFile, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    // Comes before the settings key is looked for, so a hive given with --hive is written out
    // without that key if it lacked it.
    if (!writeFile.empty()) {
        std::ofstream(writeFile, std::ios::binary) << text;
        return 0;
    }
    // A hive without the settings key gets it, as the first start would add it.
    if (const auto h = ParseHive(text, nullptr); h && !h->FindKey(kSettingsKey)) {
        text += "\n[Software\\\\Quorvel\\\\Kelvane] 1797320068\n";
        for (const char* name : kNames) text += std::string("\"") + name + "\"=dword:00000001\n";
    }
    std::size_t keys = 0, values = 0;
    bool hasSettings = false;
    std::vector<Figure> parse, outline, serialize;
    {
        std::string error;
        const auto parsed = ParseHive(text, &error);
        if (!parsed) {
            std::fprintf(stderr, "the hive does not parse: %s\n", error.c_str());
            return 1;
        }
        keys = parsed->keys.size();
        for (const HiveKey& k : parsed->keys) values += k.values.size();
        hasSettings = parsed->FindKey(kSettingsKey) != nullptr;
        for (int i = 0; i < runs; ++i) {
            // The result lives only inside the timed call, so freeing it is part of the figure.
            parse.push_back(Time([&] { (void)ParseHive(text, nullptr); }));
            outline.push_back(Time([&] { (void)ReadHiveOutline(text); }));
            serialize.push_back(Time([&] { (void)SerializeHive(*parsed); }));
        }
    }

    // mkdtemp writes the unique name over the six X characters in place, so prefix holds the real
    // path afterwards.
    std::string prefix = dir + "/kelvane-hive-bench-XXXXXX";
    if (!::mkdtemp(prefix.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("KELVANE_PREFIX", prefix.c_str(), 1);
    const std::string systemReg = prefix + "/system.reg";
    // The unnamed stream closes at the end of the statement, so the file is no longer open here
    // when a child starts.
    const auto restore = [&] { std::ofstream(systemReg, std::ios::binary | std::ios::trunc) << text; };
    restore();

    std::printf("hive: %zu bytes, %zu keys, %zu values; prefix %s; %d runs\n\n", text.size(), keys, values,
                prefix.c_str(), runs);
    std::printf("| %-44s | %4s | %10s | %10s | %10s |\n", "operation", "runs", "wall ms", "min wall", "cpu ms");
    std::printf("|%s|-----:|-----------:|-----------:|-----------:|\n", std::string(46, '-').c_str());
    Row("parse the text into keys and values", parse);
    Row("outline the text (what a read needs)", outline);
    Row("write the text of the whole hive", serialize);
    if (!hasSettings) {
        std::printf("\n(the hive has no %s key: start-up and ticks not timed)\n", kSettingsKey);
        return 0;
    }

    std::vector<Figure> openQuery, startUp, startAgain, ticks;
    for (int i = 0; i < runs; ++i) {
        // One restore serves all three children: the query gets the fresh hive, and the ticks work
        // on the file as the start-up child left it.
        restore();
        const auto one = InChild("open-query");
        openQuery.insert(openQuery.end(), one.begin(), one.end());
        const auto start = InChild("start-up");
        if (start.size() == 2) {
            startUp.push_back(start[0]);
            startAgain.push_back(start[1]);
        }
        const auto tick = InChild("tick");
        ticks.insert(ticks.end(), tick.begin(), tick.end());
    }
    Row("open + query one value (fresh process)", openQuery);
    Row("start-up: open all access + open + 8 reads", startUp);
    Row("start-up and the ticked boxes stored again", startAgain);
    Row("one tick: create/open + set + close", ticks);

    restore();
    // rmdir takes only an empty folder, so the hive and the names beside it go first.
    std::remove(systemReg.c_str());
    std::remove((systemReg + ".lock").c_str());
    std::remove((systemReg + ".new").c_str());
    ::rmdir(prefix.c_str());
    return 0;
}
