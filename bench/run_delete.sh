#!/usr/bin/env bash
# The deletion and memory benchmark. One flat tree, FOLDERS folders of FILES empty *.tmp files
# (gen_flat_tree.py), is made afresh before every run, so each run deletes the same tree from the
# same state: Kelvane's search and deletion (kelvane_bench --mode delete, only *.tmp ticked, no row
# marked) alternating with `find TREE -name '*.tmp' -delete`. Warm cache for both: the tree has just
# been written (and synced), so its folders and inodes are in memory for whichever tool runs.
# Then the memory of one search over such a tree and after the reset (kelvane_bench --mode memory).
#
#   bench/run_delete.sh [--runs N] [--folders N] [--files N] [--no-build]
#
# Environment: KELVANE_BENCH_DIR (default /var/tmp/kelvane-bench; keep it on a real disk, not
# tmpfs); KELVANE_BENCH_BIN, another kelvane_bench to time (an older build, say; implies
# --no-build). Needs python3, cmake, GNU find and /usr/bin/time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
work=${KELVANE_BENCH_DIR:-/var/tmp/kelvane-bench}
runs=3
folders=1000
files=1000
build_it=1
[ -n "${KELVANE_BENCH_BIN:-}" ] && build_it=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --folders) folders=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --no-build) build_it=0; shift ;;
    *) echo "usage: $0 [--runs N] [--folders N] [--files N] [--no-build]" >&2; exit 2 ;;
  esac
done

build=$work/build
tree=$work/delete-tree
out=$work/out
mkdir -p "$work/prefix" "$out"
if [ $build_it = 1 ]; then
  echo "== build (Release)"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target kelvane_bench -j2 >/dev/null
fi
bench=${KELVANE_BENCH_BIN:-$build/bench/kelvane_bench}
export KELVANE_PREFIX=$work/prefix
export LC_ALL=C.UTF-8
total=$((folders * files))

fresh_tree() {
  rm -rf "$tree"
  python3 "$here/gen_flat_tree.py" "$tree" --folders "$folders" --files "$files" 2>/dev/null
  sync
}

# Every file gone, every folder still there.
check_deleted() {
  local left dirs
  left=$(find "$tree" -type f | wc -l)
  dirs=$(find "$tree" -mindepth 1 -type d | wc -l)
  if [ "$left" != 0 ] || [ "$dirs" != "$folders" ]; then
    echo "$1: $left files left, $dirs folders (expected 0, $folders)" >&2
    exit 1
  fi
}

declare -a t_kelvane t_find t_phase c_kelvane c_find
for run in $(seq 1 "$runs"); do
  for tool in kelvane find; do
    fresh_tree
    echo "== run $run, $tool ($total files; load: $(cut -d' ' -f1-3 /proc/loadavg))"
    if [ $tool = kelvane ]; then
      KELVANE_DRIVES="C=$tree" /usr/bin/time -f '%e %U %S' -o "$out/delete-time.txt" \
        "$bench" --masks 3 --mode delete >"$out/delete-report.txt" 2>"$out/delete-stderr.txt"
    else
      /usr/bin/time -f '%e %U %S' -o "$out/delete-time.txt" find "$tree" -name '*.tmp' -delete
    fi
    read -r secs user sys <"$out/delete-time.txt"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    printf '   %.2f s wall, %.2f s CPU (user %s, system %s)\n' "$secs" "$cpu" "$user" "$sys"
    check_deleted $tool
    if [ $tool = kelvane ]; then
      t_kelvane+=("$secs")
      c_kelvane+=("$cpu")
      sed 's/^/   /' "$out/delete-stderr.txt"
      grep -q "удалено - $total\$" "$out/delete-report.txt" || { echo "unexpected report:" >&2; cat "$out/delete-report.txt" >&2; exit 1; }
      t_phase+=("$(sed -n 's/^deletion: \([0-9]*\) ms$/\1/p' "$out/delete-stderr.txt")")
    else
      t_find+=("$secs")
      c_find+=("$cpu")
    fi
  done
done
rm -rf "$tree"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
mk=$(median "${t_kelvane[@]}")
mf=$(median "${t_find[@]}")
mp=$(median "${t_phase[@]}")
ck=$(median "${c_kelvane[@]}")
cf=$(median "${c_find[@]}")
echo "== deletion of $total files in $folders folders, medians of $runs"
printf '| tool | wall s | CPU s |\n|---|---:|---:|\n'
awk -v k="$mk" -v p="$mp" -v f="$mf" -v ck="$ck" -v cf="$cf" 'BEGIN {
  printf "| Kelvane (search + deletion) | %.2f | %.2f |\n| Kelvane, deletion step alone | %.2f | |\n", k, ck, p / 1000
  printf "| find -delete | %.2f | %.2f |\n", f, cf
  printf "Kelvane / find: %.2f wall, %.2f CPU\n", k / f, ck / cf
}'

echo "== memory of a $total-row search (load: $(cut -d' ' -f1-3 /proc/loadavg))"
fresh_tree
KELVANE_DRIVES="C=$tree" "$bench" --masks 3 --mode memory
rm -rf "$tree"
