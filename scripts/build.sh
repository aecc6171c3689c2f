#!/usr/bin/env bash
# Configures and builds Kelvane into build/ (or $KELVANE_BUILD_DIR). Extra arguments go to cmake;
# $KELVANE_BUILD_TARGETS (space-separated) builds only those targets.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVANE_BUILD_DIR:-$here/build}
# Ninja keeps both cores busier than make; a folder set up earlier keeps its generator.
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
[ -z "${KELVANE_BUILD_TARGETS:-}" ] || targets=(--target $KELVANE_BUILD_TARGETS)
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
