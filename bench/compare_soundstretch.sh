#!/usr/bin/env bash
# Whole-file speed, side by side in one run: the effect raising a long mono
# 44100 Hz voice recording by a fifth (pitch 150 %) against Debian's
# soundstretch doing the same shift (+7.02 semitones) on the same file.
#   bench/compare_soundstretch.sh [build-dir] [seconds] [runs]
# The recording is the bundled data/voice.wav when present, repeated to the
# requested length; otherwise speech made with espeak-ng. Each command runs
# `runs` times; the best wall-clock time of each is reported.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build/linux}"
seconds="${2:-120}"
runs="${3:-3}"
for tool in sox soundstretch; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ -f "$here/data/voice.wav" ]; then
  sox "$here/data/voice.wav" -r 44100 -c 1 -b 16 "$work/one.wav"
else
  command -v espeak-ng >/dev/null || { echo "missing espeak-ng" >&2; exit 1; }
  espeak-ng -w "$work/speech.wav" -s 150 \
    "The quick brown fox jumps over the lazy dog. A voice sounds higher when its pitch is raised, \
     yet its timing and its vowels should stay as they were. Seven sisters sang softly by the sea."
  sox "$work/speech.wav" -r 44100 -c 1 -b 16 "$work/one.wav"
fi
one="$(soxi -D "$work/one.wav")"
repeats="$(python3 -c "import math; print(max(0, math.ceil($seconds / $one) - 1))")"
sox "$work/one.wav" "$work/in.wav" repeat "$repeats" trim 0 "$seconds"
length="$(soxi -D "$work/in.wav")"

best() {  # best wall-clock seconds of "$@" over $runs runs
  local b=""
  for _ in $(seq "$runs"); do
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    b=$(python3 -c "t=$e-$s; b='$b'; print(t if b=='' else min(t, float(b)))")
  done
  echo "$b"
}

cli="$build/bin/tessivar"
if [ -x "$cli" ]; then
  label="tessivar process --pitch 150"
  ours=$(best "$cli" process "$work/in.wav" "$work/ours.wav" --pitch 150 --force --quiet --jobs 1)
else
  driver="$build/bench/bench_stream_file"
  [ -x "$driver" ] || driver="$(find "$build" -name bench_stream_file -type f | head -n 1)"
  [ -x "$driver" ] || { echo "build $build first (no tessivar command, no bench_stream_file)" >&2; exit 1; }
  sox "$work/in.wav" -t f32 "$work/in.f32"
  label="stream driver, pitch 150 (raw floats)"
  ours=$(best "$driver" "$work/in.f32" "$work/ours.f32" 44100 150)
fi
theirs=$(best soundstretch "$work/in.wav" "$work/theirs.wav" -pitch=7.02)

python3 - "$length" "$ours" "$theirs" "$label" <<'PY'
import sys
length, ours, theirs, label = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
print(f"input: {length:.1f} s mono 44100 Hz voice")
print(f"{label:40s} {ours:7.3f} s  ({length / ours:6.1f} x real time)")
print(f"{'soundstretch -pitch=7.02':40s} {theirs:7.3f} s  ({length / theirs:6.1f} x real time)")
print(f"ratio soundstretch / tessivar: {theirs / ours:.2f}")
PY
