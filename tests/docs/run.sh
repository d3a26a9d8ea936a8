#!/usr/bin/env bash
# Runs the documentation as a newcomer would: the shell blocks of README.md,
# then of every page in docs/ (in the order README links them, then any page
# it does not link), in a fresh clone of the checkout's HEAD. Each page runs
# in one shell of its own, from the clone's top folder, its ```sh blocks as
# they are and its ```python blocks with Debian's /usr/bin/python3, in
# order. A block whose fence follows the line
#     <!-- docs-test: skip (the reason) -->
# is not run (docs/building.md says which blocks may be). Prints nothing
# when every block passes; else the page, the block and its output.
# Usage: tests/docs/run.sh [CHECKOUT]   (default: this script's checkout)
set -euo pipefail
top="$(cd "${1:-$(dirname "$0")/../..}" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tessivar-docs.XXXXXX")"
trap 'rm -rf "$work"' EXIT
git clone --quiet --no-hardlinks "$top" "$work/clone"
clone="$work/clone"
mkdir -p "$work/home" "$work/share" "$work/tmp"

# Pages in reading order: README, then each docs page at its first link.
pages=(README.md)
while read -r page; do
  [[ " ${pages[*]} " == *" $page "* ]] || pages+=("$page")
done < <(grep -o 'docs/[A-Za-z0-9_.-]*\.md' "$clone/README.md"; cd "$clone" && ls docs/*.md)

# One script per page: each block set apart, with its place for the report.
script_for() {
  awk -v page="$1" '
    BEGIN { print "set -Eeuo pipefail"; print "trap '\''echo \"docs test: failed in $block\" >&2'\'' ERR" }
    /^<!-- docs-test: skip/ { skip = 1; next }
    !inside && /^```(sh|python)[ \t]*$/ {
      inside = 1; lang = substr($0, 4); sub(/[ \t]*$/, "", lang); first = ""; start = NR
      if (!skip) {
        printf "block=%s\n", "\"" page ":" NR + 1 "\""
        if (lang == "python") print "/usr/bin/python3 - <<'\''TESSIVAR_DOCS_PYTHON'\''"
      }
      next
    }
    inside && /^```[ \t]*$/ {
      if (!skip && lang == "python") print "TESSIVAR_DOCS_PYTHON"
      inside = 0; skip = 0; next
    }
    inside { if (!skip) print; next }
    /^```/ { inside = 1; lang = "other"; skip = 1; next }
    NF { skip = 0 }
  ' "$clone/$1"
}

failed=0
for page in "${pages[@]}"; do
  script_for "$page" > "$work/page.sh"
  log="$work/page.log"
  # A process group of its own, so whatever the page left running (a
  # daemon it started in the background) ends with it. The environment is
  # a newcomer's own: a home folder of the test's, nothing pointing into a
  # build tree, no desktop session or sound server to reach.
  set +e
  set -m
  (cd "$clone" && exec env -u LV2_PATH -u LADSPA_PATH -u PYTHONPATH -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR \
      -u PIPEWIRE_REMOTE -u PIPEWIRE_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY \
      -u TESSIVAR_COMMON_APPDATA -u TESSIVAR_REGISTRY_DIR HOME="$work/home" XDG_DATA_DIRS="$work/share:/usr/share" TMPDIR="$work/tmp" \
      timeout 600 bash "$work/page.sh") > "$log" 2>&1 &
  pid=$!
  set +m
  wait "$pid"
  status=$?
  kill -- -"$pid" 2>/dev/null
  set -e
  if [ "$status" -ne 0 ]; then
    echo "docs test: $page failed (exit $status); its output:" >&2
    tail -n 60 "$log" >&2
    failed=1
  fi
done
exit "$failed"
