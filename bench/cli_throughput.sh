#!/usr/bin/env bash
# Throughput of the tessivar command on a batch of files with --jobs 1, 2 and
# one per core: wall time, and audio processed per second of wall time as a
# multiple of real time. The batch is made once by sox (a voiced-like tone
# with noise, 44100 Hz 16-bit mono, fixed content) in a scratch folder.
# Usage: bench/cli_throughput.sh [TESSIVAR] [FILES] [SECONDS-PER-FILE]
# (default: two files per core, 30 s each, so that every --jobs value keeps
# its workers busy to the end). Needs sox.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
tessivar="${1:-$here/build/linux/bin/tessivar}"
cores="$(nproc)"
files="${2:-$((2 * cores))}"
length="${3:-30}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
for i in $(seq 1 "$files"); do
  sox -R -n -r 44100 -c 1 -b 16 "$work/in/voice$i.wav" synth "$length" sawtooth $((100 + 7 * i)) \
    synth pinknoise mix vol 0.5 2>/dev/null
done
audio=$((files * length))
# One untimed run first, so that every timed run finds the program, the
# library and the inputs in the page cache.
"$tessivar" process "$work/in/voice1.wav" "$work/warm.wav" --quiet
echo "batch: $files files of $length s (${audio} s of audio), $cores cores"
printf '%-8s %10s %14s\n' "--jobs" "wall (s)" "x real time"
for jobs in 1 2 "$cores"; do
  rm -rf "$work/out"
  start="$(date +%s.%N)"
  "$tessivar" process "$work/in" --out-dir "$work/out" --pitch 150 --jobs "$jobs" --quiet
  end="$(date +%s.%N)"
  awk -v j="$jobs" -v s="$start" -v e="$end" -v a="$audio" \
    'BEGIN { w = e - s; printf "%-8s %10.2f %14.1f\n", j, w, a / w }'
done
