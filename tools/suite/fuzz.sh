#!/usr/bin/env bash
# Fuzzes the sprite-sheet loader (guard, then SDL_image, on the dummy video driver) for
# SECONDS with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, starting from
# the loader tests' own sheets. Fails on a crash, a sanitizer report, an input that takes
# longer than the per-input limit, or output that runs away.
#
#   tools/suite/fuzz.sh SECONDS [BUILD_DIR]
#
# BUILD_DIR (default build) is the test build that writes the seed sheets; the fuzzer is
# built beside it in BUILD_DIR-fuzz (clang), which keeps the corpus it grows (corpus/),
# the log of the last run (fuzz.log) and any input that failed (crashes/).
. "$(dirname "$0")/../lib/help.sh"
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
seconds=${1:?usage: tools/suite/fuzz.sh SECONDS [BUILD_DIR]}
build=$(realpath -m "${2:-build}")
fuzz=$build-fuzz

# A sheet bigger than this is cut to it: big sheets only slow the fuzzer down.
max_input_bytes=65536
# A sheet of max_input_bytes loads in well under a second; the hang this guards
# against never ends.
per_input_s=5
# libpng warns a few hundred kilobytes in ten minutes about the fuzzer's files; the hang
# writes megabytes a second, so the time-out comes first and keeps the input.
max_log_bytes=$((128 << 20))

tools/lib/deps.sh clang libclang-rt-dev cmake make pkg-config libsdl1.2-dev \
  libsdl-image1.2-dev libgtest-dev zlib1g-dev
jobs=${JOBS:-$(nproc)}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$build" -DBUILD_TESTING=ON >/dev/null
fi
cmake --build "$build" -j"$jobs" --target sheet_seeds >/dev/null
CC=clang CXX=clang++ cmake -S "$src" -B "$fuzz" -DKROMBLAX_FUZZ=ON -DBUILD_TESTING=OFF \
  -DKROMBLAX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$fuzz" -j"$jobs" --target fuzz_sheet >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$fuzz/corpus" "$fuzz/crashes" "$work/seeds" "$work/tmp"
"$build/tests/sheet_seeds" "$work/seeds" >/dev/null
log=$fuzz/fuzz.log

echo "== fuzz: the sheet loader for ${seconds}s, $(clang --version | head -n1) =="
set +e
TMPDIR=$work/tmp UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$fuzz/tests/fuzz/fuzz_sheet" -max_total_time="$seconds" -timeout="$per_input_s" \
  -max_len="$max_input_bytes" -len_control=0 -dict="$src/tests/fuzz/png.dict" \
  -print_final_stats=1 \
  -artifact_prefix="$fuzz/crashes/" "$fuzz/corpus" "$work/seeds" 2>&1 |
  head -c "$max_log_bytes" >"$log"
status=${PIPESTATUS[0]}
set -e

final_stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n1; }
if [ "$(wc -c <"$log")" -ge "$max_log_bytes" ]; then
  echo "fuzz: the output ran past $max_log_bytes bytes: an input that spins (see $log)" >&2
  status=1
fi
if [ "$status" -ne 0 ]; then
  grep -av '^libpng ' "$log" | tail -n 40 >&2
  echo "fuzz: failed (status $status); inputs kept in $fuzz/crashes/:" >&2
  ls -1 "$fuzz/crashes" >&2
  echo "replay one: $fuzz/tests/fuzz/fuzz_sheet FILE; then make it a case of tests/unit/test_sheets.cpp" >&2
  exit 1
fi
echo "   $(final_stat number_of_executed_units) inputs, $(final_stat average_exec_per_sec) a second," \
  "corpus $(find "$fuzz/corpus" -type f | wc -l) files, nothing found"
