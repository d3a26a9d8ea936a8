#!/usr/bin/env bash
# Voice quality of tessivar against its peers on real and synthetic speech.
#   bench/quality/run.sh [build-dir] [work-dir] [quality.py options...]
# Installs what it needs (praat, the peers, numpy and scipy, the packages
# whose recordings it uses), builds the command line when the build has none,
# and prints the tables (also kept in work-dir/report.txt, with every figure
# in work-dir/results.csv). Outputs are kept in work-dir, so a second run only
# redoes what is missing; --fresh remakes tessivar's own.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build/linux}"
work="${2:-$here/build/quality}"
shift $(( $# < 2 ? $# : 2 ))

packages=(praat rubberband-cli sox soundstretch python3-numpy python3-scipy python3-matplotlib
          codec2-examples pocketsphinx-testdata alsa-utils asterisk-core-sounds-en-wav
          klettres-data ktuberling-data asterisk-core-sounds-es-wav asterisk-core-sounds-ru-wav
          asterisk-core-sounds-fr-wav)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  echo "Installing: ${missing[*]}" >&2
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ! -x "$build/bin/tessivar" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DTESSIVAR_BUILD_BENCH=OFF
  cmake --build "$build" -j "$(nproc)" --target tessivar
fi
mkdir -p "$work"
# Debian's interpreter, which has Debian's numpy and scipy.
exec /usr/bin/python3 "$here/bench/quality/quality.py" --cli "$build/bin/tessivar" --work "$work" "$@"
