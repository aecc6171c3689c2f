#!/usr/bin/env bash
# The full check, which CI runs (.ci/run): the plain tests (scripts/check.sh: installs what is
# missing, builds with warnings as errors, runs every test with CTest); then, unless
# KELVANE_SKIP_SANITIZE=1, builds again with AddressSanitizer and UndefinedBehaviorSanitizer (the
# program's code instrumented, the tests' own sources not) and runs the tests a second time; and, unless KELVANE_SKIP_SANITIZE=1 or KELVANE_SKIP_TSAN=1, builds
# the tests labelled tsan in tests/CMakeLists.txt (the threaded code's) with ThreadSanitizer and
# runs them once more. What scripts/tsan.supp leaves out, and why, is said there and in
# tests/README.md.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$here/scripts/check.sh"
if [ "${KELVANE_SKIP_SANITIZE:-0}" != 1 ]; then
  # -O1 and line tables only: the reports need no more, and the build takes about half the time.
  # The warnings are held as errors by the first build; other levels of optimisation warn a little
  # differently, so they are not errors here.
  KELVANE_BUILD_DIR=$here/build-sanitize "$here/scripts/build.sh" -DKELVANE_WERROR=OFF -DKELVANE_SANITIZE=ON \
    -DKELVANE_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  (cd "$here/build-sanitize" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs" -LE no-sanitize)
fi
if [ "${KELVANE_SKIP_SANITIZE:-0}" != 1 ] && [ "${KELVANE_SKIP_TSAN:-0}" != 1 ]; then
  # Line tables and -O1 halve the build's time and still name every frame of a report. Only the
  # programs of the tests labelled tsan are built: the library first, which sets the folder up,
  # then the tests CTest lists under that label (a test is named after its program).
  tsan_flags=(-DKELVANE_WERROR=OFF -DKELVANE_TSAN=ON -DKELVANE_BUILD_BENCH=OFF
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
  KELVANE_BUILD_DIR=$here/build-tsan KELVANE_BUILD_TARGETS=kelvane_core "$here/scripts/build.sh" "${tsan_flags[@]}"
  tsan_tests=$(cd "$here/build-tsan" && ctest -N -L tsan | sed -n 's/^ *Test *#[0-9]*: *//p' | tr '\n' ' ')
  [ -n "$tsan_tests" ] || { echo "no test is labelled tsan" >&2; exit 1; }
  KELVANE_BUILD_DIR=$here/build-tsan KELVANE_BUILD_TARGETS="$tsan_tests" "$here/scripts/build.sh" "${tsan_flags[@]}"
  # ThreadSanitizer's shadow memory needs a fixed address layout; where the kernel randomizes more
  # address bits than it knows, the tests run without address randomization.
  norandom=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
  # Some tests run a copy of themselves as user nobody, which must read the suppressions too; the
  # checkout may be a private folder, so they are read from a copy that any user can reach.
  supp=$(mktemp "${TMPDIR:-/tmp}/kelvane-tsan.XXXXXX")
  trap 'rm -f "$supp"' EXIT
  cp "$here/scripts/tsan.supp" "$supp" && chmod 0644 "$supp"
  (cd "$here/build-tsan" &&
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$supp" \
      "${norandom[@]}" ctest --output-on-failure -j "$jobs" -L tsan)
fi
