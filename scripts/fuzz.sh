#!/usr/bin/env bash
# Builds the libFuzzer programs with clang and runs each for a while (default 600 s).
#   scripts/fuzz.sh [seconds] [hive|wildcard ...]
# New crashing inputs land in fuzz/regressions/<target>/, which the test suite replays.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh" --fuzz
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(hive wildcard)
build=$here/build-fuzz
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DKELVANE_FUZZ=ON -DKELVANE_BUILD_TESTS=OFF \
  -DKELVANE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
for t in "${targets[@]}"; do
  cmake --build "$build" --target "${t}_fuzz" -j "$(nproc)"
done
pids=()
for t in "${targets[@]}"; do
  corpus=$build/corpus-$t
  mkdir -p "$corpus" "$here/fuzz/regressions/$t"
  cp -n "$here/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true
  # The fuzzer's own status is what matters most when it found something: keep it past set -e.
  (
    cd "$build" || exit 1
    rc=0
    "./fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -artifact_prefix="$here/fuzz/regressions/$t/" "$corpus" >"$build/$t.log" 2>&1 || rc=$?
    echo "$t exit $rc" >>"$build/$t.log"
    exit "$rc"
  ) &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for t in "${targets[@]}"; do
  echo "== $t"; grep -E '^#[0-9]+.*(DONE|pulse)|exit|ERROR|SUMMARY' "$build/$t.log" | tail -n 4
done
exit $status
