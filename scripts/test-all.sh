#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: the
# native build, the same under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the Windows build under Wine (with a virtual display for the window
# tests). Warnings are errors here. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
jobs=$(nproc)

run_preset() {
  local preset=$1
  shift
  echo "=== $preset: configure and build" >&2
  cmake --preset "$preset" -DTESSIVAR_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: tests" >&2
  "$@" ctest --preset "$preset" -j "$jobs"
}

run_preset linux
run_preset linux-asan
# Wine wants an X display for windows; give it a private virtual one.
if [ -z "${DISPLAY:-}" ]; then
  run_preset win32 xvfb-run -a -s "-screen 0 1024x768x24"
else
  run_preset win32
fi
echo "=== all targets passed" >&2
