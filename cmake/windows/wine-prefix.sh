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
wineserver -w
test -f "$prefix/system.reg"
