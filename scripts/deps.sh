#!/usr/bin/env bash
# Installs everything Tessivar's build, tests, benchmarks and demo need on
# Debian 12: the native toolchain, clang with libFuzzer (and llvm-symbolizer
# for its reports) for the fuzz targets, the MinGW-w64 cross compiler, Wine
# (32-bit, from the i386 architecture) with a virtual display for the window
# tests, the libraries the hosts and tests use, the LV2 and LADSPA headers
# with the Linux hosts that the plug-in tests load the plug-ins into (among
# them PipeWire's daemon, its command-line clients and its filter-chain
# module, whose LV2 support is lilv), and
# Debian's pybind11, numpy, pytest and packaging tools for the Python
# module, with Dask and torch for its pipeline tests, Slurm and munge for
# the cluster test, help2man for the man pages, debhelper, dh-python and
# lintian for the Debian packages, git for the documentation's test (a
# fresh clone), and the locale sources the tests compile a German locale
# from.
# Safe to run again: it does nothing when everything is present. Packages
# named as arguments are installed as well.
set -euo pipefail

packages=(
  build-essential cmake pkg-config python3 time locales
  clang-14 libclang-rt-14-dev llvm-14
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
  wine wine32:i386 xvfb xauth
  googletest libbenchmark-dev libsndfile1-dev libpugixml-dev libfftw3-dev
  espeak-ng sox imagemagick fonts-wine parallel
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-setuptools python3-wheel python3-pip
  python3-venv python3-pytest python3-soundfile
  python3-distributed python3-torch
  slurm-wlm munge
  lv2-dev ladspa-sdk sordi lilv-utils lv2proc ffmpeg ardour
  pipewire pipewire-bin libpipewire-0.3-modules libspa-0.2-modules liblilv-0-0
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  git help2man man-db debhelper dh-python lintian
)

# Scripts of their own (deps-web.sh) name the packages they add.
packages+=("$@")

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi
as_root apt-get update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
