#!/usr/bin/env bash
# Checks the sprite-sheet guard against SDL_image on the SDL 1.2 that LD_LIBRARY_PATH
# picks: over the loader tests' sheets, the fuzzer's corpus (BUILD_DIR-fuzz/corpus, when
# tools/suite/fuzz.sh has run) and any folders given, each PNG also cut and with bytes flipped.
# Fails when the guard passes a sheet SDL_image never returns from, or refuses one it loads.
#
#   tools/suite/guard-check.sh [BUILD_DIR [DIR...]]
. "$(dirname "$0")/../lib/help.sh"
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath -m "${1:-build}")
extra=("${@:2}")
jobs=${JOBS:-$(nproc)}
cmake --build "$build" -j"$jobs" --target sheet_seeds sheet_probe >/dev/null
probe=$build/tests/sheet_probe

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/seeds" "$work/files"
"$build/tests/sheet_seeds" "$work/seeds" >/dev/null
dirs=("$work/seeds")
[ -d "$build-fuzz/corpus" ] && dirs+=("$build-fuzz/corpus")
dirs+=("${extra[@]}")

sdl=$(ldd "$probe" | awk '$1 ~ /^libSDL-1\.2\.so/ { print $3; exit }')
echo "== guard check: on $(realpath "$sdl") =="
python3 tests/fuzz/guard_check.py "$probe" "${dirs[@]}" --jobs "$jobs" --work "$work/files" \
  --keep "$build/guard-wrong-side"
