#!/bin/sh
# interchange.sh LINUX_TOOL WINDOWS_TOOL WINE WINEPREFIX
# Exit 0 when both directions work, 77 (skipped) when the Windows build or
# Wine is not there, 1 otherwise.
set -u
linux_tool=$1 windows_tool=$2 wine=$3
export WINEPREFIX="$4" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -x "$windows_tool" ] && [ ! -f "$windows_tool" ]; then
  echo "SKIPPED: no Windows build at $windows_tool (configure and build the win32 preset beside this build)"
  exit 77
fi
if [ -z "$wine" ] || ! command -v "$wine" >/dev/null 2>&1; then
  echo "SKIPPED: wine is not installed"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tessivar-interchange.XXXXXX") || exit 1
run_id="$$-$(date +%s)"
key_root="Software\\TessivarInterchange\\$run_id"
cleanup() {
  "$wine" reg delete "HKCU\\$key_root" /f >/dev/null 2>&1
  "$wine" reg delete "HKCU\\Software\\TessivarInterchange" /f >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
failed=0
step() { echo "== $*"; }
fail() { echo "FAILED: $*"; failed=1; }
windows_name() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# Linux writes, Windows reads.
step "Linux build writes"
mkdir -p "$work/linux-registry"
TESSIVAR_REGISTRY_DIR="$work/linux-registry" "$linux_tool" write "$work/from-linux" "$key_root\\FromLinux" linux \
  || fail "the Linux build could not write"
reg_file="$work/linux-registry/HKEY_CURRENT_USER.reg"
[ -f "$reg_file" ] || fail "no registry file at $reg_file"
step "Wine imports the Linux registry file"
"$wine" reg import "$(windows_name "$reg_file")" || fail "reg import refused the Linux registry file"
step "Windows build checks"
"$wine" "$windows_tool" check "$(windows_name "$work/from-linux")" "$key_root\\FromLinux" linux \
  || fail "the Windows build did not read what the Linux build wrote"

# Windows writes, Linux reads.
step "Windows build writes"
"$wine" "$windows_tool" write "$(windows_name "$work/from-windows")" "$key_root\\FromWindows" windows \
  || fail "the Windows build could not write"
step "Wine exports the keys"
mkdir -p "$work/windows-registry"
"$wine" reg export "HKCU\\$key_root\\FromWindows" "$(windows_name "$work/windows-registry/HKEY_CURRENT_USER.reg")" /y \
  || fail "reg export failed"
step "Linux build checks"
TESSIVAR_REGISTRY_DIR="$work/windows-registry" "$linux_tool" check "$work/from-windows" "$key_root\\FromWindows" windows \
  || fail "the Linux build did not read what the Windows build wrote"

[ $failed -eq 0 ] && echo "interchange: both directions agree"
exit $failed
