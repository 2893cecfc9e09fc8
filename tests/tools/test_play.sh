#!/usr/bin/env bash
# tools/play.sh as a player runs it, in a copy of the checkout: it builds the game in the
# copy's build/ and starts it there, beside its sheet, where it plays until asked to end
# (SDL's dummy video driver; SIGTERM is SDL's quit). It installs nothing here
# (KROMBLAX_DEPS_CHECK): when a package it asks for is missing, the test is skipped,
# naming it.
#
#   tests/tools/test_play.sh COPY_DIR
#
# COPY_DIR is kept from one run to the next, so a second run builds only what changed.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 COPY_DIR" >&2; exit 2; }
src=$(cd "$(dirname "$0")/../.." && pwd)
copy=$1
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# What the native build reads; file times kept, so an unchanged copy builds nothing. Two
# runs at once in one build (two ctest) take turns with the copy.
mkdir -p "$copy"
exec 9>"$copy.lock"
flock 9
for part in CMakeLists.txt LICENSE AUTHORS CHANGELOG.md src assets cmake tools packaging bench; do
  rm -rf "${copy:?}/$part.new"
  cp -R -p "$src/$part" "$copy/$part.new"
  rm -rf "${copy:?}/$part"
  mv "$copy/$part.new" "$copy/$part"
done
# The package's texts state the facts the tests hold.
mkdir -p "$copy/tests"
cp -p "$src/tests/facts.json" "$copy/tests/"

log=$copy/play.log
(cd "$copy" && exec env SDL_VIDEODRIVER=dummy KROMBLAX_DEPS_CHECK=1 tools/play.sh </dev/null >"$log" 2>&1) &
pid=$!
trap 'kill -KILL "$pid" 2>/dev/null || true' EXIT
# It is the game once tools/play.sh has handed its process over.
while [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != kromblax ]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    cat "$log" >&2
    [ "$status" -ne 77 ] || { echo "SKIP: tools/play.sh would install what is missing"; exit 77; }
    fail "tools/play.sh ended with status $status before the game started"
  fi
  sleep 0.1
done
[ "$(readlink "/proc/$pid/cwd")" = "$(cd "$copy/build" && pwd -P)" ] ||
  fail "the game runs in $(readlink "/proc/$pid/cwd"), not in build/"
[ -f "$copy/build/sample.png" ] || fail "no sample.png beside the game in build/"
# Playing: still there a moment later, then it ends as SDL's quit asks, with status 0.
sleep 1
kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; fail "the game ended by itself"; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
trap - EXIT
[ "$status" -eq 0 ] || { cat "$log" >&2; fail "the game ended with status $status after SIGTERM"; }
echo "tools/play.sh built the game in build/, started it beside its sheet, and it quit with 0"
