#include "commands/documents_command.h"

#include <utility>

#include "clean/recent_documents.h"
#include "commands/run_command.h"

namespace kelvane {

void ClearRecentDocuments(WindowState& w) {
    CommandStart start;
    start.activity = Activity::ClearingDocuments;
    // What the clearing did reaches the end step, which shows none of it yet.
    RunCommand(
        w, std::move(start), [] { return ClearRecentDocuments(); }, [](WindowState&, RecentDocumentsCleared&&) {});
}

}  // namespace kelvane
