// A drive holding a chain of 10 000 nested folders, far deeper than any path Linux can name: the
// search ends without a crash, lists exactly the matches whose folders it can still name, and the
// deletion removes those and nothing deeper. The chain is built and removed one folder at a time
// relative to an open descriptor, since its full paths exceed PATH_MAX.
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "commands/window_state.h"
#include "commands/delete_command.h"
#include "search/finder.h"
#include "commands/search_command.h"
#include "support/headless_window.h"
#include "support/temp_tree.h"
#include "support/test_env.h"

using namespace kelvane;

namespace {

constexpr int kLevels = 10000;
// Folders at these depths (0: the drive's root) hold a match; each folder of the chain is "d".
const std::vector<int> kMatchDepths{0, 1, 2, 10, 100, 1000, 1900, 2100, 3000, 5000, 9999, 10000};
constexpr std::size_t kMaxLinuxPath = 4095;   // PATH_MAX less its NUL

std::string MatchName(int depth) { return "f" + std::to_string(depth) + ".tmp"; }

// Builds root/d/d/.../d (kLevels folders) with MatchName(k) in the folder at depth k.
bool BuildChain(const std::string& root) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::set<int> depths(kMatchDepths.begin(), kMatchDepths.end());
    for (int depth = 0; depth <= kLevels; ++depth) {
        if (depths.count(depth)) {
            const int file = ::openat(fd, MatchName(depth).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (file < 0) break;
            ::close(file);
        }
        if (depth == kLevels) {
            ::close(fd);
            return true;
        }
        if (::mkdirat(fd, "d", 0755) != 0) break;
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (fd < 0) return false;
    }
    ::close(fd);
    return false;
}

// Walks down from the folder at root to the first one holding no subfolder, empties it, removes it
// from its parent (reached through ".."), and goes on from the parent, until root is empty of
// folders too. Never more than two descriptors open at once.
void RemoveEverythingBelow(const std::string& root) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<std::string> way;   // names from root down to the folder fd stands for
    while (true) {
        const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (!dir) break;
        std::string sub;
        std::vector<std::string> others;
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                sub = name;
                break;
            }
            others.push_back(name);
        }
        ::closedir(dir);
        if (!sub.empty()) {
            const int next = ::openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) break;
            ::close(fd);
            fd = next;
            way.push_back(sub);
            continue;
        }
        for (const std::string& name : others) ::unlinkat(fd, name.c_str(), 0);
        if (way.empty()) break;
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        if (parent < 0) return;
        fd = parent;
        ::unlinkat(fd, way.back().c_str(), AT_REMOVEDIR);
        way.pop_back();
    }
    ::close(fd);
}

// Puts back every match that a deletion took, walking down one folder at a time.
void RestoreMatches(const std::string& root) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::set<int> depths(kMatchDepths.begin(), kMatchDepths.end());
    for (int depth = 0; fd >= 0 && depth <= kLevels; ++depth) {
        if (depths.count(depth)) {
            const int file = ::openat(fd, MatchName(depth).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (file >= 0) ::close(file);
        }
        const int next = depth < kLevels ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        ::close(fd);
        fd = next;
    }
    if (fd >= 0) ::close(fd);
}

// Which of the matches still exist, looked up one folder at a time.
std::vector<int> MatchesLeft(const std::string& root) {
    std::vector<int> left;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::set<int> depths(kMatchDepths.begin(), kMatchDepths.end());
    for (int depth = 0; fd >= 0 && depth <= kLevels; ++depth) {
        struct stat st {};
        if (depths.count(depth) && ::fstatat(fd, MatchName(depth).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            left.push_back(depth);
        const int next = depth < kLevels ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        ::close(fd);
        fd = next;
    }
    if (fd >= 0) ::close(fd);
    return left;
}

// The rows a search can give: a folder's matches are listed while its Linux path, a separator and
// the pattern fit the limit; the folders above it are then listed too.
std::vector<std::string> ExpectedRows(const std::string& root, std::vector<int>& listedDepths) {
    std::vector<std::string> rows;
    for (int depth : kMatchDepths) {
        const std::size_t folderLength = root.size() + 2 * static_cast<std::size_t>(depth);
        if (folderLength + 1 + std::strlen("*.tmp") > kMaxLinuxPath) continue;
        std::string row = "C:\\";
        for (int i = 0; i < depth; ++i) row += "d\\";
        rows.push_back(row + MatchName(depth));
        listedDepths.push_back(depth);
    }
    return rows;
}

std::vector<std::string> Listed(const ResultList& list) {
    std::vector<std::string> out;
    for (int r = 0; r < list.RowCount(); ++r)
        if (!list.RowText(r).empty()) out.push_back(list.RowText(r));
    return out;
}

}  // namespace

class DeepTreeTest : public QObject {
    Q_OBJECT
private slots:
    // The chain is built once: removing 10 000 folders is slow on some disks.
    void initTestCase();
    void cleanupTestCase();
    void searchAndDeletion_data();
    void searchAndDeletion();

private:
    std::unique_ptr<test::TempTree> tree_;
};

void DeepTreeTest::initTestCase() {
    tree_ = std::make_unique<test::TempTree>();
    QVERIFY(BuildChain(tree_->root()));
}

void DeepTreeTest::cleanupTestCase() {
    // QTemporaryDir cannot remove the chain itself.
    if (tree_) RemoveEverythingBelow(tree_->root());
    tree_.reset();
}

void DeepTreeTest::searchAndDeletion_data() {
    QTest::addColumn<bool>("throughFinder");
    QTest::newRow("one-pass walk") << false;
    QTest::newRow("finder, one run per mask") << true;
}

void DeepTreeTest::searchAndDeletion() {
    QFETCH(bool, throughFinder);
    const test::TempTree& tree = *tree_;
    RestoreMatches(tree.root());
    test::useDrives("C=" + tree.root());

    std::vector<int> listedDepths;
    const std::vector<std::string> expected = ExpectedRows(tree.root(), listedDepths);
    // The fixture must bite: some matches lie beyond the limit, one close below it.
    QVERIFY(listedDepths.size() < kMatchDepths.size());
    QVERIFY(listedDepths.back() == 1900);

    WindowState w;
    test::SetUpHeadless(w);
    // The finder resolves every folder from the root again, so it walks for *.tmp alone.
    for (int box = 1; box <= 8; ++box) w.SetTicked(box, !throughFinder || box == 3);
    if (throughFinder) w.FindFile1.OnNewPath = [](TFindFile&, std::string, bool&) {};
    SearchTempFiles(w);
    QCOMPARE(Listed(w.results), expected);
    QCOMPARE(w.Label1, std::to_string(expected.size()));
    for (int r = 0; r < static_cast<int>(expected.size()); ++r)
        QCOMPARE(w.results.RowIdentity(r).inodes.size(), std::size_t(listedDepths[static_cast<std::size_t>(r)] + 1));

    DeleteListedFiles(w);
    const std::string n = std::to_string(expected.size());
    QCOMPARE(w.results.RowText(2), "Файлов найдено - " + n);
    QCOMPARE(w.results.RowText(3), "Файлов удалено - " + n);
    QCOMPARE(w.results.RowText(4), std::string("Файлов не удалялось - 0"));
    std::vector<int> beyond;
    for (int depth : kMatchDepths)
        if (std::find(listedDepths.begin(), listedDepths.end(), depth) == listedDepths.end()) beyond.push_back(depth);
    QCOMPARE(MatchesLeft(tree.root()), beyond);
}

QTEST_GUILESS_MAIN(DeepTreeTest)
#include "deep_tree_test.moc"
