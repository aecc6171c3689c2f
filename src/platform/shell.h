#pragma once
// Opening a document or an address with the desktop's opener, as the Windows shell would.
#include <string_view>

namespace kelvane::platform {

// Hands a Windows path (translated to a file:// URL), or an address (http:, https:, mailto:),
// to xdg-open: spawned directly (no shell), detached, without waiting. Returns false only when
// nothing could be spawned; callers do not look at it. A relative path or an unknown scheme opens
// nothing.
bool ShellOpen(std::string_view documentOrAddress);

}  // namespace kelvane::platform
