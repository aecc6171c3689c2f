#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kelvane.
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
MSG
  exit 1
fi
exec "$build/src/kelvane"
