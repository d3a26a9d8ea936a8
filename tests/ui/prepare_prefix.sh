#!/bin/sh
# Makes the window tests' Wine prefix ($WINEPREFIX): a fresh configuration in
# which Wine manages its windows itself. There is no window manager on the
# virtual display, and Wine would otherwise wait for one whenever a window is
# hidden or destroyed.
set -eu
wineboot -i
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
wineserver -w
