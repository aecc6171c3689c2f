#!/usr/bin/env bash
# The everyday check: installs what is missing, builds into build/ (or $KELVANE_BUILD_DIR) with
# warnings as errors and runs the plain tests once with CTest, without the sanitizer builds that
# scripts/test.sh adds. Arguments go to ctest, and only what the chosen tests run is built:
#   bash scripts/check.sh                     every plain test (everything built)
#   bash scripts/check.sh -LE script          without the script tests (package, accessibility, wine)
#   bash scripts/check.sh -R search_drive_walk_test   one test (names as in tests/README.md)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVANE_BUILD_DIR:-$here/build}
"$here/scripts/deps.sh"
targets=""
if [ $# -gt 0 ]; then
  # Configure first (the test list needs it), then build the programs of the chosen tests: a test
  # is named after its program, and the command line's tests depend on the program they run. The
  # script tests check the whole build, which they then get.
  KELVANE_BUILD_DIR=$build KELVANE_BUILD_TARGETS=help "$here/scripts/build.sh" -DKELVANE_WERROR=ON >/dev/null
  chosen=$(cd "$build" && ctest -N "$@" | sed -n 's/^ *Test *#[0-9]*: *//p' | tr '\n' ' ')
  scripts=$(cd "$build" && ctest -N -L script | sed -n 's/^ *Test *#[0-9]*: *//p' | tr '\n' ' ')
  targets=$chosen
  for t in $chosen; do
    case " $scripts " in *" $t "*) targets=""; break ;; esac
  done
  [ -n "$chosen" ] || targets=""
fi
KELVANE_BUILD_DIR=$build KELVANE_BUILD_TARGETS=$targets "$here/scripts/build.sh" -DKELVANE_WERROR=ON
cd "$build" && ctest --output-on-failure -j "$(nproc)" "$@"
