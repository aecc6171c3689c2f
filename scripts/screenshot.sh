#!/usr/bin/env bash
# Takes docs/screenshot.png: starts the built program under a virtual X server with a throw-away
# prefix and home, and grabs its window. Needs xvfb-run (xvfb), xwininfo (x11-utils) and
# import (imagemagick).
# Usage: scripts/screenshot.sh [--scale F] [output.png]   (build first: scripts/build.sh)
#   --scale F   runs with QT_SCALE_FACTOR=F on a larger screen; the picture is then
#               docs/screenshot-scale<F>.png unless named.
set -euo pipefail
scale=1
if [ "${1:-}" = "--scale" ]; then
  scale=${2:?--scale needs a factor, e.g. 2}
  shift 2
fi
"$(dirname "$0")/deps.sh" --screenshot
for tool in xvfb-run xwininfo import; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is not installed" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVANE_BUILD_DIR:-$here/build}
if [ "$scale" = 1 ]; then default=$here/docs/screenshot.png; else default=$here/docs/screenshot-scale$scale.png; fi
out=$(realpath -m "${1:-$default}")
# The window is 615 pixels wide at scale 1.
width=$(awk -v s="$scale" 'BEGIN { printf "%d", 615 * s + 0.5 }')
screen=$(awk -v s="$scale" 'BEGIN { w = 1024 * s; h = 768 * s; printf "%dx%dx24", (w < 1024 ? 1024 : w), (h < 768 ? 768 : h) }')
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/prefix" "$scratch/c" "$scratch/d" "$(dirname "$out")"
cat > "$scratch/shoot.sh" <<SHOT
#!/usr/bin/env bash
set -euo pipefail
cd "$scratch/c"
"$build/src/kelvane" &
pid=\$!
# Wait until the window is mapped, then give it a moment to paint.
for _ in \$(seq 100); do
  geometry=\$(xwininfo -root -tree 2>/dev/null | awk '/"Kelvane"/ && / ${width}x/ {print \$(NF-1)}' | head -n 1)
  [ -n "\$geometry" ] && break
  sleep 0.1
done
[ -n "\$geometry" ] || { echo "screenshot: the window did not appear" >&2; kill \$pid; exit 1; }
sleep 1
# There is no window manager, hence no frame: the grab is the window's menu bar and client area.
import -window root -crop "\$geometry" +repage "$out"
kill \$pid
SHOT
chmod +x "$scratch/shoot.sh"
HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_DATA_HOME=$scratch/home/.local/share \
KELVANE_PREFIX=$scratch/prefix KELVANE_DRIVES="C=$scratch/c::SYSTEM;D=$scratch/d:cdrom" \
LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale \
  xvfb-run -a -s "-screen 0 $screen" "$scratch/shoot.sh"
[ -s "$out" ] || { echo "screenshot: no picture taken" >&2; exit 1; }
echo "$out"
