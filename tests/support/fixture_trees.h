#pragma once
// Named trees that several tests build alike.
#include <string>

#include "support/temp_tree.h"

namespace kelvane::test {

// A tree whose folder prefix/ is the settings prefix (KELVANE_PREFIX); the hive files go there.
class PrefixTree : public TempTree {
public:
    PrefixTree();
    std::string systemHive() const { return path("prefix/system.reg"); }
};

// c/a0/x0.tmp .. c/a<n-1>/x<n-1>.tmp: one *.tmp match in each of n folders below c/, so that a
// walk held after some folders has listed some rows and not others.
void MakeOneMatchPerFolder(TempTree& tree, int n);
// How many of those n matches are still there.
int MatchesLeft(const TempTree& tree, int n);

}  // namespace kelvane::test
