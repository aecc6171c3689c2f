#include "commands/documents_command.h"

#include <exception>
#include <memory>

#include "clean/recent_documents.h"
#include "commands/window_state.h"

namespace kelvane {

void ClearRecentDocuments(WindowState& w) {
    if (w.Busy()) return;
    auto failure = std::make_shared<std::exception_ptr>();
    w.SetActivity(Activity::ClearingDocuments);
    w.worker.Run(
        [failure] {
            try {
                ClearRecentDocuments();
            } catch (...) {
                *failure = std::current_exception();
            }
        },
        [&w, failure] {
            w.SetActivity(Activity::Idle);
            if (*failure) std::rethrow_exception(*failure);
        });
}

}  // namespace kelvane
