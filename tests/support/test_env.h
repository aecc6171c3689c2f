#pragma once
// Hermetic helpers shared by the tests.
#include <functional>
#include <string>

namespace kelvane::test {

// Runs body in a forked child and returns its exit status (body's result; 124 when body threw),
// or -1 when the child crashed. setup, when given, runs first in the child; a nonzero result ends
// the child with that status before body runs.
int runInChild(const std::function<int()>& body, const std::function<int()>& setup = {});

// Runs body in a forked child. When the test runs as root, the child first drops to the
// unprivileged user nobody (uid/gid 65534) with setresgid/setresuid, so that file permissions
// apply to it. Returns the child's exit status (body's result), or -1 when it crashed.
// The child uses only async-signal-safe work and the code under test; QtTest macros must not be used in body.
int runUnprivileged(const std::function<int()>& body);

// True when the process runs as root (permission tests then need runUnprivileged).
bool isRoot();

// Sets (or with value nullptr unsets) an environment variable for the rest of the test.
void setEnv(const char* name, const char* value);

// Points KELVANE_DRIVES at the given drive list ("C=/path;D=/other:removable:LABEL") and makes the
// platform layer forget drives it read before.
void useDrives(const std::string& driveList);

// Points KELVANE_PREFIX at folder (made if missing).
void usePrefix(const std::string& folder);

}  // namespace kelvane::test
