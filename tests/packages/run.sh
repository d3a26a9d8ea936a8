#!/usr/bin/env bash
# Tessivar as a user gets it, twice:
#  1. the Debian packages, built from a fresh clone of the checkout's HEAD
#     with dpkg-buildpackage (the source package, and the binaries: the
#     product alone, no tests), checked by lintian (no error or warning in
#     either), installed with apt-get, used with no
#     environment variable set, then purged: nothing of theirs may remain;
#  2. `cmake --install` of BUILD (the CI's build tree) into a prefix of its
#     own, used with the search paths pointed there, then removed.
# Both are used alike: the command shifts a file, lv2ls lists both plug-ins,
# ffmpeg's ladspa filter finds the library by name, python3 imports the
# module, man shows every page, bash completes the subcommands, and a C++
# program outside the tree builds against the engine with pkg-config and
# with CMake's find_package and shifts a file. The one version (CMake's
# project) must be in each. Prints nothing on success.
# Usage: tests/packages/run.sh BUILD   (needs root for apt-get)
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: run.sh BUILD}" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tessivar-packages.XXXXXX")"
packages=(tessivar tessivar-plugins python3-tessivar libtessivar-engine5 libtessivar-engine-dev)
installed=0
# The data folders the plug-in library makes at its start-up, with nothing
# set (docs/host-abi.md): the machine's, not the package's, so no purge
# removes them; the test removes them where it made them.
data_folder=/usr/local/share/Kelbrin
[ -e "$data_folder" ] && data_folder_was_there=1 || data_folder_was_there=0

fail() {
  echo "package test: FAILED: $*" >&2
  exit 1
}
# Never leaves our packages on the machine, whatever happened.
cleanup() {
  if [ "$installed" = 1 ]; then
    apt-get -o DPkg::Lock::Timeout=900 purge -y -q "${packages[@]}" >"$work/purge.log" 2>&1 ||
      { echo "package test: purging failed:" >&2; cat "$work/purge.log" >&2; }
  fi
  [ "$data_folder_was_there" = 1 ] || rm -rf "$data_folder"
  rm -rf "$work"
}
trap cleanup EXIT
# Runs a step quietly; on failure shows what it printed.
quiet() {
  local what=$1
  shift
  "$@" >"$work/step.log" 2>&1 || { tail -n 40 "$work/step.log" >&2; fail "$what"; }
}

version=$(sed -n 's/^project(Tessivar VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
IFS=. read -r major minor patch <<<"$version"
lv2_minor=$((65536 * major + 256 * minor + 2 * patch))
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
for p in "${packages[@]}"; do
  if [ -n "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -v '^not-installed$')" ]; then
    fail "$p is on this machine already: this test installs and purges it itself"
  fi
done

# The C++ program of a user: mono float samples in, shifted samples out.
mkdir -p "$work/program"
cat >"$work/program/shift.cpp" <<'CPP'
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/api/offline_shifter.h"

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    std::vector<float> in;
    float chunk[4096];
    for (size_t n; (n = std::fread(chunk, sizeof(float), 4096, stdin)) > 0;) in.insert(in.end(), chunk, chunk + n);
    std::vector<float> out(in.size());
    tv::Shift(in.data(), out.data(), in.size(), std::atoi(argv[1]), std::atof(argv[2]) / 100.0f);
    std::fwrite(out.data(), sizeof(float), out.size(), stdout);
}
CPP
cat >"$work/program/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(shift CXX)
find_package(Tessivar 5 REQUIRED)
add_executable(shift shift.cpp)
target_compile_features(shift PRIVATE cxx_std_17)
target_link_libraries(shift PRIVATE Tessivar::engine)
CMAKE
sox "$top/data/voice.wav" -t f32 "$work/voice.f32"
frames=$(soxi -s "$top/data/voice.wav")

# Uses an installation as a user does, in a shell whose environment is
# exactly `env` (no variable of the caller's): PREFIX is where it is.
use() {
  local label=$1 prefix=$2
  shift 2
  local env=(env -i "HOME=$work/home" "PATH=/usr/sbin:/usr/bin:/sbin:/bin" "$@")
  local run="$work/run-$label"
  rm -rf "$run" "$work/home"
  mkdir -p "$run" "$work/home"
  cp "$top/data/voice.wav" "$run/"
  in_env() { (cd "$run" && "${env[@]}" bash -c "$1") >"$work/step.log" 2>&1 ||
    { tail -n 40 "$work/step.log" >&2; fail "$label: $1"; }; }
  got() { (cd "$run" && "${env[@]}" bash -c "$1" 2>&1) || true; }

  [ "$(got 'tessivar --version')" = "tessivar $version" ] || fail "$label: tessivar --version says $(got 'tessivar --version')"
  in_env 'tessivar process voice.wav voice-150.wav --pitch 150 --quiet'
  [ "$(soxi -s "$run/voice-150.wav")" = "$frames" ] || fail "$label: the shifted file is not as long as the input"
  in_env 'tessivar info | grep -q "^library: *'"$prefix"'/lib/.*tessivar/libtessivar.so$"'

  local listed
  listed=$(got lv2ls)
  for uri in urn:tessivar:lv2:mono urn:tessivar:lv2:stereo; do
    grep -qx "$uri" <<<"$listed" || fail "$label: lv2ls does not list $uri: $listed"
  done
  # One name, maker and licence per plug-in in both formats, the version in
  # the LV2 minor version and the LADSPA copyright.
  for kind in mono stereo; do
    in_env "lv2info urn:tessivar:lv2:$kind | grep -q 'Name: *Tessivar ($kind)\$'"
    in_env "lv2info urn:tessivar:lv2:$kind | grep -q 'Author: *The Tessivar developers\$'"
    in_env "analyseplugin $prefix/lib/ladspa/tessivar.so | grep -qx 'Plugin Name: \"Tessivar ($kind)\"'"
  done
  in_env "analyseplugin $prefix/lib/ladspa/tessivar.so | grep -q 'Copyright: \"Tessivar $version, .*MIT licence\"'"
  in_env "analyseplugin $prefix/lib/ladspa/tessivar.so | grep -q 'Maker: \"The Tessivar developers\"'"
  in_env "grep -q 'doap:license <http://opensource.org/licenses/MIT>' $prefix/lib/lv2/tessivar.lv2/tessivar.ttl"
  [ "$(grep -c "lv2:minorVersion $lv2_minor ;" "$prefix/lib/lv2/tessivar.lv2/manifest.ttl")" = 2 ] ||
    fail "$label: the LV2 manifest's minor version is not $lv2_minor"
  in_env 'ffmpeg -nostdin -loglevel error -y -i voice.wav -af ladspa=file=tessivar:plugin=tessivar_mono:controls=c0=-5:latency=1 ffmpeg.wav'
  [ "$(soxi -s "$run/ffmpeg.wav")" = "$frames" ] || fail "$label: ffmpeg's output is not as long as the input"

  [ "$(got '/usr/bin/python3 -c "import tessivar; print(tessivar.__version__)"')" = "$version" ] ||
    fail "$label: python3 imports $(got '/usr/bin/python3 -c "import tessivar; print(tessivar.__file__, tessivar.__version__)"')"
  in_env '/usr/bin/python3 -c "
import soundfile, tessivar
audio, rate = soundfile.read(\"voice.wav\", dtype=\"float32\")
assert tessivar.shift(audio, rate, semitones=3).shape == audio.shape"'

  # A page for the command and for every subcommand its help lists.
  local commands
  commands=$(got 'tessivar --help' | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
  [ -n "$commands" ] || fail "$label: tessivar --help lists no commands"
  for page in tessivar $(printf 'tessivar-%s ' $commands); do
    in_env "man -w $page >/dev/null && man $page | grep -q 'tessivar'"
  done
  in_env "man tessivar-process | grep -q -- '--pitch'"
  [ "$(got "source $prefix/share/bash-completion/completions/tessivar
            COMP_WORDS=(tessivar pro); COMP_CWORD=1; _tessivar tessivar; echo \${COMPREPLY[*]}
            COMP_WORDS=(tessivar process --ana); COMP_CWORD=2; _tessivar tessivar; echo \${COMPREPLY[*]}")" \
    = "process
--analysis" ] || fail "$label: bash does not complete tessivar's subcommand and option"

  # A program of the user's, outside the tree, both ways.
  rm -rf "$work/program/build"
  in_env "g++ -std=c++17 -O2 $work/program/shift.cpp \$(pkg-config --cflags --libs tessivar) -o shift-pc"
  in_env "cmake -S $work/program -B $work/program/build -DCMAKE_BUILD_TYPE=Release && cmake --build $work/program/build"
  for program in "$run/shift-pc" "$work/program/build/shift"; do
    in_env "$program 22050 150 <$work/voice.f32 >out.f32"
    [ "$(stat -c %s "$run/out.f32")" = "$(stat -c %s "$work/voice.f32")" ] || fail "$label: $program wrote a short output"
    in_env "readelf -d $program | grep -q 'NEEDED.*\[libtessivar-engine.so.$major\]'"
  done
}

# --- 1. the Debian packages --------------------------------------------------
git clone --quiet --no-hardlinks "$top" "$work/src"
# The source package first (it wants the clean tree), then the binaries.
(cd "$work/src" && dpkg-buildpackage -S -us -uc) >"$work/source.log" 2>&1 ||
  { tail -n 30 "$work/source.log" >&2; fail "dpkg-buildpackage -S"; }
(cd "$work/src" && dpkg-buildpackage -b -us -uc -j"$(nproc)") >"$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log" >&2; fail "dpkg-buildpackage -b"; }
changes="$work/tessivar_${version}_$(dpkg --print-architecture).changes"
[ -f "$changes" ] || fail "no $changes: is debian/changelog's version $version?"
for lint in "$work/tessivar_${version}_source.changes" "$changes"; do
  lintian --fail-on error,warning "$lint" >"$work/lintian.log" 2>&1 ||
    { grep -v '^running with root' "$work/lintian.log" >&2; fail "lintian $(basename "$lint")"; }
done
debs=()
for p in "${packages[@]}"; do
  debs+=("$work/${p}_${version}_$(dpkg --print-architecture).deb")
  [ "$(dpkg-deb -f "${debs[-1]}" Version)" = "$version" ] || fail "$p is not version $version"
  dpkg-deb -c "${debs[-1]}" >"$work/contents"
  grep -q "usr/share/doc/$p/copyright$" "$work/contents" || fail "$p carries no copyright file"
done
dpkg-deb -c "$work/libtessivar-engine5_${version}_$(dpkg --print-architecture).deb" >"$work/contents"
grep -q "libtessivar-engine.so.$major -> libtessivar-engine.so.$version$" "$work/contents" ||
  fail "libtessivar-engine5 has no libtessivar-engine.so.$major for its SONAME"

installed=1
quiet "apt-get install" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
  --no-install-recommends "${debs[@]}"
use package /usr
# What the packages put on the machine, to be gone after the purge.
for deb in "${debs[@]}"; do
  dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||'
done | grep -E 'tessivar|Tessivar' | sort -u >"$work/files"
quiet "apt-get purge" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 purge -y -q "${packages[@]}"
installed=0
for p in "${packages[@]}"; do
  if [ -n "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -v '^not-installed$')" ]; then
    fail "$p is left after the purge"
  fi
done
while read -r file; do
  [ ! -e "$file" ] && [ ! -L "$file" ] || fail "$file is left after the purge"
done <"$work/files"

# --- 2. cmake --install into a prefix ----------------------------------------
prefix="$work/prefix"
quiet "cmake --install" cmake --install "$build" --prefix "$prefix"
site=$(cd "$prefix" && ls -d lib/python3*/site-packages)
use prefix "$prefix" "PATH=$prefix/bin:/usr/sbin:/usr/bin:/sbin:/bin" "LV2_PATH=$prefix/lib/lv2" \
  "LADSPA_PATH=$prefix/lib/ladspa" "PYTHONPATH=$prefix/$site" "MANPATH=$prefix/share/man:" \
  "PKG_CONFIG_PATH=$prefix/lib/pkgconfig" "CMAKE_PREFIX_PATH=$prefix" "LD_LIBRARY_PATH=$prefix/lib"
# Everything it installed is in its manifest, and only there (the byte code
# Python wrote on import is the use's, not the installation's).
xargs -d '\n' rm -f <"$build/install_manifest.txt"
find "$prefix" -name __pycache__ -type d -exec rm -rf {} +
find "$prefix" -depth -type d -empty -delete
[ ! -e "$prefix" ] || fail "cmake --install left files its manifest does not name: $(find "$prefix" -type f | head -5)"
