#!/usr/bin/env bash
# Installs what is missing, builds the native library and command line, and
# raises the bundled voice recording by a fifth (pitch 150 %), keeping its
# timing: the result is voice-150.wav in the current folder.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

bash "$here/scripts/deps.sh"
cmake -S "$here" --preset linux >/dev/null
cmake --build "$here/build/linux" -j "$(nproc)" --target tessivar_cli tessivar
"$here/build/linux/bin/tessivar" process "$here/data/voice.wav" voice-150.wav --pitch 150 --force
echo "Wrote $(pwd)/voice-150.wav" >&2
