#!/usr/bin/env bash
# tools/suite/wine.sh BUILD_DIR: the Windows pass of tools/test.sh. It runs when
# KROMBLAX_WINDOWS_SOURCES names the folder of library sources (see tools/windows.sh) and
# says plainly when it does not; with KROMBLAX_WINDOWS_REQUIRED set, not running fails.
. "$(dirname "$0")/../lib/help.sh"
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
if [ -z "${KROMBLAX_WINDOWS_SOURCES:-}" ]; then
  echo "== windows: SKIPPED: KROMBLAX_WINDOWS_SOURCES names no folder of library sources," \
       "so the Windows build is not made or tested (README, Windows) =="
  [ -z "${KROMBLAX_WINDOWS_REQUIRED:-}" ] || { echo "the Windows pass is required here" >&2; exit 1; }
  exit 0
fi
echo "== windows: mingw-w64 $(x86_64-w64-mingw32-gcc -dumpversion 2>/dev/null || echo '(to install)')," \
     "sources from $KROMBLAX_WINDOWS_SOURCES =="
tools/windows.sh --test "$build"
echo "== windows: $(wine --version 2>/dev/null) passed =="
