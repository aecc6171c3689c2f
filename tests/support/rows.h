#pragma once
// The rows of a result list as plain texts, so tests compare whole lists (order is behaviour).
#include <string>
#include <vector>

#include "search/result_list.h"

namespace kelvane::test {

inline std::vector<std::string> rowsOf(const ResultList& list) {
    std::vector<std::string> out;
    for (int r = 0; r < list.RowCount(); ++r) out.push_back(list.RowText(r));
    return out;
}

}  // namespace kelvane::test
