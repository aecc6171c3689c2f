#!/usr/bin/env bash
# The deletion and memory benchmark. One flat tree, FOLDERS folders of FILES empty files
# (gen_flat_tree.py), is made afresh before every run, so each run deletes the same tree from the
# same state: Kelvane's search and deletion (kelvane_bench --mode delete, only *.tmp ticked, no row
# marked), once for each deletion worker count of --workers, alternating with
# `find TREE -name '*.tmp' -delete`. Two shapes of the tree: every file *.tmp (all listed), and
# every tenth file *.tmp, the other nine *.dat (a tenth listed, scattered over every folder).
# Warm cache for all: the tree has just been written (and synced), so its folders and inodes are
# in memory for whichever tool runs. Then the memory of one search over an all-listed tree and
# after the reset (kelvane_bench --mode memory).
#
#   bench/run_delete.sh [--runs N] [--folders N] [--files N] [--workers 1,2,4] [--shapes all,tenth] [--no-build]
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
workers_list=1,2,4
shapes=all,tenth
[ -n "${KELVANE_BENCH_BIN:-}" ] && build_it=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --folders) folders=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --workers) workers_list=$2; shift 2 ;;
    --shapes) shapes=$2; shift 2 ;;
    --no-build) build_it=0; shift ;;
    *) echo "usage: $0 [--runs N] [--folders N] [--files N] [--workers 1,2,4] [--shapes all,tenth] [--no-build]" >&2; exit 2 ;;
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

every=1
fresh_tree() {
  rm -rf "$tree"
  python3 "$here/gen_flat_tree.py" "$tree" --folders "$folders" --files "$files" --every "$every" 2>/dev/null
  sync
}

# Every listed file gone, the others and every folder still there.
check_deleted() {
  local left dirs
  left=$(find "$tree" -type f | wc -l)
  dirs=$(find "$tree" -mindepth 1 -type d | wc -l)
  if [ "$left" != "$((total - listed))" ] || [ "$dirs" != "$folders" ]; then
    echo "$1: $left files left, $dirs folders (expected $((total - listed)), $folders)" >&2
    exit 1
  fi
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

IFS=, read -r -a worker_counts <<<"$workers_list"
IFS=, read -r -a shape_names <<<"$shapes"
summary=""
for shape in "${shape_names[@]}"; do
  case $shape in
    all) every=1 ;;
    tenth) every=10 ;;
    *) echo "unknown shape $shape (all, tenth)" >&2; exit 2 ;;
  esac
  listed=$(( (total + every - 1) / every ))
  declare -A t_kelvane=() t_phase=() c_kelvane=()
  t_find=() c_find=()
  for run in $(seq 1 "$runs"); do
    for tool in "${worker_counts[@]}" find; do
      fresh_tree
      echo "== $shape, run $run, $([ "$tool" = find ] && echo find || echo "kelvane, $tool workers") ($total files, $listed listed; load: $(cut -d' ' -f1-3 /proc/loadavg))"
      if [ "$tool" = find ]; then
        /usr/bin/time -f '%e %U %S' -o "$out/delete-time.txt" find "$tree" -name '*.tmp' -delete
      else
        KELVANE_DRIVES="C=$tree" /usr/bin/time -f '%e %U %S' -o "$out/delete-time.txt" \
          "$bench" --masks 3 --workers "$tool" --mode delete >"$out/delete-report.txt" 2>"$out/delete-stderr.txt"
      fi
      read -r secs user sys <"$out/delete-time.txt"
      cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
      printf '   %.2f s wall, %.2f s CPU (user %s, system %s)\n' "$secs" "$cpu" "$user" "$sys"
      check_deleted "$tool"
      if [ "$tool" = find ]; then
        t_find+=("$secs")
        c_find+=("$cpu")
      else
        sed 's/^/   /' "$out/delete-stderr.txt"
        grep -q "удалено - $listed\$" "$out/delete-report.txt" || { echo "unexpected report:" >&2; cat "$out/delete-report.txt" >&2; exit 1; }
        t_kelvane[$tool]+="$secs "
        c_kelvane[$tool]+="$cpu "
        t_phase[$tool]+="$(sed -n 's/^deletion: \([0-9]*\) ms$/\1/p' "$out/delete-stderr.txt") "
      fi
    done
  done
  rm -rf "$tree"
  mf=$(median "${t_find[@]}")
  cf=$(median "${c_find[@]}")
  table="== $shape: $listed of $total files listed ($folders folders), medians of $runs
| tool | wall s | CPU s | / find (wall) |
|---|---:|---:|---:|
"
  for w in "${worker_counts[@]}"; do
    # shellcheck disable=SC2086
    mk=$(median ${t_kelvane[$w]})
    # shellcheck disable=SC2086
    ck=$(median ${c_kelvane[$w]})
    # shellcheck disable=SC2086
    mp=$(median ${t_phase[$w]})
    table+=$(awk -v w="$w" -v k="$mk" -v p="$mp" -v f="$mf" -v ck="$ck" 'BEGIN {
      printf "| Kelvane, %s workers: search + deletion | %.2f | %.2f | %.2f |\n", w, k, ck, k / f
      printf "| Kelvane, %s workers: deletion step alone | %.2f | | %.2f |\n", w, p / 1000, p / 1000 / f
    }')
    table+=$'\n'
  done
  table+=$(printf '| find -name *.tmp -delete | %.2f | %.2f | 1.00 |' "$mf" "$cf")
  echo "$table"
  summary+="$table"$'\n\n'
  unset t_kelvane t_phase c_kelvane
done
echo "== summary (load at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s' "$summary"

echo "== memory of a $total-row search (load: $(cut -d' ' -f1-3 /proc/loadavg))"
every=1
fresh_tree
KELVANE_DRIVES="C=$tree" "$bench" --masks 3 --mode memory
rm -rf "$tree"
