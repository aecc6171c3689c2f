#!/usr/bin/env bash
# Installs the Debian packages Kelvane needs to build, run and test, when any is missing.
# Runs apt-get update once, then apt-get install -y; uses sudo when not root.
set -euo pipefail
packages=(
  build-essential cmake ninja-build
  qt6-base-dev qt6-svg-dev libgl-dev libqt6svg6
  fonts-liberation fonts-dejavu-core
  xdg-utils xvfb xauth
  dpkg-dev file
  desktop-file-utils lintian appstream man-db
  bash-completion zsh fish   # the shells whose completions the package ships, to check them
  dbus-daemon at-spi2-core python3-pyatspi openbox
  trash-cli gvfs gvfs-daemons libglib2.0-bin
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(bfs fd-find hyperfine time)
fi
if [ "${1:-}" = "--screenshot" ]; then
  packages+=(x11-utils imagemagick)
fi
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi
# Wine for scripts/check_wine.sh (large, so not part of the test set-up).
if [ "${1:-}" = "--wine" ]; then
  packages+=(wine wine64)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
