#!/usr/bin/env bash
# The web package's tests: builds the engine as WebAssembly (preset wasm)
# into the package, the native reference it is held to (in build/linux),
# installs the test tools from package-lock.json, and runs Node's test
# runner over web/test: the API, the samples against the native engine,
# the packed tarball installed offline, and the AudioWorklet and the demo
# page in headless Chromium (a screenshot in build/web-test/). The browser
# tests serve the checkout on 127.0.0.1 themselves and stop with them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps-web.sh
jobs=$(nproc)

echo "=== web: the WebAssembly engine and the native reference" >&2
if [ ! -f build/linux/CMakeCache.txt ]; then
  cmake --preset linux -DTESSIVAR_WERROR=ON >/dev/null
fi
cmake --build --preset linux -j "$jobs" --target tessivar_cli tessivar_shift_floats >/dev/null
bash web/build.sh

echo "=== web: tests (Node.js and Chromium)" >&2
cd web
# npm's own lines only when it fails, so a passing run shows the tests alone.
mkdir -p ../build
npm ci --no-audit --no-fund --loglevel=error >../build/npm-ci.log 2>&1 || { cat ../build/npm-ci.log >&2; exit 1; }
TESSIVAR_WEB_ARTIFACTS="$PWD/../build/web-test" node --test test/*.test.mjs
