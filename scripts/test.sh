#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test with CTest.
# Then, unless KELVANE_SKIP_SANITIZE=1, builds again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the tests a second time,.
# The threaded code's ThreadSanitizer build (-DKELVANE_TSAN=ON) is run by hand for now: see README.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
jobs=$(nproc)
KELVANE_BUILD_DIR=${KELVANE_BUILD_DIR:-$here/build} "$here/scripts/build.sh" -DKELVANE_WERROR=ON
(cd "${KELVANE_BUILD_DIR:-$here/build}" && ctest --output-on-failure -j "$jobs")
if [ "${KELVANE_SKIP_SANITIZE:-0}" != 1 ]; then
  KELVANE_BUILD_DIR=$here/build-sanitize "$here/scripts/build.sh" -DKELVANE_WERROR=ON -DKELVANE_SANITIZE=ON -DKELVANE_BUILD_BENCH=OFF
  (cd "$here/build-sanitize" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs" -LE no-sanitize)
fi
