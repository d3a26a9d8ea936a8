#!/bin/sh
# Fuzzes one target for a bounded time: run_fuzzer.sh BINARY SECONDS WORK FOLDER...
# The inputs it finds go to WORK/corpus (the folders given are read, never
# written); an input that breaks the target is kept as WORK/crash-* and
# named on failure: copy it into regressions/NAME so every build replays it.
set -eu
binary=$1 seconds=$2 work=$3
shift 3
mkdir -p "$work/corpus"
# Reports name functions and lines when clang's symbolizer is at hand.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
# Leaks that system libraries make on their own error paths are not ours.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The targets' scratch files, in memory where possible; a target that dies
# cannot remove its own.
base=/tmp
[ -w /dev/shm ] && base=/dev/shm
TMPDIR=$(mktemp -d "$base/tessivar-fuzz-run.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
# One seed by default, so a run repeats the same inputs in the same order and
# a slower machine tries a prefix of what a faster one tries: CI fails only
# on what any run would find. TESSIVAR_FUZZ_SEED=0 lets libFuzzer pick one
# for a longer search.
"$binary" -seed="${TESSIVAR_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$@"
