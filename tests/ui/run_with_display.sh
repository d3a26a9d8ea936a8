#!/bin/sh
# Runs a command on a virtual X display of its own (Xvfb through xvfb-run),
# so window tests never depend on a display being there. The display stays up
# until the Wine server of the prefix has exited, so no Wine process outlives it.
#   run_with_display.sh <wine> <program.exe> [arguments...]
set -u
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" sh -c '
  "$@"
  status=$?
  wineserver -w
  exit $status' run_with_display "$@"
