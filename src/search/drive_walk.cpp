// The one-pass walk, in these parts:
//
// - Walk: one search below a folder for up to 32 patterns. Run reaches the start folder, reads the
//   tree (ReadAll) and then puts the rows in order (Emit).
// - Node: a folder of the walk, with what reading it found (its subfolders and its matches, in
//   listing order). A node is made by the reader that listed it in its parent (name, inode, path)
//   and filled by the one reader that reads it; nodes live in their maker's deque, so pointers to
//   them stay valid while more are made.
// - Readers: the calling thread and the threads it starts, each with its own listing buffer.
//   kWarmReaders start; when a reader sees that its reads came from the disk (LookForDisk), more
//   join, up to kColdReaders (kSpinningDiskReaders on a spinning disk). Each goes depth first
//   through the part of the tree it holds, keeping handles open only along its current branch
//   (Frame; far-up handles are closed and reopened from the nearest open one).
// - Hand-over: a reader that sees others waiting, or the queue below its reserve, gives away the
//   unread folders nearest the root of its branch (GiveAway) as Tasks: a node and a duplicate of
//   its parent's handle, so that the taker, not the giver, waits for the disk to open it. The
//   queue, the count of readers started and `closed_` are guarded by mutex_; a reader waits on
//   wake_ (TakeTask). The counters read without the lock (waiting_, queued_, reserve_) are hints,
//   checked again under it. The mutex also orders a node's making before its reading by another
//   reader.
// - End: when every reader waits and the queue is empty, the walk is over; on a stop (the
//   control's flag, or a reader's failure) no further folder is read and a folder being read
//   adds nothing. The calling thread then closes the walk to new readers, joins the others (the
//   join orders all their nodes before Emit) and rethrows the first failure.
// - Order: the reading order is whatever the readers made of it; Emit walks the nodes breadth
//   first (each folder's subfolders in listing order, which is the finder's sorted order) and
//   lists per pattern the matches of each folder, which is the order one finder run per pattern
//   gives. The identities of a folder's entries share that folder's inode chain.
// - Control: the rows found so far and the entries left out as their paths are too long (atomic
//   counters), and the afterFolder hook run on the reading threads; how the walk's caller shares
//   them is said in commands/run_command.h.
#include "search/drive_walk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/disks.h"
#include "platform/folder_listing.h"
#include "platform/paths.h"
#include "platform/plumbing.h"
#include "platform/wildcard.h"

namespace kelvane {

namespace {

using platform::DWORD;
using platform::EntryKind;
using platform::ERROR_SUCCESS;
using platform::ListedEntry;
using platform::ListedFolder;

// The pattern the finder lists subfolders with.
constexpr std::string_view kAllNames = "*.*";
// A listed entry's tag: bit p for pattern p, and this bit for a subfolder to walk.
constexpr std::uint64_t kSubfolder = std::uint64_t{1} << 32;
// Folder handles held open along the readers' current branches together; deeper branches reopen
// from the nearest open one.
constexpr std::size_t kOpenFolders = 256;
// Readers when none are asked for. A warm walk is held by the processor: a few more readers than
// cores keep them busy, and every further one costs hand-overs. A cold walk spends its time
// waiting for the disk, and most disks serve many reads at once, so once the readers see disk
// reads, more join; a spinning disk serves few well. Thirty-two is what a bare walk of the
// benchmark tree needs to be fastest on a virtual disk (see bench/README.md); with sixteen, the
// search took a fifth longer.
constexpr unsigned kWarmReaders = 4;
constexpr unsigned kColdReaders = 32;
constexpr unsigned kSpinningDiskReaders = 4;
// Readers look whether they wait for the disk after each of their first folders, then after this
// many folders each, until more joined (a look is one getrusage call).
constexpr unsigned kColdFirstLooks = 8;
constexpr unsigned kColdCheckEvery = 8;

char AsciiUpper(unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c); }

// What an ASCII-only look at a name can rule out before WildcardMatch decides. Every literal
// character of a pattern is matched by one character of the name with the same upper case, and
// only non-ASCII characters can fold onto ASCII letters; so in a name without non-ASCII bytes each
// ASCII literal of the pattern must occur, and a pattern ending in an ASCII literal needs a name
// ending in it (an ASCII byte is always a whole character).
struct NameSketch {
    std::array<std::uint64_t, 2> present{};   // upper-cased ASCII bytes of the name
    bool nonAscii = false;
    unsigned char last = 0;                   // the name's last byte, upper-cased when ASCII

    explicit NameSketch(std::string_view name) {
        for (char ch : name) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x80) {
                nonAscii = true;
                continue;
            }
            const auto u = static_cast<unsigned char>(AsciiUpper(c));
            present[u >> 6] |= std::uint64_t{1} << (u & 63);
        }
        if (!name.empty()) {
            const auto c = static_cast<unsigned char>(name.back());
            last = c < 0x80 ? static_cast<unsigned char>(AsciiUpper(c)) : c;
        }
    }
};

struct PatternPlan {
    std::string pattern;
    std::array<std::uint64_t, 2> required{};
    int lastLiteral = -1;   // upper-cased ASCII literal the pattern ends with, or -1

    explicit PatternPlan(std::string p) : pattern(std::move(p)) {
        for (char ch : pattern) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x80 || ch == '*' || ch == '?' || ch == '.') continue;
            const auto u = static_cast<unsigned char>(AsciiUpper(c));
            required[u >> 6] |= std::uint64_t{1} << (u & 63);
        }
        if (!pattern.empty()) {
            const auto c = static_cast<unsigned char>(pattern.back());
            if (c < 0x80 && c != '*' && c != '?' && c != '.') lastLiteral = static_cast<unsigned char>(AsciiUpper(c));
        }
    }

    bool Matches(std::string_view name, const NameSketch& sketch) const {
        if (lastLiteral >= 0 && sketch.last < 0x80 && sketch.last != lastLiteral) return false;
        if (!sketch.nonAscii && ((sketch.present[0] & required[0]) != required[0] ||
                                 (sketch.present[1] & required[1]) != required[1]))
            return false;
        return platform::WildcardMatch(pattern, name);
    }
};

struct Match {
    std::uint32_t pattern;
    std::uint64_t inode;
    std::string name;
    std::uint64_t birth;   // beside the inode number, which a later file may be given again
    // The stamps the deletion checks (stamped: they were read).
    std::uint64_t size = 0;
    std::uint64_t allocated = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    std::int64_t atimeNs = 0;
    std::uint32_t owner = 0;
    bool stamped = false;
    bool folder = false;
};

// A folder of the walk, with what reading it found: its subfolders and its matches, each in
// listing order.
struct Node {
    Node* parent = nullptr;
    std::vector<Node*> children;
    std::vector<Match> matches;
    std::uint64_t inode = 0;          // d_ino as listed in the parent
    std::uint64_t device = 0;         // the folder's device when it was read
    std::string name;
    std::string path;                 // Windows form, ending with a backslash
};

// A folder to read, handed from one reader to another: open, or (the taker opens it, so that the
// giver does not wait for the disk on its behalf) its parent.
struct Task {
    Node* node = nullptr;
    ListedFolder folder;
    bool opened = true;
};

class Walk {
public:
    Walk(const std::vector<std::string>& patterns, DWORD mask, WalkControl* control, const WalkOptions& options)
        : mask_(mask), control_(control), options_(options) {
        plans_.reserve(patterns.size());
        for (const std::string& p : patterns) plans_.emplace_back(p);
    }

    std::vector<PatternMatches> Run(const std::string& directory) {
        std::vector<PatternMatches> results(plans_.size());
        if (directory.empty() || plans_.empty() || Stopping()) return results;
        std::string root = directory;
        if (root.back() != '\\') root += '\\';

        // The root is reached as the folder listing reaches any folder: from the drive's root,
        // one name at a time.
        const std::optional<platform::SplitPath> split = platform::SplitWindowsPath(root);
        if (!split || split->hasDotDot) return results;
        tree_.emplace(*split);
        ListedFolder folder;
        const DWORD rc = tree_->OpenStart(true, folder);
        if (platform::IdentifyPath(root, rootId_) != ERROR_SUCCESS) rootId_ = {};

        root_.path = root;
        if (rc == ERROR_SUCCESS) {
            workers_ = options_.readers;
            coldWorkers_ = options_.coldReaders;
            if (workers_ == 0) {
                const bool spinning = platform::OnSpinningDisk(folder.handle.device());
                workers_ = spinning ? kSpinningDiskReaders : kWarmReaders;
                if (coldWorkers_ == 0) coldWorkers_ = spinning ? kSpinningDiskReaders : kColdReaders;
            }
            coldWorkers_ = std::max(coldWorkers_, workers_);
            queue_.push_back(Task{&root_, std::move(folder)});
            ReadAll();
        } else {
            Unreadable(root_, rc);
        }
        Emit(results);
        return results;
    }

private:
    struct Frame {
        Node* node;
        std::size_t next;
        ListedFolder folder;
    };

    // What one reader thread owns: its listing buffer and the nodes it creates (a deque, so that
    // the other readers may hold pointers to them while more are added).
    static constexpr std::uint64_t kNotLooked = ~std::uint64_t{0};
    struct Reader {
        platform::FolderListing listing{256 * 1024};
        std::deque<Node> nodes;
        unsigned sinceLook = 0;
        unsigned looks = 0;
        std::uint64_t blocksRead = kNotLooked;   // as the reader starts (Work)
    };

    // The readers share the folders (see the top of this file).
    void ReadAll() {
        openPerReader_ = std::max<std::size_t>(8, kOpenFolders / coldWorkers_);
        for (std::size_t k = 0; k < coldWorkers_; ++k) readers_.emplace_back();
        failures_.resize(coldWorkers_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const std::size_t first = workers_;
            workers_ = 1;
            StartReaders(first);
        }
        Work(0);
        std::vector<std::thread> threads;
        {
            // No reader joins once the first one is done: the walk is over or stopped.
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        for (auto& f : failures_)
            if (f) std::rethrow_exception(f);
    }

    void Work(std::size_t k) {
        readers_[k].blocksRead = platform::DiskBlocksReadByThisThread();
        try {
            ReadPart(readers_[k]);
        } catch (...) {
            failures_[k] = std::current_exception();
            Abandon();
        }
    }

    // Under the lock: starts readers until there are `total`.
    void StartReaders(std::size_t total) {
        for (std::size_t k = workers_; k < total; ++k) {
            try {
                threads_.emplace_back([this, k] { Work(k); });
            } catch (const std::system_error&) {   // no more threads to be had: fewer readers
                break;
            }
            ++workers_;
        }
        reserve_.store(workers_ / 4, std::memory_order_relaxed);
    }

    // Every few folders, while more readers may join: when this reader has read from the disk
    // since it last looked, the walk waits for the disk, and the others join.
    void LookForDisk(Reader& r) {
        if (grown_.load(std::memory_order_relaxed)) return;
        if (r.looks >= kColdFirstLooks && ++r.sinceLook < kColdCheckEvery) return;
        r.sinceLook = 0;
        ++r.looks;
        const std::uint64_t blocks = platform::DiskBlocksReadByThisThread();
        const bool cold = options_.assumeCold || (r.blocksRead != kNotLooked && blocks > r.blocksRead);
        r.blocksRead = blocks;
        if (!cold) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (grown_.load(std::memory_order_relaxed) || closed_ || stop_.load(std::memory_order_relaxed)) return;
        grown_.store(true, std::memory_order_relaxed);
        StartReaders(coldWorkers_);
    }

    void ReadPart(Reader& r) {
        std::vector<Frame> stack;
        while (true) {
            if (stack.empty()) {
                Task task;
                if (!TakeTask(task)) return;
                ListedFolder folder;
                if (task.opened) {
                    folder = std::move(task.folder);
                } else if (const DWORD rc = tree_->OpenChild(task.folder, task.node->name, task.node->inode, true, folder);
                           rc != ERROR_SUCCESS) {
                    Unreadable(*task.node, rc);
                    continue;
                }
                task.folder = {};
                ReadFolder(r, *task.node, folder);
                LookForDisk(r);
                if (!task.node->children.empty()) stack.push_back(Frame{task.node, 0, std::move(folder)});
                continue;
            }
            if (Stopping()) {
                Abandon();
                return;
            }
            if (waiting_.load(std::memory_order_relaxed) > 0 ||
                queued_.load(std::memory_order_relaxed) < reserve_.load(std::memory_order_relaxed))
                GiveAway(stack);
            const std::size_t top = stack.size() - 1;
            Node* parent = stack[top].node;
            if (stack[top].next == parent->children.size()) {
                stack.pop_back();
                continue;
            }
            Node* child = parent->children[stack[top].next++];
            if (!stack[top].folder.handle.valid() && !Reopen(stack, top)) continue;
            ListedFolder folder;
            if (const DWORD rc = tree_->OpenChild(stack[top].folder, child->name, child->inode, true, folder);
                rc != ERROR_SUCCESS) {
                Unreadable(*child, rc);
                continue;
            }
            ReadFolder(r, *child, folder);
            LookForDisk(r);
            if (child->children.empty()) continue;
            if (stack.size() >= openPerReader_) stack[stack.size() - openPerReader_ + 1].folder.handle.Close();
            stack.push_back(Frame{child, 0, std::move(folder)});
        }
    }

    // Hands each waiting reader a folder not yet read on this branch, those nearest the root first
    // (the largest parts, most likely), and keeps a few more in the queue, so that a reader that
    // runs out finds one at once instead of waiting for another to finish a folder.
    void GiveAway(std::vector<Frame>& stack) {
        std::size_t wanted = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const std::size_t target =
                waiting_.load(std::memory_order_relaxed) + reserve_.load(std::memory_order_relaxed);
            if (queue_.size() >= target) return;
            wanted = target - queue_.size();
        }
        std::vector<Task> given;
        for (std::size_t j = 0; j < stack.size() && given.size() < wanted; ++j) {
            while (given.size() < wanted && stack[j].next < stack[j].node->children.size()) {
                if (!stack[j].folder.handle.valid() && !Reopen(stack, j)) break;
                Task task{stack[j].node->children[stack[j].next], {}, false};
                if (stack[j].folder.handle.Duplicate(task.folder.handle) != ERROR_SUCCESS) break;
                task.folder.place = stack[j].folder.place;
                ++stack[j].next;
                given.push_back(std::move(task));
            }
        }
        if (given.empty()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (Task& task : given) queue_.push_back(std::move(task));
            queued_.store(queue_.size(), std::memory_order_relaxed);
        }
        if (given.size() == 1)
            wake_.notify_one();
        else
            wake_.notify_all();
    }

    // False when every reader waits and nothing is left (the walk is over), or on a stop.
    bool TakeTask(Task& task) {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_.fetch_add(1, std::memory_order_relaxed);
        wake_.wait(lock, [this] {
            return stop_.load(std::memory_order_relaxed) || !queue_.empty() ||
                   waiting_.load(std::memory_order_relaxed) == workers_;
        });
        if (queue_.empty() || Stopping()) {
            stop_.store(true, std::memory_order_relaxed);
            queue_.clear();
            queued_.store(0, std::memory_order_relaxed);
            wake_.notify_all();
            return false;
        }
        waiting_.fetch_sub(1, std::memory_order_relaxed);
        task = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_relaxed);
        return true;
    }

    // After a failure or a stop the other readers stop before their next folder or at their next
    // wait.
    void Abandon() {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        queued_.store(0, std::memory_order_relaxed);
        stop_.store(true, std::memory_order_relaxed);
        wake_.notify_all();
    }

    bool Stopping() const {
        return stop_.load(std::memory_order_relaxed) || (control_ && control_->stop.load(std::memory_order_relaxed));
    }

    // Opens stack[at]'s folder again from the nearest frame below that still holds its handle.
    bool Reopen(std::vector<Frame>& stack, std::size_t at) const {
        std::size_t from = at;
        while (from > 0 && !stack[from].folder.handle.valid()) --from;
        if (!stack[from].folder.handle.valid()) return false;
        ListedFolder current;
        const ListedFolder* base = &stack[from].folder;
        for (std::size_t i = from + 1; i <= at; ++i) {
            ListedFolder next;
            if (tree_->OpenChild(*base, stack[i].node->name, stack[i].node->inode, false, next) != ERROR_SUCCESS) return false;
            current = std::move(next);
            base = &current;
        }
        stack[at].folder = std::move(current);
        return true;
    }

    // A folder that could not be opened or listed, told to whoever asked to hear of it.
    void Unreadable(const Node& node, DWORD error) const {
        if (control_ && control_->unreadable && !Stopping()) control_->unreadable(node.path, error);
    }

    // Reads one folder into its node; then counts its rows and lets the control look. A stop
    // while its matches are looked at leaves it unread.
    void ReadFolder(Reader& r, Node& node, const ListedFolder& folder) {
        if (Stopping()) return;
        Read(r, node, folder);
        if (!control_) return;
        control_->foldersRead.fetch_add(1, std::memory_order_relaxed);
        if (!node.matches.empty()) control_->found.fetch_add(node.matches.size(), std::memory_order_relaxed);
        if (control_->afterFolder) control_->afterFolder();
        if (control_->folderRead) control_->folderRead(node.path);
    }

    void Read(Reader& r, Node& node, const ListedFolder& folder) {
        node.device = folder.handle.device();
        const bool listsFolders = platform::ListingFits(folder.place, kAllNames);
        std::uint32_t searchable = 0;   // patterns whose listing of this folder is not too long
        std::uint32_t tooLong = 0;      // the others
        for (std::size_t p = 0; p < plans_.size(); ++p) {
            if (plans_[p].pattern.empty()) continue;
            (platform::ListingFits(folder.place, plans_[p].pattern) ? searchable : tooLong) |= 1u << p;
        }
        // A folder too deep for a listing is still read when someone counts what it leaves out.
        const bool counts = control_ && (!listsFolders || tooLong != 0);
        if (!listsFolders && searchable == 0 && !counts) return;

        std::uint64_t leftOut = 0;
        const auto select = [&](const ListedEntry& e) -> std::uint64_t {
            std::uint64_t tag = 0;
            if (e.kind == EntryKind::Directory && platform::WildcardMatch(kAllNames, e.name)) {
                if (listsFolders)
                    tag = kSubfolder;
                else if (counts)
                    ++leftOut;
            }
            if ((searchable | (counts ? tooLong : 0)) != 0 && platform::AttributesPass(e.attributes, mask_)) {
                const NameSketch sketch(e.name);
                for (std::size_t p = 0; p < plans_.size(); ++p) {
                    if ((searchable >> p & 1u) && plans_[p].Matches(e.name, sketch)) tag |= std::uint64_t{1} << p;
                    if (counts && (tooLong >> p & 1u) && plans_[p].Matches(e.name, sketch)) ++leftOut;
                }
            }
            return tag;
        };
        const DWORD read = r.listing.Read(folder.handle, tree_->MountedIn(folder.place), false, select);
        if (counts && leftOut != 0) control_->leftOut.fetch_add(leftOut, std::memory_order_relaxed);
        if (read != ERROR_SUCCESS) {
            Unreadable(node, read);
            return;
        }

        std::size_t looked = 0;
        for (const ListedEntry& c : r.listing.Entries()) {
            const auto patterns = static_cast<std::uint32_t>(c.tag);
            if (patterns != 0 && ++looked % 64 == 0 && Stopping()) {
                node.matches.clear();
                node.children.clear();
                return;
            }
            // One statx per match only: the birth and the stamps make the deletion's identity
            // check exact.
            platform::EntryStat st;
            const bool stamped = patterns != 0 && platform::StatListed(folder.handle, c, st);
            for (std::uint32_t p = 0; p < plans_.size(); ++p)
                if (patterns >> p & 1u)
                    node.matches.push_back(Match{p, c.inode, std::string(c.name), stamped ? st.birth : 0,
                                                 st.size, st.allocated, st.mtimeNs, st.ctimeNs, st.atimeNs,
                                                 st.owner, stamped, c.kind == EntryKind::Directory});
            if ((c.tag & kSubfolder) == 0) continue;
            std::string path = node.path + std::string(c.name) + '\\';
            if (control_ && control_->enterFolder && !control_->enterFolder(path)) continue;
            Node& child = r.nodes.emplace_back();
            child.parent = &node;
            child.inode = c.inode;
            child.name = std::string(c.name);
            child.path = std::move(path);
            node.children.push_back(&child);
        }
    }

    // A folder's whole inode chain below the drive root, which every entry listed in it shares.
    platform::InodeChain::Folders FolderChain(const Node& node) const {
        if (&node == &root_) return rootId_.inodes.AsFolder();
        std::size_t depth = 0;
        for (const Node* n = &node; n != &root_; n = n->parent) ++depth;
        auto chain = std::make_shared<std::vector<std::uint64_t>>(rootId_.inodes.begin(), rootId_.inodes.end());
        chain->resize(chain->size() + depth);
        std::size_t at = chain->size();
        for (const Node* n = &node; n != &root_; n = n->parent) (*chain)[--at] = n->inode;
        return chain;
    }

    static platform::EntryIdentity IdentityOf(const Node& node, const platform::InodeChain::Folders& folder,
                                              const Match& m) {
        platform::EntryIdentity id{node.device, platform::InodeChain(folder, m.inode), m.birth};
        if (m.stamped) id.Stamp(m.size, m.allocated, m.mtimeNs, m.ctimeNs, m.atimeNs, m.owner);
        id.folder = m.folder;
        return id;
    }

    // The finder's order: folders breadth-first (each folder's subfolders in listing order), and
    // per pattern the matches of each folder in that order. A folder's matches are dropped once
    // its last pattern has them, so the rows grow as the walk's records shrink.
    void Emit(std::vector<PatternMatches>& results) {
        std::vector<Node*> order{&root_};
        std::vector<std::size_t> counts(plans_.size(), 0);
        for (std::size_t i = 0; i < order.size(); ++i) {
            for (Node* c : order[i]->children) order.push_back(c);
            for (const Match& m : order[i]->matches) ++counts[m.pattern];
        }
        std::size_t lastPattern = 0;
        for (std::size_t p = 0; p < plans_.size(); ++p) {
            results[p].files.reserve(counts[p]);
            results[p].identities.reserve(counts[p]);
            if (counts[p] != 0) lastPattern = p;
        }
        std::vector<platform::InodeChain::Folders> chains(order.size());
        // Matches whose records are dropped before their memory is handed back to the system.
        constexpr std::size_t kReleaseEvery = 100000;
        std::size_t released = 0;
        for (std::uint32_t p = 0; p < plans_.size(); ++p) {
            if (counts[p] == 0) continue;
            for (std::size_t i = 0; i < order.size(); ++i) {
                Node& n = *order[i];
                if (n.matches.empty()) continue;
                for (const Match& m : n.matches) {
                    if (m.pattern != p) continue;
                    if (!chains[i]) chains[i] = FolderChain(n);
                    results[p].files.push_back(n.path + m.name);
                    results[p].identities.push_back(IdentityOf(n, chains[i], m));
                }
                if (p == lastPattern) {
                    released += n.matches.size();
                    std::vector<Match>().swap(n.matches);
                    chains[i].reset();
                    // The records were made by the reader threads, in their own heaps, where the
                    // rows made here cannot reuse them: hand them back now and then.
                    if (released >= kReleaseEvery) {
                        platform::ReleaseFreeMemory();
                        released = 0;
                    }
                }
            }
        }
    }

    std::vector<PatternPlan> plans_;
    DWORD mask_;
    WalkControl* control_;
    WalkOptions options_;
    std::optional<platform::FolderTree> tree_;
    platform::EntryIdentity rootId_;
    Node root_;
    std::deque<Reader> readers_;
    std::size_t openPerReader_ = 16;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    std::atomic<std::size_t> waiting_{0};
    std::atomic<std::size_t> queued_{0};   // queue_.size(), to be read without the lock
    std::atomic<std::size_t> reserve_{0};  // tasks kept queued beyond the waiting readers
    std::size_t workers_ = 1;              // readers started (they only ever grow, under the lock)
    std::size_t coldWorkers_ = 1;          // readers once the walk waits for the disk
    std::atomic<bool> grown_{false};       // they have been started
    bool closed_ = false;                  // no more readers start
    std::vector<std::thread> threads_;
    std::deque<std::exception_ptr> failures_;
    std::atomic<bool> stop_{false};
};

}  // namespace

std::vector<PatternMatches> WalkDrive(const std::string& directory, const std::vector<std::string>& patterns,
                                      std::uint32_t attributeMask, WalkControl* control,
                                      const WalkOptions& options) {
    // More patterns than bits in a candidate's mask are served in slices.
    constexpr std::size_t kSlice = 32;
    if (patterns.size() > kSlice) {
        std::vector<PatternMatches> all;
        for (std::size_t at = 0; at < patterns.size(); at += kSlice) {
            const std::vector<std::string> slice(patterns.begin() + static_cast<std::ptrdiff_t>(at),
                                                 patterns.begin() + static_cast<std::ptrdiff_t>(std::min(patterns.size(), at + kSlice)));
            for (auto& r : WalkDrive(directory, slice, attributeMask, control, options)) all.push_back(std::move(r));
        }
        return all;
    }
    return Walk(patterns, attributeMask, control, options).Run(directory);
}

bool WalkServes(const TFindFile& finder, const std::vector<std::string>& patterns) {
    if (!finder.Recurse || finder.BeforeExecute || finder.AfterExecute || finder.OnNewPath || finder.AbortFlag())
        return false;
    return std::none_of(patterns.begin(), patterns.end(), [](const std::string& p) {
        return p.find_first_of("\\/") != std::string::npos;
    });
}

}  // namespace kelvane
