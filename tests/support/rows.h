#pragma once
// The rows of a result list as plain texts, so tests compare whole lists (order is behaviour),
// and the lists the commands leave: the deletion's five-line report, a search padded with empty rows.
#include <cstddef>
#include <string>
#include <vector>

#include "clean/deletion.h"
#include "platform/file_system.h"
#include "search/result_list.h"

namespace kelvane::test {

inline std::vector<std::string> rowsOf(const ResultList& list) {
    std::vector<std::string> out;
    for (int r = 0; r < list.RowCount(); ++r) out.push_back(list.RowText(r));
    return out;
}

// The report a deletion leaves in the list.
inline std::vector<std::string> reportRows(int found, int deleted, int notDeleted) {
    return {"Отчет Kelvane", " ", "Файлов найдено - " + std::to_string(found),
            "Файлов удалено - " + std::to_string(deleted), "Файлов не удалялось - " + std::to_string(notDeleted)};
}

// rows followed by empty rows up to count rows in all (a search lists at least 13 rows).
inline std::vector<std::string> padded(std::vector<std::string> rows, std::size_t count) {
    if (rows.size() < count) rows.resize(count);
    return rows;
}

// A deletion's row for a path as a search would list it now: with the file's identity.
inline ListedRow listed(const std::string& text) {
    ListedRow row{text, {}};
    platform::IdentifyPath(text, row.identity);
    return row;
}

}  // namespace kelvane::test
