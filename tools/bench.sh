#!/usr/bin/env bash
# Installs what is missing, builds, and measures: the frame, wave reset and
# long-session memory benchmarks on SDL's dummy driver, then the game against a bare
# fill + flip in a real window under Xvfb, on classic SDL 1.2 and on sdl12-compat.
# With "web": the browser build in headless Chromium against the native game and
# against a canvas page of our own, its size and its time to the first frame.
#
#   tools/bench.sh [seconds per window run, default 20] [build dir, default build-bench]
#   tools/bench.sh web [seconds per window run, default 20] [build dir, default build-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
web=0
if [ "${1:-}" = web ]; then
  web=1
  shift
fi
seconds=${1:-20}
build=${2:-build-bench}

if [ "$web" = 1 ]; then
  tools/deps.sh g++ make cmake pkg-config libsdl1.2-dev libsdl-image1.2-dev libbenchmark-dev \
    xvfb xdotool x11-utils chromium
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKROMBLAX_BENCH=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target kromblax flipclock
  tools/web.sh build build-web
  echo "== the web build in headless Chromium, ${seconds} s per run =="
  exec /usr/bin/python3 tools/perf/web_measure.py --site build-web/site --build "$build" \
    --seconds "$seconds"
fi

tools/deps.sh g++ make cmake pkg-config libsdl1.2-dev libsdl-image1.2-dev libbenchmark-dev \
  imagemagick xvfb xdotool x11-utils libsdl1.2-compat

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKROMBLAX_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target kromblax bench_frame flipclock perf_baseline

echo "== benchmarks (dummy video driver) =="
"$build"/bench/bench_frame
echo
echo "== real window under Xvfb, ${seconds} s per run =="
/usr/bin/python3 tools/perf/measure.py "$build" --seconds "$seconds"
