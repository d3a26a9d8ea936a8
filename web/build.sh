#!/usr/bin/env bash
# Builds the npm package in place: the engine's two WebAssembly modules
# (CMake preset "wasm", Debian's emscripten) into lib/ beside the module
# that loads them, the AudioWorklet processor in one file, and the licence
# beside package.json. `npm pack` then
# makes the tarball.
set -euo pipefail
cd "$(dirname "$0")"
top=$(cd .. && pwd)
jobs=$(nproc)
cmake -S "$top" --preset wasm -DTESSIVAR_WERROR=ON >/dev/null
cmake --build "$top/build/wasm" -j "$jobs" >/dev/null
cp "$top/build/wasm/web/tessivar.wasm" "$top/build/wasm/web/tessivar-simd.wasm" lib/
node tools/bundle-processor.mjs
if [ -f "$top/LICENSE" ]; then cp "$top/LICENSE" LICENSE; fi
