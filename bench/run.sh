#!/usr/bin/env bash
# The search benchmark: builds the synthetic tree, checks that Kelvane lists exactly the expected
# paths, then times Kelvane, GNU find, bfs, fd (-j2 and -j8) and the floor (a bare getdents64 walk
# on 8, 16, 32 and 64 threads) side by side (warm cache; interleaved rounds, so that a change in the
# machine's load falls on every tool alike), measures peak memory (/usr/bin/time -v) and, where the
# machine allows dropping the page cache, a cold run.
#
#   bench/run.sh [--runs N] [--warmup N] [--cold] [--no-build]
#
# Environment: KELVANE_BENCH_DIR (default /var/tmp/kelvane-bench: the tree, the build and the
# results live there; keep it on a real disk, not tmpfs). Needs python3, cmake and the packages of
# `bash scripts/deps.sh --bench` (bfs, fd-find, time).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
work=${KELVANE_BENCH_DIR:-/var/tmp/kelvane-bench}
runs=10
warmup=2
cold=0
build_it=1
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --cold) cold=1; shift ;;
    --no-build) build_it=0; shift ;;
    *) echo "usage: $0 [--runs N] [--warmup N] [--cold] [--no-build]" >&2; exit 2 ;;
  esac
done

for tool in python3 cmake bfs fdfind find /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run bash scripts/deps.sh --bench" >&2; exit 1; }
done

mkdir -p "$work"
tree=$work/tree
out=$work/out
build=$work/build
mkdir -p "$out" "$work/prefix"
rm -f "$out"/*.json "$out"/*.md

echo "== tree ($tree)"
python3 "$here/gen_tree.py" "$tree" "$work/expected.bin"

if [ $build_it = 1 ]; then
  echo "== build (Release)"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target kelvane_bench kelvane_floor -j2 >/dev/null
fi
bench=$build/bench/kelvane_bench
floor=$build/bench/kelvane_floor

export KELVANE_DRIVES="C=$tree"
export KELVANE_PREFIX=$work/prefix
export LC_ALL=C.UTF-8

masks=('*.bak' '*.old' '*.tmp' '*.~~*' '*.chk' '*._mp' '*.??~' '*.---')
find_args=("$tree" -xdev '(')
bfs_args=("$tree" -xdev '(')
for i in "${!masks[@]}"; do
  [ "$i" -gt 0 ] && { find_args+=(-o); bfs_args+=(-o); }
  find_args+=(-iname "${masks[$i]}")
  bfs_args+=(-iname "${masks[$i]}")
done
# Files and folders only, as the search lists them (links, FIFOs, sockets are not listed).
find_args+=(')' '(' -type f -o -type d ')' -print0)
bfs_args+=(')' -type f,d -print0)
fd_regex='(?i)\.(bak|old|tmp|~~.*|chk|_mp|..~|---)$'
fd_args=(-H -I --one-file-system -j2 -t f -t d -0 "$fd_regex" "$tree")
fd8_args=(-H -I --one-file-system -j8 -t f -t d -0 "$fd_regex" "$tree")

# Command lines as one string each (split like a shell would, never run through one).
q() { local s="" a; for a in "$@"; do s+=" '${a//\'/\'\\\'\'}'"; done; printf '%s' "${s# }"; }
cmd_kelvane=$(q "$bench" -0)
# The same search with the package lists out of the way (an admin folder that does not exist), so
# that the walk's own time shows beside the whole command's.
cmd_kelvane_nolists=$(q env DPKG_ADMINDIR="$work/no-dpkg" "$bench" -0)
cmd_find=$(q find "${find_args[@]}")
cmd_bfs=$(q bfs "${bfs_args[@]}")
cmd_fd=$(q fdfind "${fd_args[@]}")
cmd_fd8=$(q fdfind "${fd8_args[@]}")
cmd_floor8=$(q "$floor" -j 8 "$tree")
cmd_floor16=$(q "$floor" -j 16 "$tree")
cmd_floor32=$(q "$floor" -j 32 "$tree")
cmd_floor64=$(q "$floor" -j 64 "$tree")
# Every timed command, name and command line, in table order.
timed=(kelvane "$cmd_kelvane" "kelvane, no lists" "$cmd_kelvane_nolists" find "$cmd_find" bfs "$cmd_bfs" "fd -j2" "$cmd_fd" "fd -j8" "$cmd_fd8"
       floor-8 "$cmd_floor8" floor-16 "$cmd_floor16" floor-32 "$cmd_floor32" floor-64 "$cmd_floor64")
# time_rounds OUT.json ROUNDS WARMUP COLD: runs every timed command once per round, each round
# starting one command further on; COLD=1 drops the page, dentry and inode caches before every
# run. Writes the wall times (s) in hyperfine's JSON shape.
time_rounds() {
  python3 - "$@" "${timed[@]}" <<'EOF'
import json, shlex, subprocess, sys, time
out, rounds, warmup, cold = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1"
named = list(zip(sys.argv[5::2], sys.argv[6::2]))
times = {name: [] for name, _ in named}
for r in range(warmup + rounds):
    for k in range(len(named)):
        name, line = named[(r + k) % len(named)]
        if cold:
            subprocess.run(["sh", "-c", "sync; echo 3 > /proc/sys/vm/drop_caches"], check=True)
        start = time.perf_counter()
        subprocess.run(shlex.split(line), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        if r >= warmup:
            times[name].append(time.perf_counter() - start)
json.dump({"results": [{"command": name, "times": times[name]} for name, _ in named]}, open(out, "w"), indent=1)
EOF
}
# The load the timings were taken under (other processes share the cores).
load() { echo "$1: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/load.txt"; }
: >"$out/load.txt"

echo "== results"
"$bench" -0 >"$out/kelvane.bin"
find "${find_args[@]}" >"$out/find.bin"
bfs "${bfs_args[@]}" >"$out/bfs.bin"
fdfind "${fd_args[@]}" >"$out/fd.bin"
python3 - "$work/expected.bin" "$out" <<'EOF'
import collections, sys
expected = collections.Counter(open(sys.argv[1], "rb").read().split(b"\0")[:-1])
ok = True
for tool in ["kelvane", "find", "bfs", "fd"]:
    got = collections.Counter(open(f"{sys.argv[2]}/{tool}.bin", "rb").read().split(b"\0")[:-1])
    missing = expected - got
    extra = got - expected
    same = not missing and not extra
    print(f"{tool:8} {sum(got.values()):6} rows; expected {sum(expected.values())}: "
          + ("identical multiset" if same else f"{sum(missing.values())} missing, {sum(extra.values())} extra"))
    if tool != "kelvane" and not same:
        # Other tools list each path once (fd marks folders with a slash) and match with their own
        # glob rules: for information only.
        distinct = {p.rstrip(b"/") for p in got}
        want = set(expected)
        print(f"         distinct paths: {len(distinct)} vs {len(want)}; "
              f"not listed {len(want - distinct)} e.g. {sorted(want - distinct)[:2]}; "
              f"listed besides {len(distinct - want)} e.g. {sorted(distinct - want)[:2]}")
    if tool == "kelvane" and not same:
        ok = False
        print("         missing:", sorted(missing)[:5], "\n         extra:", sorted(extra)[:5])
sys.exit(0 if ok else 1)
EOF
echo "== one pass against one finder run per mask, row for row"
"$bench" --mode compare

echo "== warm cache: $runs rounds after $warmup"
load "warm, before"
time_rounds "$out/warm.json" "$runs" "$warmup" 0
load "warm, after"

echo "== peak memory (/usr/bin/time -v, warm)"
: >"$out/rss.txt"
for tool in kelvane find bfs fd; do
  case $tool in
    kelvane) cmd=("$bench" -0) ;;
    find) cmd=(find "${find_args[@]}") ;;
    bfs) cmd=(bfs "${bfs_args[@]}") ;;
    fd) cmd=(fdfind "${fd_args[@]}") ;;
  esac
  /usr/bin/time -v "${cmd[@]}" 2>"$out/time-$tool.txt" >/dev/null
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out/time-$tool.txt")
  echo "$tool $rss" | tee -a "$out/rss.txt"
done

if [ $cold = 1 ]; then
  if [ "$(id -u)" = 0 ] && (sync && echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
    echo "== cold cache (page, dentry and inode caches dropped before every run)"
    load "cold, before"
    time_rounds "$out/cold.json" 5 0 1
    load "cold, after"
  else
    echo "== cold cache: cannot drop caches here (needs root and a writable /proc/sys/vm/drop_caches)"
  fi
fi

echo "== summary"
python3 - "$out" "$tree" <<'EOF'
import json, os, statistics, subprocess, sys
out, tree = sys.argv[1], sys.argv[2]
def table(name):
    path = f"{out}/{name}.json"
    if not os.path.exists(path):
        return None
    res = json.load(open(path))["results"]
    med = {r["command"]: statistics.median(r["times"]) for r in res}
    base = med["kelvane"]
    lines = [f"| tool | median ms | kelvane / tool |", "|---|---:|---:|"]
    for tool, m in med.items():
        lines.append(f"| {tool} | {m * 1000:.1f} | {base / m:.2f} |")
    floors = {tool: m for tool, m in med.items() if tool.startswith("floor")}
    if floors:
        best = min(floors, key=floors.get)
        lines.append(f"kelvane / best floor ({best}): {base / floors[best]:.2f}")
        if "kelvane, no lists" in med:
            lines.append(f"kelvane without the package lists / best floor: {med['kelvane, no lists'] / floors[best]:.2f}")
    return "\n".join(lines)
rss = dict(l.split() for l in open(f"{out}/rss.txt"))
stamp = open(f"{tree}/.kelvane-bench-stamp").read().splitlines()
fs = subprocess.run(["findmnt", "-no", "FSTYPE,SOURCE", "-T", tree], capture_output=True, text=True).stdout.strip()
print(f"machine: nproc {os.cpu_count()}, kernel {os.uname().release}, tree on {fs} ({tree})")
print(f"tree: {stamp[1] if len(stamp) > 1 else ''}")
print("warm:\n" + (table("warm") or "-"))
cold = table("cold")
if cold:
    print("cold:\n" + cold)
print("peak RSS (KiB): " + ", ".join(f"{k} {v}" for k, v in rss.items()))
print("load average (1, 5, 15 min):\n" + open(f"{out}/load.txt").read().rstrip())
EOF
