#!/usr/bin/env bash
# Runs Kelvane from a build tree (argument; default build/) under a virtual X server with a window
# manager (Openbox, when installed) and a private D-Bus session with the AT-SPI bus, and runs the
# whole task by keyboard while listening to what assistive technology is told (scripts/a11y_tree.py:
# names, roles and labels, focus order, the risk warning, the status bar's announcements, keep
# marks as checked cells, the report as a new table, the about box, quitting), and, with the test
# build kelvane_held_window, the status and count labels of a search held under way and its stop.
# KELVANE_A11Y_HELD_PROGRAM names that build (the test run sets it; it must then exist); else it is
# looked for in the build tree and its check left out when it is not there.
# Further arguments go to a11y_tree.py (--dump prints the window's tree).
# Exit status: 0 passed, 1 a check failed, 77 skipped (no X server, D-Bus or AT-SPI here).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" 2>/dev/null && pwd) || { echo "no build tree at ${1:-$here/build}: build first" >&2; exit 1; }
shift || true
program=$build/src/kelvane
skip() { echo "SKIP: $*" >&2; exit 77; }

[ -x "$program" ] || { echo "no program at $program: build first" >&2; exit 1; }
held_args=()
if [ -n "${KELVANE_A11Y_HELD_PROGRAM:-}" ]; then
  [ -x "$KELVANE_A11Y_HELD_PROGRAM" ] || { echo "no held program at $KELVANE_A11Y_HELD_PROGRAM: build kelvane_held_window" >&2; exit 1; }
  held_args=(--held-program "$KELVANE_A11Y_HELD_PROGRAM")
elif [ -x "$build/tests/kelvane_held_window" ]; then
  held_args=(--held-program "$build/tests/kelvane_held_window")
else
  echo "note: no $build/tests/kelvane_held_window: the held search is not checked" >&2
fi
for tool in Xvfb dbus-run-session dbus-daemon; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh installs it)"
done
[ -f /usr/share/dbus-1/services/org.a11y.Bus.service ] || skip "the AT-SPI bus is not installed (package at-spi2-core)"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "pyatspi is not installed (package python3-pyatspi)"

work=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# The session's daemons (D-Bus, the AT-SPI bus, settings) keep their files in the scratch folder.
mkdir -p "$work/home" "$work/run" "$work/a11y"
chmod 700 "$work/run"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
       XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run GSETTINGS_BACKEND=memory
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XAUTHORITY

# Xvfb picks a free display itself and writes its number once it accepts connections, so runs in
# parallel never race for a display number. Without -noreset the server resets whenever its last
# client leaves (the AT-SPI bus launcher connects briefly), refusing the program in that moment.
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  cat "$work/xvfb.log" >&2
  skip "the virtual X server could not be started"
fi
export DISPLAY=:$(head -n1 "$work/display")

# A window manager gives the keyboard to the window that opens, as on a desktop. Without one the
# script clicks the window to give it the keyboard.
if command -v openbox >/dev/null; then
  openbox --sm-disable --startup "touch $work/wm-ready" >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 1 50); do
    [ -e "$work/wm-ready" ] && break
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -e "$work/wm-ready" ] || { echo "note: Openbox did not start; going on without a window manager" >&2; cat "$work/openbox.log" >&2; }
else
  echo "note: no openbox here (scripts/deps.sh installs it): the window is given the keyboard by a click" >&2
fi
wm_args=()
[ -e "$work/wm-ready" ] || wm_args=(--no-window-manager)

rc=0
dbus-run-session -- /usr/bin/python3 "$here/scripts/a11y_tree.py" --program "$program" --work "$work/a11y" "${held_args[@]}" "${wm_args[@]}" "$@" \
  >"$work/log" 2>&1 || rc=$?
if [ ! -e "$work/a11y/started" ]; then
  cat "$work/log" >&2
  skip "the D-Bus session could not be started"
fi
# The session daemons chatter on standard error; show it all only when something went wrong.
if [ "$rc" = 0 ]; then
  grep -v -E '^dbus-daemon\[|SpiRegistry daemon is running' "$work/log" || true
else
  cat "$work/log" >&2
fi
exit "$rc"
