#!/usr/bin/env bash
# Installs what is missing, builds what an installation holds (the target
# product: the command line and the plug-in library it loads, the LV2 and
# LADSPA plug-ins, the Python module, the C++ engine library, the man pages)
# in build/linux, and raises the bundled voice recording by a fifth (pitch
# 150 %), keeping its timing: the result is voice-150.wav in the current
# folder. The tests and benchmarks are left to scripts/test-all.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

bash "$here/scripts/deps.sh"
cmake -S "$here" --preset linux >/dev/null
cmake --build "$here/build/linux" -j "$(nproc)" --target product
"$here/build/linux/bin/tessivar" process "$here/data/voice.wav" voice-150.wav --pitch 150 --force
echo "Wrote $(pwd)/voice-150.wav" >&2
