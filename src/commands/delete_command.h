#pragma once
// The deletion command: deletes the file of every listed row without the keep mark, then shows
// the five-row report and disables the delete button with a red caption.
#include <string>
#include <vector>

#include "clean/deletion.h"

namespace kelvane {
class WindowState;
void DeleteListedFiles(WindowState& w);
// The five report rows for the counts, top first.
std::vector<std::string> DeletionReport(const DeletionCounts& counts);
}  // namespace kelvane
