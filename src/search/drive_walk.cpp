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
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/dir_reader.h"
#include "platform/drives.h"
#include "platform/paths.h"
#include "platform/plumbing.h"
#include "platform/wildcard.h"

namespace kelvane {

namespace {

using platform::DWORD;
using platform::EntryKind;
using platform::ERROR_SUCCESS;

// The longest Linux path a folder listing accepts, folder + "/" + pattern (PATH_MAX less the NUL).
constexpr std::size_t kMaxLinuxPath = 4095;
// The pattern the finder lists subfolders with.
constexpr std::string_view kAllNames = "*.*";
// Folder handles held open along the current branch; deeper branches reopen from the nearest one.
constexpr std::size_t kMaxOpenFolders = 96;

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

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
};

// A folder of the walk, with what reading it found: its subfolders and its matches, each in
// listing order.
struct Node {
    Node* parent = nullptr;
    std::vector<Node*> children;
    std::vector<Match> matches;
    std::uint64_t inode = 0;          // d_ino as listed in the parent
    std::uint64_t device = 0;         // the folder's device when it was read
    std::size_t linuxLength = 0;      // length of its Linux path
    std::string name;
    std::string path;                 // Windows form, ending with a backslash
    const std::string* mountWay = nullptr;   // its Linux path, when a mount point lies below it
};

struct Candidate {
    std::string_view name;
    std::uint64_t inode;
    bool folder;
    std::uint32_t patterns;   // bit p: matches pattern p
};

// Mount points seen from the walk: the Linux folders that hold one (with the mounted names) and
// every folder above those, so that folders far from any mount point need no path string.
class MountMap {
public:
    MountMap() {
        for (const std::string& mount : platform::MountPoints()) {
            const std::size_t slash = mount.rfind('/');
            if (slash == std::string::npos || slash + 1 >= mount.size()) continue;
            std::string parent = slash == 0 ? std::string("/") : mount.substr(0, slash);
            names_[parent].emplace_back(mount.substr(slash + 1));
            // Every ancestor of the parent lies on the way to it.
            std::string way = parent;
            while (true) {
                ways_.insert(way);
                if (way == "/") break;
                const std::size_t up = way.rfind('/');
                if (up == std::string::npos) break;
                way = up == 0 ? std::string("/") : way.substr(0, up);
            }
        }
    }
    const std::string* Way(const std::string& linuxPath) const {
        const auto it = ways_.find(linuxPath);
        return it == ways_.end() ? nullptr : &*it;
    }
    const std::vector<std::string>* NamesIn(const std::string& linuxFolder) const {
        const auto it = names_.find(linuxFolder);
        return it == names_.end() ? nullptr : &it->second;
    }

private:
    std::unordered_map<std::string, std::vector<std::string>> names_;
    std::unordered_set<std::string> ways_;
};

// A folder ready to be read, handed from one reader to another.
struct Task {
    Node* node = nullptr;
    platform::FolderHandle handle;
};

class Walk {
public:
    Walk(const std::vector<std::string>& patterns, DWORD mask) : mask_(mask) {
        plans_.reserve(patterns.size());
        for (const std::string& p : patterns) plans_.emplace_back(p);
    }

    std::vector<PatternMatches> Run(const std::string& directory) {
        std::vector<PatternMatches> results(plans_.size());
        if (directory.empty() || plans_.empty()) return results;
        std::string root = directory;
        if (root.back() != '\\') root += '\\';

        // The root is reached as the folder listing reaches any folder: from the drive's root,
        // one name at a time.
        const std::optional<platform::SplitPath> split = platform::SplitWindowsPath(root);
        if (!split || split->hasDotDot) return results;
        device_ = split->device;
        std::string linuxRoot = split->startFolder;
        for (const std::string& name : split->names) {
            if (linuxRoot.empty() || linuxRoot.back() != '/') linuxRoot += '/';
            linuxRoot += name;
        }
        platform::FolderHandle handle;
        DWORD rc = platform::FolderHandle::OpenStart(split->startFolder, split->device, split->names.empty(), handle);
        for (std::size_t i = 0; rc == ERROR_SUCCESS && i < split->names.size(); ++i) {
            platform::FolderHandle next;
            rc = handle.OpenChild(split->names[i], split->device, i + 1 == split->names.size(), next);
            handle = std::move(next);
        }
        if (platform::IdentifyPath(root, rootId_) != ERROR_SUCCESS) rootId_ = {};

        root_.path = root;
        root_.linuxLength = linuxRoot.size();
        root_.mountWay = mounts_.Way(linuxRoot);
        if (rc == ERROR_SUCCESS) {
            queue_.push_back(Task{&root_, std::move(handle)});
            ReadAll();
        }
        Emit(results);
        return results;
    }

private:
    struct Frame {
        Node* node;
        std::size_t next;
        platform::FolderHandle handle;
    };

    // What one reader thread owns: its listing buffer and the nodes it creates (a deque, so that
    // the other reader may hold pointers to them while more are added).
    struct Reader {
        platform::DirReader dir{256 * 1024};
        std::vector<platform::DirEntry> listed;
        std::vector<Candidate> candidates;
        std::deque<Node> nodes;
    };

    // Two readers share the folders. Each goes depth first through the part it holds, so that
    // only its current branch keeps handles open, and gives a folder from the top of its branch
    // to the other whenever that one waits. The reading order does not matter: the rows are put
    // in breadth-first order afterwards (Emit).
    void ReadAll() {
        const unsigned cores = std::thread::hardware_concurrency();
        workers_ = cores >= 2 ? 2 : 1;
        for (std::size_t k = 0; k < workers_; ++k) readers_.emplace_back();
        std::vector<std::exception_ptr> failures(workers_);
        auto work = [this, &failures](std::size_t k) {
            try {
                ReadPart(readers_[k]);
            } catch (...) {
                failures[k] = std::current_exception();
                Abandon();
            }
        };
        std::vector<std::thread> threads;
        for (std::size_t k = 1; k < workers_; ++k) threads.emplace_back(work, k);
        work(0);
        for (auto& t : threads) t.join();
        for (auto& f : failures)
            if (f) std::rethrow_exception(f);
    }

    void ReadPart(Reader& r) {
        std::vector<Frame> stack;
        while (true) {
            if (stack.empty()) {
                Task task;
                if (!TakeTask(task)) return;
                ReadFolder(r, *task.node, task.handle);
                if (!task.node->children.empty()) stack.push_back(Frame{task.node, 0, std::move(task.handle)});
                continue;
            }
            if (waiting_.load(std::memory_order_relaxed) > 0) GiveAway(stack);
            const std::size_t top = stack.size() - 1;
            Node* parent = stack[top].node;
            if (stack[top].next == parent->children.size()) {
                stack.pop_back();
                continue;
            }
            Node* child = parent->children[stack[top].next++];
            if (!stack[top].handle.valid() && !Reopen(stack, top)) continue;
            platform::FolderHandle handle;
            if (stack[top].handle.OpenChild(child->name, device_, true, handle) != ERROR_SUCCESS) continue;
            ReadFolder(r, *child, handle);
            if (child->children.empty()) continue;
            if (stack.size() >= kMaxOpenFolders) stack[stack.size() - kMaxOpenFolders + 1].handle.Close();
            stack.push_back(Frame{child, 0, std::move(handle)});
        }
    }

    // Hands the waiting reader the first folder not yet read on this branch, nearest the root
    // (the largest part, most likely).
    void GiveAway(std::vector<Frame>& stack) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!queue_.empty()) return;
        }
        for (std::size_t j = 0; j < stack.size(); ++j) {
            if (stack[j].next == stack[j].node->children.size()) continue;
            if (!stack[j].handle.valid() && !Reopen(stack, j)) return;
            Node* child = stack[j].node->children[stack[j].next++];
            platform::FolderHandle handle;
            if (stack[j].handle.OpenChild(child->name, device_, true, handle) != ERROR_SUCCESS) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                queue_.push_back(Task{child, std::move(handle)});
            }
            wake_.notify_one();
            return;
        }
    }

    // False when every reader waits and nothing is left: the walk is over.
    bool TakeTask(Task& task) {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_.fetch_add(1, std::memory_order_relaxed);
        wake_.wait(lock, [this] {
            return stop_ || !queue_.empty() || waiting_.load(std::memory_order_relaxed) == workers_;
        });
        if (stop_ || queue_.empty()) {
            wake_.notify_all();
            return false;
        }
        waiting_.fetch_sub(1, std::memory_order_relaxed);
        task = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }

    // After a failure the other reader stops at its next wait.
    void Abandon() {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        stop_ = true;
        wake_.notify_all();
    }

    // Opens stack[at]'s folder again from the nearest frame below that still holds its handle.
    bool Reopen(std::vector<Frame>& stack, std::size_t at) {
        std::size_t from = at;
        while (from > 0 && !stack[from].handle.valid()) --from;
        if (!stack[from].handle.valid()) return false;
        platform::FolderHandle current;
        const platform::FolderHandle* base = &stack[from].handle;
        for (std::size_t i = from + 1; i <= at; ++i) {
            platform::FolderHandle next;
            if (base->OpenChild(stack[i].node->name, device_, false, next) != ERROR_SUCCESS) return false;
            current = std::move(next);
            base = &current;
        }
        stack[at].handle = std::move(current);
        return true;
    }

    void ReadFolder(Reader& r, Node& node, const platform::FolderHandle& handle) {
        node.device = handle.device();
        if (r.dir.Read(handle, r.listed) != ERROR_SUCCESS) return;

        const std::size_t length = node.linuxLength;
        const bool listsFolders = length + 1 + kAllNames.size() <= kMaxLinuxPath;
        std::uint32_t searchable = 0;   // patterns whose listing of this folder is not too long
        for (std::size_t p = 0; p < plans_.size(); ++p)
            if (!plans_[p].pattern.empty() && length + 1 + plans_[p].pattern.size() <= kMaxLinuxPath)
                searchable |= 1u << p;
        const std::vector<std::string>* mounted = node.mountWay ? mounts_.NamesIn(*node.mountWay) : nullptr;

        r.candidates.clear();
        for (const platform::DirEntry& e : r.listed) {
            if (IsDotEntry(e.name) || e.name.find('\\') != std::string_view::npos) continue;
            EntryKind kind = e.kind;
            if (kind == EntryKind::Unknown) {
                platform::EntryStat st;
                if (handle.StatEntry(e.name, st) != ERROR_SUCCESS) continue;
                kind = st.kind;
            }
            if (mounted && std::find(mounted->begin(), mounted->end(), e.name) != mounted->end()) continue;
            const bool folder = kind == EntryKind::Directory && listsFolders && platform::WildcardMatch(kAllNames, e.name);
            std::uint32_t hits = 0;
            if (searchable != 0 && platform::AttributesPass(platform::AttributesOf(kind, e.name, false), mask_)) {
                const NameSketch sketch(e.name);
                for (std::size_t p = 0; p < plans_.size(); ++p)
                    if ((searchable >> p & 1u) && plans_[p].Matches(e.name, sketch)) hits |= 1u << p;
            }
            if (folder || hits) r.candidates.push_back(Candidate{e.name, e.inode, folder, hits});
        }
        if (r.candidates.empty()) return;
        std::sort(r.candidates.begin(), r.candidates.end(), [](const Candidate& a, const Candidate& b) {
            return platform::CompareNamesUpper(a.name, b.name) < 0;
        });

        for (const Candidate& c : r.candidates) {
            // One statx per match only: the birth makes the deletion's identity check exact.
            std::uint64_t birth = 0;
            if (c.patterns != 0) {
                platform::EntryStat st;
                if (handle.StatEntry(c.name, st) == ERROR_SUCCESS && st.inode == c.inode) birth = st.birth;
            }
            for (std::uint32_t p = 0; p < plans_.size(); ++p)
                if (c.patterns >> p & 1u) node.matches.push_back(Match{p, c.inode, std::string(c.name), birth});
            if (!c.folder) continue;
            Node& child = r.nodes.emplace_back();
            child.parent = &node;
            child.inode = c.inode;
            child.name = std::string(c.name);
            child.path = node.path + child.name + '\\';
            // The Linux path of a folder below "/" has no second slash.
            child.linuxLength = (node.linuxLength == 1 ? 0 : node.linuxLength) + 1 + child.name.size();
            if (node.mountWay) {
                const std::string& base = *node.mountWay;
                child.mountWay = mounts_.Way(base == "/" ? base + child.name : base + '/' + child.name);
            }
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
        return platform::EntryIdentity{node.device, platform::InodeChain(folder, m.inode), m.birth};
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
    std::uint64_t device_ = 0;
    platform::EntryIdentity rootId_;
    MountMap mounts_;
    Node root_;
    std::deque<Reader> readers_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    std::atomic<std::size_t> waiting_{0};
    std::size_t workers_ = 1;
    bool stop_ = false;
};

}  // namespace

std::vector<PatternMatches> WalkDrive(const std::string& directory, const std::vector<std::string>& patterns,
                                      std::uint32_t attributeMask) {
    // More patterns than bits in a candidate's mask are served in slices.
    constexpr std::size_t kSlice = 32;
    if (patterns.size() > kSlice) {
        std::vector<PatternMatches> all;
        for (std::size_t at = 0; at < patterns.size(); at += kSlice) {
            const std::vector<std::string> slice(patterns.begin() + static_cast<std::ptrdiff_t>(at),
                                                 patterns.begin() + static_cast<std::ptrdiff_t>(std::min(patterns.size(), at + kSlice)));
            for (auto& r : WalkDrive(directory, slice, attributeMask)) all.push_back(std::move(r));
        }
        return all;
    }
    return Walk(patterns, attributeMask).Run(directory);
}

bool WalkServes(const TFindFile& finder, const std::vector<std::string>& patterns) {
    if (!finder.Recurse || finder.BeforeExecute || finder.AfterExecute || finder.OnNewPath || finder.AbortFlag())
        return false;
    return std::none_of(patterns.begin(), patterns.end(), [](const std::string& p) {
        return p.find_first_of("\\/") != std::string::npos;
    });
}

}  // namespace kelvane
