#include "commands/documents_command.h"

#include <utility>

#include "clean/recent_documents.h"
#include "commands/run_command.h"

namespace kelvane {

void ClearRecentDocuments(WindowState& w) {
    CommandStart start;
    start.activity = Activity::ClearingDocuments;
    RunCommand(w, std::move(start), [] { ClearRecentDocuments(); }, [](WindowState&) {});
}

}  // namespace kelvane
