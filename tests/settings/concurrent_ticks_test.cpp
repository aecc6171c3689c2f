// Two running copies tick and untick their boxes at the same time, each through the real click
// handler (SaveMaskSetting). Every write re-reads the hive under a lock, so at the end every value
// holds the state its box was last given, whoever wrote last. A copy that dies between writing its
// new hive and renaming it into place loses only that one change.
#include <QFile>
#include <QtTest>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "commands/window_state.h"
#include "masks/mask_table.h"
#include "hive/reading.h"
#include "platform/registry.h"
#include "commands/mask_commands.h"
#include "settings/mask_settings.h"
#include "support/fixture_trees.h"
#include "support/headless_window.h"
#include "support/hives.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::platform;
using test::TempTree;

namespace {

constexpr int kRounds = 40;

using test::ReadFile;

// The stored dword of a box's value (test::StoredDword).
qint64 Stored(const std::string& hiveText, int checkBox) {
    return test::StoredDword(hiveText, MaskEntryOf(checkBox).valueName);
}

// Box b is flipped kRounds + (b % 2) times from unticked: odd boxes end ticked, even ones not.
bool FinalState(int box) { return (kRounds + box % 2) % 2 == 1; }

// Forks a ticker that waits for the start signal on `start`, then runs body. Returns its pid.
pid_t StartTicker(int start, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    char go = 0;
    if (::read(start, &go, 1) != 1) ::_exit(3);
    int rc = 126;
    try {
        rc = body();
    } catch (...) {
        rc = 124;
    }
    ::_exit(rc);
}

int ExitOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Flips the given boxes round after round, each flip stored at once.
int Tick(const std::vector<int>& boxes) {
    WindowState w;   // the real click handler
    for (int round = 0; round <= kRounds; ++round)
        for (int box : boxes)
            if (round < kRounds + box % 2) w.SetTicked(box, !w.Ticked(box));
    for (int box : boxes)
        if (w.Ticked(box) != FinalState(box)) return 10 + box;
    return 0;
}

}  // namespace

class ConcurrentTicksTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { tree_.reset(); }
    void twoCopiesLoseNoTick();
    void copyDyingBeforeRenameLosesOnlyItsChange();

private:
    std::string hive() const { return tree_->path("prefix/system.reg"); }
    std::unique_ptr<test::PrefixTree> tree_;
};

void ConcurrentTicksTest::init() {
    tree_ = std::make_unique<test::PrefixTree>();
    testing::SetBeforeRenameHook(nullptr);
    EnsureDefaultSettings();
}

void ConcurrentTicksTest::twoCopiesLoseNoTick() {
    int start[2];
    QVERIFY(::pipe(start) == 0);
    const pid_t a = StartTicker(start[0], [] { return Tick({1, 2, 3, 4}); });
    const pid_t b = StartTicker(start[0], [] { return Tick({5, 6, 7, 8}); });
    QVERIFY(a > 0 && b > 0);
    QCOMPARE(::write(start[1], "gg", 2), ssize_t(2));   // both start together
    ::close(start[1]);
    ::close(start[0]);
    QCOMPARE(ExitOf(a), 0);
    QCOMPARE(ExitOf(b), 0);

    const std::string text = ReadFile(hive());
    for (int box = 1; box <= 8; ++box) QCOMPARE(Stored(text, box), qint64(FinalState(box) ? 1 : 0));
    QVERIFY(!tree_->exists("prefix/system.reg.new"));

    // And the next start shows exactly those choices.
    WindowState w;
    test::SetUpHeadless(w);
    LoadMaskSettings(w);
    for (int box = 1; box <= 8; ++box) QCOMPARE(w.Ticked(box), FinalState(box));
}

void ConcurrentTicksTest::copyDyingBeforeRenameLosesOnlyItsChange() {
    int start[2];
    QVERIFY(::pipe(start) == 0);
    // The first copy ticks boxes 1 and 2, then dies in its third save, just before the rename.
    const pid_t dying = StartTicker(start[0], [] {
        int saves = 0;
        testing::SetBeforeRenameHook([&saves] {
            if (++saves == 3) ::_exit(42);
        });
        WindowState w;
        w.SetTicked(1, true);
        w.SetTicked(2, true);
        w.SetTicked(3, true);
        return 0;
    });
    const pid_t other = StartTicker(start[0], [] { return Tick({5, 6, 7, 8}); });
    QVERIFY(dying > 0 && other > 0);
    QCOMPARE(::write(start[1], "gg", 2), ssize_t(2));
    ::close(start[1]);
    ::close(start[0]);
    QCOMPARE(ExitOf(dying), 42);
    QCOMPARE(ExitOf(other), 0);

    const std::string text = ReadFile(hive());
    const std::array<qint64, 8> expected{1, 1, 0, 0, FinalState(5), FinalState(6), FinalState(7), FinalState(8)};
    for (int box = 1; box <= 8; ++box) QCOMPARE(Stored(text, box), expected[static_cast<std::size_t>(box - 1)]);

    // The store goes on from there: the lost change can be made again.
    WindowState w;
    LoadMaskSettings(w);
    QVERIFY(w.Ticked(1) && w.Ticked(2) && !w.Ticked(3));
    w.SetTicked(3, true);
    QCOMPARE(Stored(ReadFile(hive()), 3), qint64(1));
    QVERIFY(!tree_->exists("prefix/system.reg.new"));
}

QTEST_GUILESS_MAIN(ConcurrentTicksTest)
#include "concurrent_ticks_test.moc"
