#!/usr/bin/env bash
# The release's packages are reproducible: built twice, from two copies of the sources at
# paths of different lengths, with different umasks, one after the other, as
# tools/release.sh builds them (same SOURCE_DATE_EPOCH), they are the same byte for byte.
#
#   tests/tools/test_release_reproducible.sh deb
#   tests/tools/test_release_reproducible.sh windows PREFIX SOURCES
#
# deb: the native package (tools/package.sh). windows: the zip and the installer
# (tools/windows.sh), each copy given a copy of the libraries already built in PREFIX
# from SOURCES, so they are not built again. Where they differ, diffoscope (when
# installed) says how.
set -euo pipefail
usage() {
  echo "usage: $0 deb | windows PREFIX SOURCES" >&2
  exit 2
}
[ $# -ge 1 ] || usage
what=$1
case $what in
  deb) [ $# -eq 1 ] || usage ;;
  windows) [ $# -eq 3 ] || usage; prefix=$(realpath "$2"); sources=$(realpath "$3") ;;
  *) usage ;;
esac
src=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' TERM INT HUP
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1700000000} KROMBLAX_JOBS=${KROMBLAX_JOBS:-2}
# A test installs nothing: what the package build lacks makes it skip, named.
export KROMBLAX_DEPS_CHECK=1
[ "$what" != deb ] || command -v dpkg >/dev/null ||
  { echo "SKIP: no dpkg, which builds the Debian package"; exit 77; }
# Outside a checkout (an unpacked release) the checkout-files script says why and skips.
status=0
"$src/tools/lib/checkout-files.sh" >"$scratch/files" || status=$?
[ "$status" = 0 ] || exit "$status"

# build DIR UMASK: a copy of the checkout's files in DIR, built there under UMASK; the
# packages end up in DIR/out.
build() {
  local dir=$1 mask=$2 log status=0
  log=$scratch/build-${dir##*/}.log
  (
    umask "$mask"
    mkdir -p "$dir/out"
    (cd "$src" && xargs -0 cp -P --parents -t "$dir/src") <"$scratch/files"
    case $what in
      deb)
        "$dir/src/tools/package.sh" "$(dpkg --print-architecture)" "$dir/build"
        cp "$dir/build"/kromblax_*.deb "$dir/out/"
        ;;
      windows)
        mkdir -p "$dir/build"
        cp -a "$prefix" "$dir/build/"
        "$dir/src/tools/windows.sh" --sources "$sources" "$dir/build"
        cp "$dir/build"/kromblax-*-windows-x64.zip "$dir/build"/kromblax-*-windows-x64.exe "$dir/out/"
        ;;
    esac
  ) >"$log" 2>&1 || status=$?
  [ "$status" != 77 ] || { grep '^SKIP: ' "$log"; exit 77; }
  [ "$status" = 0 ] || { tail -n 40 "$log" >&2; echo "FAILED: the build in $dir" >&2; exit 1; }
}

first=$scratch/a
second=$scratch/a-second-copy-at-a-longer-path
mkdir -p "$first/src" "$second/src"
build "$first" 022
sleep 1
build "$second" 002

failed=0
for f in "$first/out"/*; do
  name=${f##*/}
  if cmp -s "$f" "$second/out/$name"; then
    echo "the same: $name ($(stat -c %s "$f") bytes, sha256 $(sha256sum "$f" | cut -c1-16)...)"
  else
    echo "FAILED: $name differs between the two builds" >&2
    failed=1
    if command -v diffoscope >/dev/null; then
      timeout 300 diffoscope --text - "$f" "$second/out/$name" 2>&1 | head -n 80 >&2 || true
    fi
  fi
done
[ -n "$(ls "$first/out")" ] || { echo "FAILED: nothing was built" >&2; failed=1; }
exit "$failed"
