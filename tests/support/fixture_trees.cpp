/*
 * Sets up the shared trees, and counts which matches a deletion has left.
 */
#include "support/fixture_trees.h"

#include "support/test_env.h"

namespace kelvane::test {

PrefixTree::PrefixTree() {
    mkdir("prefix");
    usePrefix(path("prefix"));
}

namespace {

// Maker and counter both take paths from here, so they agree: 3 gives c/a3/x3.tmp.
std::string MatchOf(int i) { return "c/a" + std::to_string(i) + "/x" + std::to_string(i) + ".tmp"; }

}  // namespace

void MakeOneMatchPerFolder(TempTree& tree, int n) {
    for (int i = 0; i < n; ++i) tree.touch(MatchOf(i), "x");
}

int MatchesLeft(const TempTree& tree, int n) {
    int left = 0;
    for (int i = 0; i < n; ++i) left += tree.exists(MatchOf(i)) ? 1 : 0;
    return left;
}

}  // namespace kelvane::test
