#!/usr/bin/env bash
# Peak memory of the tessivar command against the length of its input: a
# sine generated on the fly by sox and piped in, so no input file exists,
# processed to /dev/null. Memory must not grow with the length.
# Usage: bench/cli_memory.sh [TESSIVAR]   (default: build/linux/bin/tessivar)
# Needs sox and GNU time (/usr/bin/time).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
tessivar="${1:-$here/build/linux/bin/tessivar}"
rate=44100

printf '%-10s %-9s %14s %12s\n' "length" "channels" "peak RSS (KB)" "wall (s)"
for seconds in 60 600 3600; do
  for channels in 1 2; do
    log="$(mktemp)"
    sox -n -r "$rate" -c "$channels" -b 16 -t wav - synth "$seconds" sine 200 2>/dev/null |
      /usr/bin/time -v "$tessivar" process - /dev/null --pitch 150 --quiet 2>"$log"
    rss="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")"
    wall="$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")"
    rm -f "$log"
    printf '%-10s %-9s %14s %12s\n' "${seconds} s" "$channels" "$rss" "$wall"
  done
done
