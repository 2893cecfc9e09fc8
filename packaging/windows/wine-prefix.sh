#!/usr/bin/env bash
# wine-prefix.sh DIR: a fresh Wine prefix for the tests to copy, one per run (making one
# takes seconds, copying it a fraction of that).
set -euo pipefail
prefix=$(realpath -m "$1")
rm -rf "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
# No display: nothing here needs one, and no X server is left waiting on the prefix.
unset DISPLAY
wineboot -i >/dev/null 2>&1
# By default Wine keeps a window's pixels in a buffer of its own and copies them to X
# out of step with the program's drawing: one screenshot in 40 to 250 then shows the top
# of one frame over the bottom of the next. Drawing through X at once shows each frame
# whole, as Windows does.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v ClientSideGraphics /t REG_SZ /d N /f \
  >/dev/null 2>&1
wineserver -w
grep -q '"ClientSideGraphics"="N"' "$prefix/user.reg"
test -f "$prefix/system.reg"
