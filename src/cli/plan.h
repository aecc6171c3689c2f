#pragma once
// The plan: the JSON document `kelvane list --json` prints and `kelvane clean --plan` takes. One
// row per line, each with its Linux path, mask, size, allocated bytes, modification time, why it
// is kept (null: to delete) and the identity the deletion checks (64-bit numbers as decimal
// strings, so that no JSON tool rounds them). A plan is read whole and checked before anything is
// deleted: one fault refuses all of it.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/rows.h"

namespace kelvane::cli {

// The JSON text of one row, for the plan and the clean report ("outcome" added when not null).
std::string RowJson(const Rows& rows, std::size_t row, const char* outcome = nullptr);

// Writes the plan of these rows, found in these places (Linux paths) with these masks; complete:
// the search ran to its end and left nothing out; leftOut: the entries it left out, their paths
// being too long; foldersRead: how many folders the search read.
void WritePlan(std::FILE* out, const Rows& rows, const std::vector<std::string>& places,
               const std::array<bool, 8>& masks, bool complete, std::uint64_t leftOut = 0,
               std::uint64_t foldersRead = 0);

// The most a plan may hold: a million rows, at some 500 bytes each, fit twice.
inline constexpr std::uint64_t kMaxPlanBytes = std::uint64_t{1} << 30;

// Reads the plan in `file` ("-": standard input). On success `rows` holds its rows, with their
// identities, those the plan keeps kept for its reason; on refusal, false and a one-line reason:
// one that cannot be had as a whole, a row on no drive now (or, in a plan of the first version,
// off its drive, or that drive no longer at its root). A plan larger
// than kMaxPlanBytes is refused; once stop is set (a tenth of a second at most, however long the
// pipe it comes through stays open), the read gives up and returns false.
bool ReadPlan(const std::string& file, Rows& rows, std::string& error, const std::atomic<bool>* stop = nullptr);

}  // namespace kelvane::cli
