#!/usr/bin/env bash
# tests/e2e/next_windows.sh SOURCE BUILD VERSION TOOLCHAIN PREFIX: the installer of the
# same tree built as VERSION, in BUILD, from the libraries in PREFIX: the next release
# the upgrade cases install over this one.
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: $0 SOURCE BUILD VERSION TOOLCHAIN PREFIX" >&2; exit 2; }
source=$1 build=$2 version=$3 toolchain=$4 prefix=$5
log=$build.log
mkdir -p "$build"
if ! { cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
         -DKROMBLAX_WINDOWS_PREFIX="$prefix" -DKROMBLAX_VERSION="$version" \
         -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
       cmake --build "$build" -j2 &&
       (cd "$build" && cpack -G NSIS); } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "next_windows.sh: version $version did not build; the whole log is $log" >&2
  exit 1
fi
installer=$build/kromblax-$version-windows-x64.exe
[ -f "$installer" ] || { echo "next_windows.sh: cpack made no $installer" >&2; exit 1; }
echo "next_windows.sh: made $installer"
