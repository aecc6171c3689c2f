#!/usr/bin/env bash
# What unlinking a file that is still open costs on ext4, and whether the file system's
# orphan_file feature changes it. The deletion holds each file open (its write lease) across the
# unlink, so ext4 puts the inode on its orphan list at the unlink and takes it off at the close;
# without orphan_file that list hangs off the superblock, one lock for the whole file system.
# Two loop-mounted ext4 images of the same size, one made with -O ^orphan_file and one with
# -O orphan_file; on each, the same flat tree deleted by kelvane_floor_delete in the modes given
# (sound: the program's order; close-first: the lease let go before the unlink, which is not a
# sound order and is timed only to show the orphan list's share), with 1 and 2 threads.
#
#   bench/run_orphan.sh [--runs N] [--folders N] [--files N] [--modes sound,close-first,in-place]
#
# Run as root (loop devices, mounts); the tools run as nobody on a tree nobody owns.
# KELVANE_FLOOR_BIN: the floor program (default: built in KELVANE_BENCH_DIR/build by run_delete.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=${KELVANE_BENCH_DIR:-/var/tmp/kelvane-bench}
floor=${KELVANE_FLOOR_BIN:-$work/build/bench/kelvane_floor_delete}
runs=3
folders=200
files=1000
modes=sound,close-first
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --folders) folders=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--folders N] [--files N] [--modes sound,close-first]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "$0: run as root" >&2; exit 2; }
[ -x "$floor" ] || { echo "$0: no $floor (run bench/run_delete.sh once, or set KELVANE_FLOOR_BIN)" >&2; exit 2; }

mnt=$work/orphan-mnt
img=$work/orphan.img
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  rm -f "$img"
}
trap cleanup EXIT
mkdir -p "$mnt"
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
as_nobody() { setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "$@"; }

IFS=, read -r -a mode_names <<<"$modes"
table="| orphan list | mode | 1 thread ms | 2 threads ms |
|---|---|---:|---:|
"
for feature in ^orphan_file orphan_file; do
  cleanup
  truncate -s 4G "$img"
  mkfs.ext4 -q -F -O "$feature" "$img"
  mount -o loop "$img" "$mnt"
  chown nobody "$mnt"
  echo "== $feature: $(dumpe2fs -h "$(findmnt -no SOURCE "$mnt")" 2>/dev/null | sed -n 's/^Filesystem features: *//p')"
  declare -A t=()
  for run in $(seq 1 "$runs"); do
    for mode in "${mode_names[@]}"; do
      for j in 1 2; do
        rm -rf "$mnt/tree"
        as_nobody /usr/bin/python3 "$here/gen_flat_tree.py" "$mnt/tree" --folders "$folders" --files "$files" 2>/dev/null
        sync
        ms=$(as_nobody "$floor" -j "$j" --mode "$mode" "$mnt/tree" | sed -n 's/^deletion: \([0-9]*\) ms.*/\1/p')
        echo "   run $run, $mode, $j threads: $ms ms"
        t[$mode:$j]+="$ms "
      done
    done
  done
  for mode in "${mode_names[@]}"; do
    # shellcheck disable=SC2086
    table+="| ${feature/^/without } | $mode | $(median ${t[$mode:1]}) | $(median ${t[$mode:2]}) |"$'\n'
  done
  unset t
  umount "$mnt"
done
echo "== $((folders * files)) files in $folders folders, medians of $runs (load: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s' "$table"
