#!/usr/bin/env bash
# Makes data/voice.wav, the bundled voice recording that the demo and the
# README's first command use: a few seconds of synthetic English speech
# from espeak-ng, mono, 22050 Hz, 16-bit PCM, small enough to keep in the
# repository. espeak-ng's output is the same from run to run for one version
# of espeak-ng, so the file only changes when this script does.
# Usage: scripts/make-voice.sh [OUTPUT]   (default: data/voice.wav)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$here/data/voice.wav}"

text="Tessivar changes the pitch of a voice, and keeps its timing. One, two, three."
tmp="$(mktemp "$(dirname "$out")/.voice.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
# espeak-ng speaks at 22050 Hz, 16-bit, mono already; -s sets words per
# minute, -p the voice's pitch (0-99).
espeak-ng -v en-gb -s 155 -p 45 -w "$tmp" "$text"
chmod 644 "$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "Wrote $out" >&2
