#pragma once
// The Documents command: empties the desktop's folder of recent-document links named by the
// "Recent" shell-folder value, the GTK list of recent files beside it and, when it runs, KDE's
// activity manager's memory of recently used documents.
// Throws ERegistryException("Invalid data type for 'Recent'") for a value of a non-string type.
namespace kelvane {
void ClearRecentDocuments();
}  // namespace kelvane
