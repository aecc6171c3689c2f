#pragma once
// TFindFile: collects the full paths of the entries under a folder whose names match one wildcard
// pattern and whose attributes pass the attribute filter; one folder, or the whole tree below it,
// breadth-first. It reaches the file system only through platform::FileEnumeration.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace kelvane {

enum TAttrOption : std::uint8_t { ffReadOnly, ffHidden, ffSystem, ffVolumeID, ffDirectory, ffArchive };

// A set of TAttrOption held in one byte, bit n for ordinal n.
class TAttrOptions {
public:
    constexpr TAttrOptions() = default;
    constexpr TAttrOptions(std::initializer_list<TAttrOption> members) {
        for (auto m : members) bits_ |= static_cast<std::uint8_t>(1u << m);
    }
    static constexpr TAttrOptions FromBits(std::uint8_t bits) { TAttrOptions o; o.bits_ = bits & 63u; return o; }
    constexpr bool has(TAttrOption m) const { return bits_ & (1u << m); }
    constexpr std::uint8_t bits() const { return bits_; }
    constexpr bool operator==(const TAttrOptions&) const = default;
private:
    std::uint8_t bits_ = 0;
};

class TFindFile;
using TNotifyEvent = std::function<void(TFindFile& Sender)>;
using TNewPathEvent = std::function<void(TFindFile& Sender, std::string NewPath, bool& Abort)>;

// The attribute mask shared by every finder: each run writes it from its Attributes at its start;
// every folder search reads it.
extern std::int32_t AttrMask;

class TFindFile {
public:
    TFindFile();
    virtual ~TFindFile();

    // Published properties, values after construction as commented.
    bool Recurse = false;
    std::string Directory;                 // "" ; trailing backslash optional
    std::string Filter = "*.*";
    TAttrOptions Attributes{ffReadOnly, ffHidden, ffSystem, ffArchive};   // 39
    TNotifyEvent BeforeExecute;
    TNotifyEvent AfterExecute;
    TNewPathEvent OnNewPath;

    // The result of the last run: full paths in the order found, duplicates kept.
    const std::vector<std::string>& Files() const { return files_; }
    // Replaces the contents of the finder's own list with a copy of the given strings.
    void SetFiles(const std::vector<std::string>& files);
    // Beside each path of Files: who the entry and its folders were when listed (same index).
    const std::vector<platform::EntryIdentity>& FileIdentities() const { return identities_; }
    // Installs a result found by other means (the one-pass drive walk) as if a run had left it.
    void SetResult(std::vector<std::string> files, std::vector<platform::EntryIdentity> identities) {
        files_ = std::move(files);
        identities_ = std::move(identities);
    }
    // Hands the result over (paths, identities) and leaves the finder's lists empty.
    std::pair<std::vector<std::string>, std::vector<platform::EntryIdentity>> TakeResult() {
        return {std::exchange(files_, {}), std::exchange(identities_, {})};
    }

    // One run with the current properties; the result is left in Files.
    // An exception from an event handler leaves at once, with the paths added so far.
    virtual void Execute();

    bool AbortFlag() const { return abort_; }   // lives across runs; Execute never resets it

protected:
    void SearchFolder(const std::string& folder, const platform::EntryIdentity& folderId);
    void SearchTree(const std::string& root);

private:
    struct QueuedFolder { std::string path; platform::EntryIdentity id; };
    void ListSubfolders(std::vector<QueuedFolder>& queue, const QueuedFolder& folder);

    std::vector<std::string> files_;
    std::vector<platform::EntryIdentity> identities_;
    bool abort_ = false;
};

}  // namespace kelvane
