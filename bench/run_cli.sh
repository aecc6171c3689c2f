#!/usr/bin/env bash
# The command line's benchmark, with the built program as a user runs it:
#   1. `kelvane list -0` (all eight masks) against fd on the search benchmark's tree (gen_tree.py),
#      warm and, as root with --cold, with the page, dentry and inode caches dropped before every
#      run; the rows are checked against the tree's expected rows first.
#   2. `kelvane clean --mask tmp` against `find TREE -name '*.tmp' -delete` on the flat deletion
#      tree (gen_flat_tree.py, 1000 folders of 1000 files), made afresh before every run.
#
#   bench/run_cli.sh [--runs N] [--clean-runs N] [--folders N] [--files N] [--cold] [--no-build]
#
# Environment: KELVANE_BENCH_DIR (default /var/tmp/kelvane-bench; a real disk, not tmpfs). Needs
# python3, cmake, fd (fdfind), GNU find and /usr/bin/time: `bash scripts/deps.sh --bench`.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
work=${KELVANE_BENCH_DIR:-/var/tmp/kelvane-bench}
runs=10
clean_runs=3
folders=1000
files=1000
cold=0
build_it=1
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --clean-runs) clean_runs=$2; shift 2 ;;
    --folders) folders=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --cold) cold=1; shift ;;
    --no-build) build_it=0; shift ;;
    *) echo "usage: $0 [--runs N] [--clean-runs N] [--folders N] [--files N] [--cold] [--no-build]" >&2; exit 2 ;;
  esac
done
for tool in python3 cmake fdfind find /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run bash scripts/deps.sh --bench" >&2; exit 1; }
done

build=$work/build
tree=$work/tree
flat=$work/delete-tree
out=$work/out
mkdir -p "$work/prefix" "$work/no-dpkg" "$out"
if [ $build_it = 1 ]; then
  echo "== build (Release)"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target kelvane -j2 >/dev/null
fi
kelvane=$build/src/kelvane
# The command line as a script runs it: no display, a prefix of its own, no package database (the
# same rows for every tool; a package's file would be kept and not printed by -0).
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export KELVANE_PREFIX=$work/prefix DPKG_ADMINDIR=$work/no-dpkg LC_ALL=C.UTF-8
load() { cut -d' ' -f1-3 /proc/loadavg; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

echo "== search tree ($tree)"
python3 "$here/gen_tree.py" "$tree" "$work/expected.bin"
export KELVANE_DRIVES="C=$tree"
list=("$kelvane" list --mask 'bak,old,tmp,~~*,chk,_mp,??~,---' -0)
fd_regex='(?i)\.(bak|old|tmp|~~.*|chk|_mp|..~|---)$'
fd2=(fdfind -H -I --one-file-system -j2 -t f -t d -0 "$fd_regex" "$tree")
fd8=(fdfind -H -I --one-file-system -j8 -t f -t d -0 "$fd_regex" "$tree")

# kelvane list -0 prints the rows clean would delete: the expected rows but the folders (kept).
"${list[@]}" >"$out/cli-list.bin"
python3 - "$work/expected.bin" "$out/cli-list.bin" <<'PY'
import collections, os, sys
expected = collections.Counter(p for p in open(sys.argv[1], "rb").read().split(b"\0")[:-1]
                               if not os.path.isdir(p))
got = collections.Counter(open(sys.argv[2], "rb").read().split(b"\0")[:-1])
print(f"kelvane list -0: {sum(got.values())} rows; expected {sum(expected.values())} (the folders kept): "
      + ("identical multiset" if got == expected else "DIFFERENT"))
sys.exit(0 if got == expected else 1)
PY

# time_rounds NAME ROUNDS WARMUP COLD: every command once per round, each round starting one
# further on; prints the medians in ms.
time_rounds() {
  python3 - "$@" <<'PY'
import shlex, statistics, subprocess, sys, time
name, rounds, warmup, cold = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1"
named = [("kelvane list -0", sys.argv[5]), ("fd -j2", sys.argv[6]), ("fd -j8", sys.argv[7])]
times = {n: [] for n, _ in named}
for r in range(warmup + rounds):
    for k in range(len(named)):
        n, line = named[(r + k) % len(named)]
        if cold:
            subprocess.run(["sh", "-c", "sync; echo 3 > /proc/sys/vm/drop_caches"], check=True)
        start = time.perf_counter()
        subprocess.run(shlex.split(line), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        if r >= warmup:
            times[n].append(time.perf_counter() - start)
base = statistics.median(times["kelvane list -0"])
print(f"{name}, medians of {rounds}:")
print("| tool | median ms | kelvane / tool |\n|---|---:|---:|")
for n, _ in named:
    m = statistics.median(times[n])
    print(f"| {n} | {m * 1000:.1f} | {base / m:.2f} |")
PY
}
q() { local s="" a; for a in "$@"; do s+=" '${a//\'/\'\\\'\'}'"; done; printf '%s' "${s# }"; }
echo "== list -0 against fd, warm (load before: $(load))"
time_rounds warm "$runs" 2 0 "$(q "${list[@]}")" "$(q "${fd2[@]}")" "$(q "${fd8[@]}")"
echo "   load after: $(load)"
if [ $cold = 1 ]; then
  if [ "$(id -u)" = 0 ] && (sync && echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
    echo "== list -0 against fd, cold (load before: $(load))"
    time_rounds cold 5 0 1 "$(q "${list[@]}")" "$(q "${fd2[@]}")" "$(q "${fd8[@]}")"
    echo "   load after: $(load)"
  else
    echo "== cold cache: cannot drop caches here (needs root)"
  fi
fi
/usr/bin/time -v "${list[@]}" 2>"$out/cli-list-time.txt" >/dev/null
echo "peak RSS of kelvane list -0: $(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out/cli-list-time.txt") KiB"

total=$((folders * files))
echo "== clean against find -delete: $total files in $folders folders, a fresh tree each run"
fresh_tree() {
  rm -rf "$flat"
  python3 "$here/gen_flat_tree.py" "$flat" --folders "$folders" --files "$files" 2>/dev/null
  sync
}
declare -a t_cli t_find r_cli
for run in $(seq 1 "$clean_runs"); do
  for tool in kelvane find; do
    fresh_tree
    echo "-- run $run, $tool (load: $(load))"
    if [ $tool = kelvane ]; then
      KELVANE_DRIVES="C=$flat" /usr/bin/time -f '%e %M' -o "$out/cli-clean-time.txt" \
        "$kelvane" clean --mask tmp >"$out/cli-clean.txt" 2>"$out/cli-clean.err" || { cat "$out/cli-clean.err" >&2; exit 1; }
      grep -q "^Files deleted: *$total\$" "$out/cli-clean.txt" || { tail -n 12 "$out/cli-clean.txt" >&2; exit 1; }
      read -r secs rss <"$out/cli-clean-time.txt"
      t_cli+=("$secs")
      r_cli+=("$rss")
    else
      /usr/bin/time -f '%e %M' -o "$out/cli-clean-time.txt" find "$flat" -name '*.tmp' -delete
      read -r secs rss <"$out/cli-clean-time.txt"
      t_find+=("$secs")
    fi
    left=$(find "$flat" -type f | wc -l)
    [ "$left" = 0 ] || { echo "$tool left $left files" >&2; exit 1; }
    echo "   $secs s, peak RSS $rss KiB"
  done
done
rm -rf "$flat"
mk=$(median "${t_cli[@]}")
mf=$(median "${t_find[@]}")
echo "| tool | wall s, median of $clean_runs |"
echo "|---|---:|"
echo "| kelvane clean --mask tmp (its table to a file) | $mk |"
echo "| find -name '*.tmp' -delete | $mf |"
awk -v k="$mk" -v f="$mf" 'BEGIN { printf "kelvane / find: %.2f\n", k / f }'
echo "peak RSS of kelvane clean: $(median "${r_cli[@]}") KiB"
