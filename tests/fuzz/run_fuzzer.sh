#!/bin/sh
# Fuzzes one target for a bounded time: run_fuzzer.sh [--moving] BINARY SECONDS WORK FOLDER...
# The inputs it finds go to WORK/corpus (the folders given are read, never
# written); an input that breaks the target is kept as WORK/crash-* (or
# leak-*, timeout-*, oom-*) and named on failure: once its fault is mended,
# copy it into regressions/NAME so every build replays it.
#
# By default the search uses one fixed seed, so a run repeats the same inputs
# in the same order and a slower machine tries a prefix of what a faster one
# tries: the run fails only on what any run would find, and a landing is
# never blocked by chance. TESSIVAR_FUZZ_SEED=0 lets libFuzzer pick a seed
# for a longer search.
#
# With --moving the fuzzer's seed is TESSIVAR_FUZZ_MOVING_SEED, else one taken from
# the checkout's commit (so each commit searches somewhere new, and the same
# commit searches the same inputs again), else from the clock. What such a
# search finds is reported, in WORK/finding and on standard output, but does
# not fail the run: the fault is as likely to be an old one that this
# commit's search happened upon as one the commit brought, and a run that
# fails or passes by the commit's hash would block unrelated landings. The
# report names its seed and input, so the finding replays exactly.
set -eu
moving=false
if [ "${1:-}" = --moving ]; then
  moving=true
  shift
fi
binary=$1 seconds=$2 work=$3
shift 3
mkdir -p "$work/corpus"
rm -f "$work/finding"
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

seed=${TESSIVAR_FUZZ_SEED:-1}
if $moving; then
  seed=${TESSIVAR_FUZZ_MOVING_SEED:-}
  if [ -z "$seed" ]; then
    commit=$(git -C "$(dirname "$0")" rev-parse HEAD 2>/dev/null || true)
    if [ -n "$commit" ]; then
      seed=$(( 0x$(printf %s "$commit" | cut -c1-7) + 2 ))
    else
      seed=$(( $(date +%s) % 2000000000 + 2 ))
    fi
  fi
fi
# Artifacts of this run only: an earlier run's are not this one's finding.
rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/slow-unit-*
status=0
"$binary" -seed="$seed" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$@" || status=$?
if [ "$status" -ne 0 ] && $moving; then
  found=$(ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null | head -n 1 || true)
  {
    echo "$(basename "$binary") with the moving seed $seed (exit $status) found: ${found:-no input kept}"
    echo "  replay: $binary ${found:-}"
    echo "  search again: TESSIVAR_FUZZ_MOVING_SEED=$seed sh $0 --moving $binary $seconds $work $*"
  } | tee "$work/finding"
  exit 0
fi
exit "$status"
