#!/usr/bin/env bash
# tools/windows.sh [--sources DIR] [--test] [BUILD_DIR]: the game for 64-bit Windows,
# cross-built here, as a zip and an installer in BUILD_DIR (default build-win).
#
# The libraries are built from the source files in DIR (or $KROMBLAX_WINDOWS_SOURCES),
# each checked against the digest in packaging/windows/sources.sha256, into a prefix in
# BUILD_DIR named by those digests and the compiler's version: a second run builds
# them again only when one of these changed. --test then runs the real-window tests
# under Wine (ctest -L windows).
set -euo pipefail

sources=${KROMBLAX_WINDOWS_SOURCES:-}
run_tests=0
build=
while [ $# -gt 0 ]; do
  case $1 in
    --sources) sources=$2; shift 2 ;;
    --sources=*) sources=${1#--sources=}; shift ;;
    --test) run_tests=1; shift ;;
    -h|--help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "windows.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
# Both are named from where the command was given.
build=$(realpath -m "${build:-build-win}")
[ -z "$sources" ] || sources=$(realpath -m "$sources")
cd "$(dirname "$0")/.."
list=packaging/windows/sources.sha256

# needs WHY: what the build needs and where upstream publishes it; then stop.
needs() {
  echo "windows.sh: $1" >&2
  echo "It needs these files in one folder, given as --sources DIR or KROMBLAX_WINDOWS_SOURCES=DIR:" >&2
  grep -v '^#' "$list" | while read -r digest file where; do
    printf '  %s\n    SHA-256 %s\n    from: %s\n' "$file" "$digest" "$where" >&2
  done
  exit 2
}

[ -n "$sources" ] || needs "no folder of library sources given."
[ -d "$sources" ] || needs "$sources is not a folder."
missing=()
while read -r digest file _; do
  if [ ! -f "$sources/$file" ]; then
    missing+=("$file")
  elif ! echo "$digest  $sources/$file" | sha256sum --quiet -c - >/dev/null 2>&1; then
    echo "windows.sh: $sources/$file is not the file it should be:" \
         "its SHA-256 is $(sha256sum "$sources/$file" | cut -d' ' -f1), wanted $digest." >&2
    exit 1
  fi
done < <(grep -v '^#' "$list")
[ ${#missing[@]} -eq 0 ] || needs "missing from $sources: ${missing[*]}."

packages=(g++ make cmake pkg-config dpkg-dev autoconf automake libtool xz-utils bzip2
          g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 nsis imagemagick)
[ "$run_tests" = 0 ] || packages+=(python3 wine xvfb xdotool x11-apps x11-utils libx11-dev)
tools/lib/deps.sh "${packages[@]}"

# The DLLs' time stamps are one fixed time (2012-01-01), not the commit's nor the
# build's: the same sources and compiler give the same libraries, so a prefix built once
# serves every commit, and a release built on it is the same bytes as one built afresh.
libs_epoch=1325376000
# The prefix is named by everything that goes into it.
key=$( { cat "$list" packaging/windows/build-libs.sh; x86_64-w64-mingw32-gcc --version
         x86_64-w64-mingw32-ld --version; echo "$libs_epoch"; } | sha256sum | cut -c1-16)
mkdir -p "$build"
prefix=$build/libs-$key
if [ -f "$prefix/.built" ]; then
  echo "windows.sh: libraries already built in $prefix"
else
  rm -rf "$prefix"
  echo "windows.sh: building zlib, libpng, SDL and SDL_image into $prefix (log: $prefix.log)"
  if ! SOURCE_DATE_EPOCH=$libs_epoch packaging/windows/build-libs.sh "$sources" "$prefix" \
       >"$prefix.log" 2>&1; then
    tail -n 40 "$prefix.log" >&2
    echo "windows.sh: the libraries did not build; the whole log is $prefix.log" >&2
    exit 1
  fi
  touch "$prefix/.built"
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/packaging/windows/mingw-w64-x86_64.cmake" \
      -DKROMBLAX_WINDOWS_PREFIX="$prefix" -DKROMBLAX_WINDOWS_SOURCES="$sources" \
      -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_TESTING="$([ "$run_tests" = 1 ] && echo ON || echo OFF)"
cmake --build "$build" -j"${KROMBLAX_JOBS:-6}"
(cd "$build" && cpack -G "ZIP;NSIS")
echo "windows.sh: made"
ls -l "$build"/kromblax-*-windows-x64.zip "$build"/kromblax-*-windows-x64.exe

if [ "$run_tests" = 1 ]; then
  ctest --test-dir "$build" -L windows --output-on-failure -j"${KROMBLAX_JOBS:-6}"
fi
