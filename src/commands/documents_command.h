#pragma once
// The Documents button's command: empties the Recent documents (clean/recent_documents.h) off the
// window's thread (commands/run_command.h), one command at a time like the others. A registry data
// error is shown in the error box when the command ends; nothing else is shown (the end step gets
// what the clearing did, a RecentDocumentsCleared, and leaves it unsaid).
namespace kelvane {
class WindowState;
void ClearRecentDocuments(WindowState& w);
}  // namespace kelvane
