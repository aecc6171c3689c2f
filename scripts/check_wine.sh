#!/usr/bin/env bash
# Checks that Kelvane's settings store and Wine share one registry: with a fresh Wine prefix as
# KELVANE_PREFIX, Kelvane reads Wine's hives without a problem; its first start adds its key and
# `wine reg query` lists the eight REG_DWORD values; a value added with `wine reg add` is the one
# Kelvane reads; a value Kelvane stores is the one Wine reads; and every other line of Wine's
# system.reg survives Kelvane's writes byte for byte.
# Usage: scripts/check_wine.sh [BUILD_DIR] (default build/). Exit status: 0 passed, 1 a check
# failed, 77 wine is not installed (skip; `bash scripts/deps.sh --wine` installs it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" 2>/dev/null && pwd) || { echo "no build tree at ${1:-$here/build}: build first" >&2; exit 1; }

skip() { echo "SKIP: $*" >&2; exit 77; }
command -v wine >/dev/null && command -v wineboot >/dev/null && command -v wineserver >/dev/null ||
  skip "wine is not installed (bash scripts/deps.sh --wine installs it)"

program=$build/src/kelvane
tool=$build/tests/kelvane_registry_tool
for f in "$program" "$tool"; do
  [ -x "$f" ] || { echo "$f is missing: build the targets kelvane and kelvane_registry_tool" >&2; exit 1; }
done

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d)
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Nothing below may touch the real home or show a window: no display, no Mono or Gecko installer.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
       XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/home
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" KELVANE_PREFIX=$work/prefix
export KELVANE_DRIVES="C=$work/drive" QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
mkdir -p "$work/drive"
key='Software\Quorvel\Kelvane'
names=(bak tmp old '~~*' _mp chk '??~' ---)

# Wine keeps the registry in its server and writes the files when the server ends: every step
# below runs with no server, so each side reads what the other wrote.
stop_wine() { wineserver -w 2>/dev/null || true; }

echo "making a Wine prefix in $WINEPREFIX (wineboot -i) ..."
timeout 300 wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; fail "wineboot -i"; exit 1; }
stop_wine
[ -s "$WINEPREFIX/system.reg" ] || { fail "wineboot made no system.reg"; exit 1; }
cp "$WINEPREFIX/system.reg" "$work/before.reg"

# The lines of a hive outside Kelvane's key (and outside the blank line that opens it).
outside_key() {
  awk '/^\[Software\\\\Quorvel\\\\Kelvane\]/ { skip = 1; blanks = 0; next }
       skip && /^\[/ { skip = 0 }
       $0 == "" { blanks++; next }
       skip { next }
       { while (blanks > 0) { print ""; blanks-- } print }
       END { while (blanks > 0) { print ""; blanks-- } }' "$1"
}
same_outside_key() {
  if diff <(outside_key "$1") <(outside_key "$2") >"$work/diff" 2>&1; then return 0; fi
  head -20 "$work/diff" >&2
  return 1
}

# --- Kelvane reads Wine's hives -------------------------------------------------------------
if problems=$("$tool" problems); then
  pass "Kelvane reads Wine's system.reg and user.reg without a problem"
else
  fail "Kelvane cannot read Wine's hives fully: $problems"
fi

# --- Kelvane's first start adds its key -------------------------------------------------------
# The program stores its defaults before its window shows, and ends on SIGTERM.
timeout -s TERM 10 "$program" >"$work/kelvane.log" 2>&1 || true
for name in "${names[@]}"; do
  got=$("$tool" get "$key" "$name" 2>&1) || true
  [ "$got" = "REG_DWORD 0x0" ] || fail "after the first start, $name is '$got', not REG_DWORD 0x0"
done
if same_outside_key "$work/before.reg" "$WINEPREFIX/system.reg"; then
  pass "every other line of Wine's system.reg is unchanged after Kelvane's first start"
else
  fail "Kelvane's first start changed lines of Wine's system.reg outside its key"
fi

wine reg query 'HKLM\Software\Quorvel\Kelvane' >"$work/query.txt" 2>&1 || fail "wine reg query failed: $(cat "$work/query.txt")"
tr -d '\r' <"$work/query.txt" >"$work/query"
for name in "${names[@]}"; do
  grep -qxF "    $name    REG_DWORD    0x0" "$work/query" || fail "wine reg query does not list $name as REG_DWORD 0x0"
done
[ "$(grep -c 'REG_DWORD' "$work/query")" = 8 ] || fail "wine reg query lists $(grep -c 'REG_DWORD' "$work/query") values, not 8"
pass "wine reg query lists the eight values: $(grep -c REG_DWORD "$work/query") REG_DWORD"

# --- A value Wine stores is the one Kelvane reads ---------------------------------------------
wine reg add 'HKLM\Software\Quorvel\Kelvane' /v bak /t REG_DWORD /d 1 /f >"$work/add.txt" 2>&1 ||
  fail "wine reg add failed: $(cat "$work/add.txt")"
stop_wine
got=$("$tool" get "$key" bak 2>&1) || true
[ "$got" = "REG_DWORD 0x1" ] && pass "Kelvane reads the value wine reg add stored" ||
  fail "Kelvane reads bak as '$got' after wine reg add /d 1"

# --- A value Kelvane stores is the one Wine reads; Wine's own lines stay ------------------------
cp "$WINEPREFIX/system.reg" "$work/wine-written.reg"
"$tool" set "$key" tmp 1 || fail "Kelvane could not store tmp into Wine's system.reg"
"$tool" set "$key" bak 1 || fail "Kelvane could not store bak again"
if same_outside_key "$work/wine-written.reg" "$WINEPREFIX/system.reg"; then
  pass "every other line of the system.reg Wine wrote is unchanged after Kelvane's write"
else
  fail "Kelvane's write changed lines of Wine's system.reg outside its key"
fi
got=$(wine reg query 'HKLM\Software\Quorvel\Kelvane' /v tmp 2>&1 | tr -d '\r' | grep 'REG_DWORD' || true)
[ "$got" = "    tmp    REG_DWORD    0x1" ] && pass "wine reads the value Kelvane stored" ||
  fail "wine reads tmp as '$got' after Kelvane stored 1"
stop_wine

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all Wine checks passed"
