#!/usr/bin/env bash
# Takes a picture of the settings window embedded in a host window, under Wine
# on a virtual display of its own, for docs/host-abi.md: docs/settings-window.png
# (shown at twice its size, pixel for pixel). Needs the win32 build with its
# tests (cmake --preset win32 && cmake --build --preset win32).
#   scripts/capture-settings-window.sh [build folder] [picture]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$top/build/win32}")
out=$(realpath -m "${2:-$top/docs/settings-window.png}")
program=$build/tests/ui/bin/tessivar_settings_window_tests.exe
if [ ! -f "$program" ]; then
  echo "capture-settings-window: $program is missing; build the win32 preset first" >&2
  exit 1
fi
export WINEPREFIX=$build/wineprefix-ui WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
[ -d "$WINEPREFIX" ] || "$top/tests/ui/prepare_prefix.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" bash -c '
  set -eu
  cd "$1"
  wine "$2" --show geometry.txt 10 &
  shown=$!
  for _ in $(seq 150); do [ -s geometry.txt ] && break; sleep 0.1; done
  if [ ! -s geometry.txt ]; then echo "capture-settings-window: the window did not open" >&2; exit 1; fi
  sleep 1
  import -window root -crop "$(cat geometry.txt)" +repage -filter point -resize 200% "$3"
  wait "$shown"
  wineserver -w' capture "$work" "$program" "$out"
echo "wrote $out"
