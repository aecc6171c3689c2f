#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kelvane. Without a display it says so and runs the
# main job as far as it safely can: `kelvane list` with the stored choices, which deletes nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
"$here/scripts/build.sh"
build=${KELVANE_BUILD_DIR:-$here/build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<MSG
Kelvane is built ($build/src/kelvane), but there is no display to show its window on:
neither DISPLAY nor WAYLAND_DISPLAY is set. Start it from a desktop session, or under a
virtual X server:
    xvfb-run -a $build/src/kelvane
Meanwhile, here is what it finds with the stored choices (kelvane list: nothing is deleted;
kelvane --help tells the other commands):
MSG
  exec "$build/src/kelvane" list
fi
exec "$build/src/kelvane"
