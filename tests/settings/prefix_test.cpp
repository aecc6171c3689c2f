// The settings store over a prefix folder that is not what it should be: read-only, missing under
// a closed folder, a file, a dangling link, a FIFO, relative, or holding a hive that cannot be
// read or has a bad line. Start-up, loading and ticking boxes never crash and never throw; the
// program behaves as for a limited account (stored choices shown where they can be read, nothing
// stored), and nothing in or around the prefix changes.
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "commands/window_state.h"
#include "platform/registry.h"
#include "commands/mask_commands.h"
#include "settings/mask_settings.h"
#include "support/hives.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using test::TempTree;

namespace {

constexpr uid_t kNobody = 65534;

// A settings hive with "bak" 1 and every other value 0.
std::string BakTicked() { return test::SettingsHive(test::MaskDwordLines({"bak"})); }

// Hands an entry to the unprivileged user, so that only its mode keeps that user out.
void GiveToNobody(const TempTree& t, const std::string& rel) {
    if (test::isRoot()) QVERIFY(::lchown(t.path(rel).c_str(), kNobody, kNobody) == 0);
}

struct Case {
    const char* name;
    bool unprivileged;
    std::function<std::string(TempTree&)> setup;   // makes the fixture, returns KELVANE_PREFIX
    bool loadsBak;                                 // box 1 comes up ticked from the stored hive
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> all = {
        {"own prefix folder made read-only, hive writable", true,
         [](TempTree& t) {
             t.touch("prefix/system.reg", BakTicked(), 0644);
             GiveToNobody(t, "prefix/system.reg");
             GiveToNobody(t, "prefix");
             t.chmod("prefix", 0555);
             return t.path("prefix");
         },
         true},
        {"own prefix folder made read-only, no hive", true,
         [](TempTree& t) {
             t.mkdir("prefix");
             GiveToNobody(t, "prefix");
             t.chmod("prefix", 0555);
             return t.path("prefix");
         },
         false},
        {"prefix folder neither readable nor searchable", true,
         [](TempTree& t) {
             t.touch("prefix/system.reg", BakTicked(), 0644);
             t.chmod("prefix", 0000);
             return t.path("prefix");
         },
         false},
        {"hive unreadable to the user", true,
         [](TempTree& t) {
             t.touch("prefix/system.reg", BakTicked(), 0600);
             return t.path("prefix");
         },
         false},
        {"missing prefix under a folder that is not writable", true,
         [](TempTree& t) {
             t.mkdir("closed", 0555);
             return t.path("closed/config/kelvane");
         },
         false},
        {"missing prefix under a folder that is not writable, as root", false,
         [](TempTree& t) {
             // Root may write in any folder: a file on the way is what stops it.
             t.touch("closed", "a file where a folder should be");
             return t.path("closed/config/kelvane");
         },
         false},
        {"prefix is a file", true,
         [](TempTree& t) {
             t.touch("prefix", "not a folder");
             return t.path("prefix");
         },
         false},
        {"prefix is a file, as root", false,
         [](TempTree& t) {
             t.touch("prefix", "not a folder");
             return t.path("prefix");
         },
         false},
        {"prefix is a dangling link, as root", false,
         [](TempTree& t) {
             t.symlink(t.path("nowhere/kelvane"), "prefix");
             return t.path("prefix");
         },
         false},
        {"prefix is a FIFO, as root", false,
         [](TempTree& t) {
             t.mkfifo("prefix");
             return t.path("prefix");
         },
         false},
        {"hive is a FIFO, as root", false,
         [](TempTree& t) {
             t.mkfifo("prefix/system.reg");
             return t.path("prefix");
         },
         false},
        {"hive cannot be parsed, as root", false,
         [](TempTree& t) {
             t.touch("prefix/system.reg", "\x01garbage[\n" + BakTicked(), 0644);
             return t.path("prefix");
         },
         false},
        {"hive with a bad line, as root", false,
         [](TempTree& t) {
             t.touch("prefix/system.reg", BakTicked() + "\x01garbage[\n\"other\"=dword:0123456789\n", 0644);
             return t.path("prefix");
         },
         true},
        {"relative prefix, as root", false,
         [](TempTree&) { return std::string("relative/kelvane"); },
         false},
    };
    return all;
}

// The tree's entries, but the lock files that an attempt to write may leave.
std::vector<std::string> Entries(const TempTree& t) {
    std::vector<std::string> out;
    for (const std::string& line : t.snapshot())
        if (line.find(".lock ") == std::string::npos) out.push_back(line);
    return out;
}

// Runs body in a forked child, dropped to the unprivileged user when asked (and running as root).
int InChild(bool unprivileged, const std::function<int()>& body) {
    return unprivileged ? test::runUnprivileged(body) : test::runInChild(body);
}

}  // namespace

class PrefixTest : public QObject {
    Q_OBJECT
private slots:
    void limitedAccountBehaviour_data();
    void limitedAccountBehaviour();
};

void PrefixTest::limitedAccountBehaviour_data() {
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < Cases().size(); ++i) QTest::newRow(Cases()[i].name) << static_cast<int>(i);
}

void PrefixTest::limitedAccountBehaviour() {
    QFETCH(int, index);
    const Case& c = Cases()[static_cast<std::size_t>(index)];
    if (c.unprivileged && !test::isRoot()) {
        // As an ordinary user the permission cases still apply to the owner, except for a hive
        // that only another user could own.
        if (std::string(c.name) == "hive unreadable to the user") QSKIP("needs root to own the hive");
    }
    TempTree tree;
    const std::string prefix = c.setup(tree);
    const std::vector<std::string> before = Entries(tree);

    const int rc = InChild(c.unprivileged, [&]() -> int {
        if (::chdir(tree.root().c_str()) != 0) return 2;
        test::setEnv("KELVANE_PREFIX", prefix.c_str());
        platform::testing::SetBeforeRenameHook(nullptr);
        WindowState w;   // the real click handler: SaveMaskSetting
        try {
            EnsureDefaultSettings();
            LoadMaskSettings(w);
            if (w.Ticked(1) != c.loadsBak) return 10;
            for (int box = 2; box <= 8; ++box)
                if (w.Ticked(box)) return 10 + box;
            w.SetTicked(3, true);
            w.SetTicked(8, true);
            w.SetTicked(1, !w.Ticked(1));
            if (!w.Ticked(3) || !w.Ticked(8) || w.Ticked(1) == c.loadsBak) return 20;
            // A second start sees what the first one stored: nothing.
            WindowState again;
            EnsureDefaultSettings();
            LoadMaskSettings(again);
            if (again.Ticked(1) != c.loadsBak || again.Ticked(3) || again.Ticked(8)) return 30;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "exception: %s\n", e.what());
            return 40;
        }
        return 0;
    });
    const std::vector<std::string> after = Entries(tree);
    for (const char* folder : {"prefix", "closed"}) {
        struct stat st {};
        if (::lstat(tree.path(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) tree.chmod(folder, 0755);
    }
    QCOMPARE(rc, 0);
    QCOMPARE(after, before);
}

QTEST_GUILESS_MAIN(PrefixTest)
#include "prefix_test.moc"
