#!/usr/bin/env bash
# Whole-file speed against the peers, in one run: tessivar (both analyses, on
# one core, on a few and on all cores), soundstretch, sox and Rubber Band (R2,
# and R3 with formants kept) raise the same long speech recording by a fifth,
# at 8 kHz mono, 44.1 kHz mono and 48 kHz stereo. The commands take turns
# (one run of each, then the next round), so a machine whose speed drifts
# slows them all alike; the table gives each command's median wall time, its
# speed as a multiple of real time and its wall time over soundstretch's,
# and the same for the CPU time (user and system), which a machine busy with
# other work distorts less (soundstretch and the other peers run on one
# thread: they are pinned to the first core, and tessivar on k cores to the
# first k).
#   bench/compare_peers.sh [build-dir] [seconds] [rounds] [core] [core-counts]
# Defaults: build/linux, 120 s, 5 rounds, core 0 for the first core, core
# counts "1 2 4 all". PEERS=0 in the environment leaves out sox and Rubber
# Band (the slow ones). Installs the peers and the recordings' packages when
# missing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build/linux}"
seconds="${2:-120}"
rounds="${3:-5}"
core="${4:-0}"
counts="${5:-1 2 4 all}"
peers="${PEERS:-1}"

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
sox "$work/mono44.wav" -r 8000 "$work/mono8.wav"
alsa=/usr/share/sounds/alsa
sox "$alsa"/Front_Center.wav "$alsa"/Front_Left.wav "$alsa"/Front_Right.wav "$alsa"/Rear_Center.wav \
  "$alsa"/Rear_Left.wav "$alsa"/Rear_Right.wav "$alsa"/Side_Left.wav "$alsa"/Side_Right.wav \
  -r 48000 -c 1 -b 16 "$work/announcer.wav"
# The right channel a little later and softer, so the two differ.
sox "$work/announcer.wav" "$work/stereo48.wav" remix 1 1v0.8 delay 0 0.0007 \
  repeat "$(python3 -c "import math; print(math.ceil($seconds / 11.3))")" trim 0 "$seconds"

python3 - "$work" "$cli" "$rounds" "$core" "$(nproc)" "$counts" "$peers" <<'PY'
import os, resource, statistics, subprocess, sys, time

work, cli, rounds, core, cores, counts, peers = sys.argv[1:8]
rounds, core, cores, peers = int(rounds), int(core), int(cores), peers != "0"
pin = ["taskset", "-c", str(core)]
yardstick = "soundstretch -pitch=7.02"
commands = []
for analysis in ("design", "robust"):
    for count in counts.split():
        k = cores if count == "all" else int(count)
        where = [] if count == "all" else ["taskset", "-c", f"{core}-{core + k - 1}"]
        label = f"tessivar --analysis {analysis}, " + (f"all {k} cores" if count == "all" else
                                                        "one core" if k == 1 else f"{k} cores")
        commands.append((label, where + [cli, "process", "IN", "OUT", "--pitch", "150", "--analysis", analysis,
                                         "--force", "--quiet"]))
commands.append((yardstick, pin + ["soundstretch", "IN", "OUT", "-pitch=7.02"]))
if peers:
    commands += [
        ("sox pitch 702", pin + ["sox", "IN", "OUT", "pitch", "702"]),
        ("Rubber Band R2 -p 7.02", pin + ["rubberband", "-q", "-p", "7.02", "IN", "OUT"]),
        ("Rubber Band R3 -3 -F -p 7.02", pin + ["rubberband", "-q", "-3", "-F", "-p", "7.02", "IN", "OUT"]),
    ]

def length(path):
    out = subprocess.run(["soxi", "-D", path], capture_output=True, text=True, check=True).stdout
    return float(out)

def run(argv, src, dst):
    argv = [src if a == "IN" else dst if a == "OUT" else a for a in argv]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

with open("/proc/loadavg") as f:
    print(f"load average at the start: {f.read().split()[0]}")
for name, title in (("mono8", "8000 Hz mono"), ("mono44", "44100 Hz mono"), ("stereo48", "48000 Hz stereo")):
    src = os.path.join(work, name + ".wav")
    seconds = length(src)
    walls = {label: [] for label, _ in commands}
    cpus = {label: [] for label, _ in commands}
    for r in range(rounds + 1):  # the first round warms the caches and is not counted
        for label, argv in commands:
            wall, cpu = run(argv, src, os.path.join(work, "out.wav"))
            if r > 0:
                walls[label].append(wall)
                cpus[label].append(cpu)
    yard = statistics.median(walls[yardstick])
    yard_cpu = statistics.median(cpus[yardstick])
    print(f"\n{seconds:.0f} s of speech, {title}, pitch up a fifth; median of {rounds} interleaved runs")
    print("| Command | Wall time | Real-time factor | Time / soundstretch | CPU time | CPU / soundstretch |")
    print("|---|---|---|---|---|---|")
    for label, _ in commands:
        t, c = statistics.median(walls[label]), statistics.median(cpus[label])
        print(f"| {label} | {t:.3f} s | {seconds / t:.0f}x | {t / yard:.2f} | {c:.3f} s | {c / yard_cpu:.2f} |")
PY
