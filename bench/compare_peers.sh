#!/usr/bin/env bash
# Whole-file speed against the peers, in one run: tessivar (on one core and on
# all cores), soundstretch, sox and Rubber Band (R2, and R3 with formants
# kept) raise the same long speech recording by a fifth, at 44.1 kHz mono and
# at 48 kHz stereo. The commands take turns (one run of each, then the next
# round), so a machine whose speed drifts slows them all alike; the table
# gives each command's median wall time, its speed as a multiple of real time
# and its time over soundstretch's.
#   bench/compare_peers.sh [build-dir] [seconds] [rounds] [core]
# Defaults: build/linux, 120 s, 5 rounds, core 0 for the one-core rows (the
# single-threaded peers are pinned to it too). Installs the peers and the
# recordings' packages when missing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build/linux}"
seconds="${2:-120}"
rounds="${3:-5}"
core="${4:-0}"

# Real speech that Debian packages install: a man reading (LibriVox, 16 kHz)
# and a woman's studio announcements (48 kHz).
packages=(rubberband-cli sox soundstretch pocketsphinx-testdata alsa-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  echo "Installing: ${missing[*]}" >&2
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
cli="$build/bin/tessivar"
[ -x "$cli" ] || { echo "no $cli: build the linux preset first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
reader=/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-
sox "$reader"0870.wav "$reader"0880.wav "$reader"0890.wav "$reader"0920.wav "$reader"0930.wav \
  -r 44100 -c 1 -b 16 "$work/reader.wav"
sox "$work/reader.wav" "$work/mono44.wav" repeat "$(python3 -c "import math; print(math.ceil($seconds / 24.7))")" \
  trim 0 "$seconds"
alsa=/usr/share/sounds/alsa
sox "$alsa"/Front_Center.wav "$alsa"/Front_Left.wav "$alsa"/Front_Right.wav "$alsa"/Rear_Center.wav \
  "$alsa"/Rear_Left.wav "$alsa"/Rear_Right.wav "$alsa"/Side_Left.wav "$alsa"/Side_Right.wav \
  -r 48000 -c 1 -b 16 "$work/announcer.wav"
# The right channel a little later and softer, so the two differ.
sox "$work/announcer.wav" "$work/stereo48.wav" remix 1 1v0.8 delay 0 0.0007 \
  repeat "$(python3 -c "import math; print(math.ceil($seconds / 11.3))")" trim 0 "$seconds"

python3 - "$work" "$cli" "$rounds" "$core" "$(nproc)" <<'PY'
import os, statistics, subprocess, sys, time

work, cli, rounds, core, cores = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
pin = ["taskset", "-c", core]
commands = [
    ("tessivar, one core", pin + [cli, "process", "IN", "OUT", "--pitch", "150", "--jobs", "1", "--force", "--quiet"]),
    (f"tessivar, all {cores} cores", [cli, "process", "IN", "OUT", "--pitch", "150", "--force", "--quiet"]),
    ("soundstretch -pitch=7.02", pin + ["soundstretch", "IN", "OUT", "-pitch=7.02"]),
    ("sox pitch 702", pin + ["sox", "IN", "OUT", "pitch", "702"]),
    ("Rubber Band R2 -p 7.02", pin + ["rubberband", "-q", "-p", "7.02", "IN", "OUT"]),
    ("Rubber Band R3 -3 -F -p 7.02", pin + ["rubberband", "-q", "-3", "-F", "-p", "7.02", "IN", "OUT"]),
]

def length(path):
    out = subprocess.run(["soxi", "-D", path], capture_output=True, text=True, check=True).stdout
    return float(out)

def run(argv, src, dst):
    argv = [src if a == "IN" else dst if a == "OUT" else a for a in argv]
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start

for name, title in (("mono44", "44100 Hz mono"), ("stereo48", "48000 Hz stereo")):
    src = os.path.join(work, name + ".wav")
    seconds = length(src)
    times = {label: [] for label, _ in commands}
    for r in range(rounds + 1):  # the first round warms the caches and is not counted
        for label, argv in commands:
            t = run(argv, src, os.path.join(work, "out.wav"))
            if r > 0:
                times[label].append(t)
    yard = statistics.median(times["soundstretch -pitch=7.02"])
    print(f"\n{seconds:.0f} s of speech, {title}, pitch up a fifth; median of {rounds} interleaved runs")
    print("| Command | Wall time | Real-time factor | Time / soundstretch |")
    print("|---|---|---|---|")
    for label, _ in commands:
        t = statistics.median(times[label])
        print(f"| {label} | {t:.3f} s | {seconds / t:.0f}x | {t / yard:.2f} |")
PY
