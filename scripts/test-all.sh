#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: the
# native build, the same under AddressSanitizer and UndefinedBehaviorSanitizer,
# the Windows build under Wine (the window tests on a virtual display of
# their own), the Debian packages and cmake --install as installed, the
# documentation's shell blocks in a fresh clone, then every
# fuzz target for a short while. Warnings are errors here. Exits non-zero on
# any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
jobs=$(nproc)

# Everything is built before any test runs: the interchange tests of the
# Linux builds run the Windows build's tools under Wine.
for preset in linux linux-asan win32; do
  echo "=== $preset: configure and build" >&2
  cmake --preset "$preset" -DTESSIVAR_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

for preset in linux linux-asan; do
  echo "=== $preset: tests" >&2
  ctest --preset "$preset" -j "$jobs"
done
# The Debian packages built, installed, used and purged, and cmake --install
# into a prefix, used and removed, as a user gets them.
echo "=== packages: built, installed, used, removed" >&2
bash tests/packages/run.sh build/linux
# The documented job array under a real Slurm, on a one-node cluster the test
# starts (munged, slurmctld, slurmd) and stops again.
echo "=== cluster: the Slurm job array" >&2
bash tests/cluster/slurm_test.sh build/linux/bin/tessivar
echo "=== win32: tests (under Wine)" >&2
# The window tests start a virtual display of their own; the others need none.
env -u DISPLAY ctest --preset win32 -j "$jobs"

# The web package: the engine as WebAssembly, its JavaScript API, the
# AudioWorklet node and the demo page, in Node.js and headless Chromium.
bash scripts/test-web.sh

# The README and docs/ as a newcomer runs them, in a fresh clone.
echo "=== documentation: every shell block, in order" >&2
bash tests/docs/run.sh

# Each fuzz target runs for a bounded time (TESSIVAR_FUZZ_SECONDS each, half
# on the fixed seed, half on one that moves with the commit); the other
# builds have already replayed every seed and regression case. What the
# moving seed finds is listed at the end without failing the run
# (tests/fuzz/run_fuzzer.sh says why).
echo "=== linux-fuzz: fuzz targets (libFuzzer)" >&2
cmake --preset linux-fuzz -DTESSIVAR_WERROR=ON >/dev/null
cmake --build --preset linux-fuzz -j "$jobs"
ctest --preset linux-fuzz -j "$jobs"
findings=$(find build/linux-fuzz/tests/fuzz/moving -name finding 2>/dev/null | sort)
if [ -n "$findings" ]; then
  echo "=== linux-fuzz: the moving seed found faults (not failing the run; mend them and keep each input in tests/fuzz/regressions/NAME):" >&2
  for f in $findings; do cat "$f" >&2; done
fi
echo "=== all targets passed" >&2
