#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test with CTest.
# Then, unless KELVANE_SKIP_SANITIZE=1, builds again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the tests a second time, and builds the tests of the threaded
# code (the walk, the commands on their worker, the live window) with ThreadSanitizer and runs them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
jobs=$(nproc)
KELVANE_BUILD_DIR=${KELVANE_BUILD_DIR:-$here/build} "$here/scripts/build.sh" -DKELVANE_WERROR=ON
(cd "${KELVANE_BUILD_DIR:-$here/build}" && ctest --output-on-failure -j "$jobs")
if [ "${KELVANE_SKIP_SANITIZE:-0}" != 1 ]; then
  KELVANE_BUILD_DIR=$here/build-sanitize "$here/scripts/build.sh" -DKELVANE_WERROR=ON -DKELVANE_SANITIZE=ON -DKELVANE_BUILD_BENCH=OFF
  (cd "$here/build-sanitize" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs" -LE no-sanitize)
  # The window test stays out: Qt's own libraries are not built for ThreadSanitizer. Its threaded
  # path (the worker and the queued call that ends a command) is the one live_commands_test runs.
  threaded=(search_drive_walk_test commands_live_commands_test)
  KELVANE_BUILD_DIR=$here/build-tsan KELVANE_BUILD_TARGETS="${threaded[*]}" \
    "$here/scripts/build.sh" -DKELVANE_WERROR=ON -DKELVANE_TSAN=ON -DKELVANE_BUILD_BENCH=OFF
  (cd "$here/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure -j "$jobs" -R "^($(IFS='|'; echo "${threaded[*]}"))\$")
fi
