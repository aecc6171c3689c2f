#!/usr/bin/env bash
# The deletion and memory benchmark. One flat tree, FOLDERS folders of FILES empty files
# (gen_flat_tree.py), is made afresh before every run, so each run deletes the same tree from the
# same state, by each of:
#   - Kelvane's search and deletion (kelvane_bench --mode delete, only *.tmp ticked, no row
#     marked), once for each deletion worker count of --workers; with --trash also to the trash;
#   - the floor with the program's checks (kelvane_floor_delete --mode sound: open, identity,
#     write lease, private name, unlink) for each worker count, and the floors of --floors
#     (bare: unlinkat alone; identity: statx and unlinkat; see floor_delete.cpp);
#   - `find TREE -name '*.tmp' -delete`.
# Two shapes of the tree: every file *.tmp (all listed), and every tenth file *.tmp, the other nine
# *.dat (a tenth listed, scattered over every folder). Each user of --users makes its own tree
# and runs every tool on it: an ordinary user first (nobody, through setpriv), the way a desktop
# user runs the program, then root. Warm cache for all: the tree has just been written (and
# synced), so its folders and inodes are in memory for whichever tool runs. Then the memory of one
# search over an all-listed tree and after the reset (kelvane_bench --mode memory).
#
#   bench/run_delete.sh [--runs N] [--folders N] [--files N] [--workers 1,2] [--shapes all,tenth]
#                       [--users nobody,root] [--floors bare,identity] [--trash] [--no-build]
#
# Environment: KELVANE_BENCH_DIR (default /var/tmp/kelvane-bench; keep it on a real disk, not
# tmpfs); KELVANE_BENCH_BIN, another kelvane_bench to time (an older build, say; implies
# --no-build). Run it as root (it switches to the other users). Needs python3, cmake, GNU find,
# setpriv and /usr/bin/time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
work=${KELVANE_BENCH_DIR:-/var/tmp/kelvane-bench}
runs=3
folders=1000
files=1000
build_it=1
workers_list=1,2
shapes=all,tenth
users=nobody,root
floors=bare,identity
trash=0
[ -n "${KELVANE_BENCH_BIN:-}" ] && build_it=0
usage="usage: $0 [--runs N] [--folders N] [--files N] [--workers 1,2] [--shapes all,tenth] [--users nobody,root] [--floors bare,identity] [--trash] [--no-build]"
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --folders) folders=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --workers) workers_list=$2; shift 2 ;;
    --shapes) shapes=$2; shift 2 ;;
    --users) users=$2; shift 2 ;;
    --floors) floors=$2; shift 2 ;;
    --trash) trash=1; shift ;;
    --no-build) build_it=0; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "$0: run as root (it runs the tools as each user of --users)" >&2; exit 2; }

build=$work/build
out=$work/out
mkdir -p "$out"
chmod 755 "$work"
if [ $build_it = 1 ]; then
  echo "== build (Release)"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target kelvane_bench kelvane_floor_delete -j2 >/dev/null
fi
bench=${KELVANE_BENCH_BIN:-$build/bench/kelvane_bench}
floor=${KELVANE_FLOOR_BIN:-$build/bench/kelvane_floor_delete}
export LC_ALL=C.UTF-8
total=$((folders * files))

# run_as USER COMMAND...: the command as that user (root: as it is), with that user's own settings,
# data (its trash) and state folders under the work folder. timed_as USER COMMAND... the same under
# /usr/bin/time (which runs as root, so that it can write its figures).
as_user() {   # USER: sets the array user_prefix
  local who=$1 home=$work/home-$1
  user_prefix=(env "HOME=$home" "KELVANE_PREFIX=$home/prefix" "XDG_DATA_HOME=$home/data"
               "XDG_STATE_HOME=$home/state" "XDG_CONFIG_HOME=$home/config" "LC_ALL=C.UTF-8")
  [ "$who" = root ] || user_prefix=(setpriv --reuid="$who" --regid="$(id -g "$who")" --clear-groups "${user_prefix[@]}")
}
run_as() { as_user "$1"; shift; "${user_prefix[@]}" "$@"; }
timed_as() { as_user "$1"; shift; /usr/bin/time -f '%e %U %S' -o "$out/delete-time.txt" "${user_prefix[@]}" "$@"; }

every=1
fresh_tree() {   # USER
  rm -rf "$work/home-$1/tree" "$work/home-$1/data/Trash"
  run_as "$1" python3 "$here/gen_flat_tree.py" "$work/home-$1/tree" --folders "$folders" --files "$files" --every "$every" 2>/dev/null
  sync
}

# Every listed file gone, the others and every folder still there.
check_deleted() {   # USER TOOL
  local tree=$work/home-$1/tree left dirs
  left=$(find "$tree" -type f | wc -l)
  dirs=$(find "$tree" -mindepth 1 -type d | wc -l)
  if [ "$left" != "$((total - listed))" ] || [ "$dirs" != "$folders" ]; then
    echo "$1, $2: $left files left, $dirs folders (expected $((total - listed)), $folders)" >&2
    exit 1
  fi
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

IFS=, read -r -a worker_counts <<<"$workers_list"
IFS=, read -r -a shape_names <<<"$shapes"
IFS=, read -r -a user_names <<<"$users"
IFS=, read -r -a floor_modes <<<"$floors"
# The tools of one run, in the order they run: kelvane:W, trash:W, floor:MODE:W, find.
tools=()
for w in "${worker_counts[@]}"; do tools+=("kelvane:$w"); done
if [ $trash = 1 ]; then for w in "${worker_counts[@]}"; do tools+=("trash:$w"); done; fi
for w in "${worker_counts[@]}"; do tools+=("floor:sound:$w"); done
for m in "${floor_modes[@]}"; do tools+=("floor:$m:1"); done
tools+=(find)

label() {
  case $1 in
    kelvane:*) echo "Kelvane, ${1#kelvane:} workers" ;;
    trash:*) echo "Kelvane to the trash, ${1#trash:} workers" ;;
    floor:*) local m=${1#floor:}; echo "floor ${m%%:*}, ${m#*:} threads" ;;
    find) echo "find -name *.tmp -delete" ;;
  esac
}

summary=""
for who in "${user_names[@]}"; do
  id "$who" >/dev/null
  home=$work/home-$who
  rm -rf "$home"
  mkdir -p "$home"/{prefix,data,state,config}
  chown -R "$who:$(id -g "$who")" "$home"
  for shape in "${shape_names[@]}"; do
    case $shape in
      all) every=1 ;;
      tenth) every=10 ;;
      *) echo "unknown shape $shape (all, tenth)" >&2; exit 2 ;;
    esac
    listed=$(( (total + every - 1) / every ))
    declare -A t_all=() c_all=() t_step=()
    for run in $(seq 1 "$runs"); do
      for tool in "${tools[@]}"; do
        fresh_tree "$who"
        echo "== $who, $shape, run $run, $(label "$tool") ($total files, $listed listed; load: $(cut -d' ' -f1-3 /proc/loadavg))"
        step=""
        case $tool in
          find)
            timed_as "$who" find "$home/tree" -name '*.tmp' -delete ;;
          floor:*)
            m=${tool#floor:}
            timed_as "$who" "$floor" -j "${m#*:}" --mode "${m%%:*}" "$home/tree" >"$out/floor.txt"
            sed 's/^/   /' "$out/floor.txt"
            step=$(sed -n 's/^deletion: \([0-9]*\) ms.*$/\1/p' "$out/floor.txt") ;;
          *)
            extra=()
            [ "${tool%%:*}" = trash ] && extra=(--trash)
            timed_as "$who" env "KELVANE_DRIVES=C=$home/tree" "$bench" --masks 3 --workers "${tool#*:}" "${extra[@]}" --mode delete >"$out/delete-report.txt" 2>"$out/delete-stderr.txt"
            sed 's/^/   /' "$out/delete-stderr.txt"
            grep -q "удалено - $listed\$" "$out/delete-report.txt" || { echo "unexpected report:" >&2; cat "$out/delete-report.txt" >&2; exit 1; }
            step=$(sed -n 's/^deletion: \([0-9]*\) ms$/\1/p' "$out/delete-stderr.txt") ;;
        esac
        read -r secs user sys <"$out/delete-time.txt"
        cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
        printf '   %.2f s wall, %.2f s CPU (user %s, system %s)\n' "$secs" "$cpu" "$user" "$sys"
        check_deleted "$who" "$tool"
        if [ "${tool%%:*}" = trash ]; then
          intrash=$(find "$home/data/Trash/files" -type f | wc -l)
          [ "$intrash" = "$listed" ] || { echo "$tool: $intrash files in the trash, expected $listed" >&2; exit 1; }
        fi
        t_all[$tool]+="$secs "
        c_all[$tool]+="$cpu "
        [ -n "$step" ] && t_step[$tool]+="$step "
      done
    done
    rm -rf "$home/tree" "$home/data/Trash"
    # shellcheck disable=SC2086
    mf=$(median ${t_all[find]})
    best_floor=""
    for w in "${worker_counts[@]}"; do
      # shellcheck disable=SC2086
      m=$(median ${t_step[floor:sound:$w]})
      if [ -z "$best_floor" ] || awk -v a="$m" -v b="$best_floor" 'BEGIN { exit !(a < b) }'; then best_floor=$m; fi
    done
    table="== $who, $shape: $listed of $total files listed ($folders folders), medians of $runs
| tool | wall s | CPU s | / find (wall) | deletion step s | step / best sound floor |
|---|---:|---:|---:|---:|---:|
"
    for tool in "${tools[@]}"; do
      # shellcheck disable=SC2086
      mt=$(median ${t_all[$tool]})
      # shellcheck disable=SC2086
      mc=$(median ${c_all[$tool]})
      ms=""
      # shellcheck disable=SC2086
      [ -n "${t_step[$tool]:-}" ] && ms=$(median ${t_step[$tool]})
      table+=$(awk -v l="$(label "$tool")" -v t="$mt" -v c="$mc" -v f="$mf" -v s="$ms" -v b="$best_floor" 'BEGIN {
        step = s == "" ? "" : sprintf("%.2f", s / 1000)
        ratio = s == "" ? "" : sprintf("%.2f", s / b)
        printf "| %s | %.2f | %.2f | %.2f | %s | %s |", l, t, c, t / f, step, ratio
      }')
      table+=$'\n'
    done
    echo "$table"
    summary+="$table"$'\n'
    unset t_all c_all t_step
  done
done
echo "== summary (load at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s' "$summary"

echo "== memory of a $total-row search (load: $(cut -d' ' -f1-3 /proc/loadavg))"
every=1
who=${user_names[0]}
fresh_tree "$who"
run_as "$who" env "KELVANE_DRIVES=C=$work/home-$who/tree" "$bench" --masks 3 --mode memory
rm -rf "$work/home-$who/tree"
