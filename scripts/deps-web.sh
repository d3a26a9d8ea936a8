#!/usr/bin/env bash
# Installs what the web package's build and tests need on Debian 12, beside
# everything scripts/deps.sh installs (the native build is their reference):
# emscripten (the engine as WebAssembly), Chromium (the browser tests drive
# Debian's, never one of their own), TypeScript's compiler (the
# declarations' check), and Node.js with npm where the machine has none.
# Safe to run again.
set -euo pipefail

packages=(emscripten chromium node-typescript)
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
exec bash "$(dirname "$0")/deps.sh" "${packages[@]}"
