#!/usr/bin/env bash
# The everyday check: installs what is missing, builds into build/ (or $KELVANE_BUILD_DIR) with
# warnings as errors and runs the plain tests once with CTest, without the sanitizer builds that
# scripts/test.sh adds. Arguments go to ctest:
#   bash scripts/check.sh                     every plain test
#   bash scripts/check.sh -LE script          without the script tests (package, accessibility, wine)
#   bash scripts/check.sh -R search_drive_walk_test   one test (names as in tests/README.md)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVANE_BUILD_DIR:-$here/build}
"$here/scripts/deps.sh"
KELVANE_BUILD_DIR=$build "$here/scripts/build.sh" -DKELVANE_WERROR=ON
cd "$build" && ctest --output-on-failure -j "$(nproc)" "$@"
