#!/usr/bin/env bash
# Installs what is missing, builds, and measures: the frame, wave reset and
# long-session memory benchmarks on SDL's dummy driver, then the game against a bare
# fill + flip in a real window under Xvfb, on classic SDL 1.2 and on sdl12-compat.
# With "web": the browser build in headless Chromium against the native game and
# against a canvas page of our own, its size and its time to the first frame. With
# "web-phone": the frames from a key, a touch and a gamepad press to the move, then the
# same as "web" on an emulated touch phone played by touch, then with its CPU slowed
# four times.
# With "web-session": a long session played by touch, its memory and its keys.
#
#   tools/bench.sh [seconds per window run, default 20] [build dir, default build-bench]
#   tools/bench.sh web [seconds per window run, default 20] [build dir, default build-bench]
#   tools/bench.sh web-phone [seconds per window run, default 20] [build dir, default build-bench]
#   tools/bench.sh web-session [frames, default 100000]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=native
case "${1:-}" in
  web | web-phone | web-session)
    mode=$1
    shift
    ;;
esac

if [ "$mode" = web-session ]; then
  tools/deps.sh chromium
  tools/web.sh build build-web
  echo "== a long session in headless Chromium, ${1:-100000} frames =="
  exec /usr/bin/python3 tools/perf/web_input.py session --frames "${1:-100000}"
fi

seconds=${1:-20}
build=${2:-build-bench}

if [ "$mode" != native ]; then
  tools/deps.sh g++ make cmake pkg-config libsdl1.2-dev libsdl-image1.2-dev libbenchmark-dev \
    xvfb xdotool x11-utils chromium
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKROMBLAX_BENCH=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target kromblax flipclock
  tools/web.sh build build-web
  # The site is build-web/site where the build makes one, else build-web itself: the
  # scripts find it.
  if [ "$mode" = web ]; then
    echo "== the web build in headless Chromium, ${seconds} s per run =="
    exec /usr/bin/python3 tools/perf/web_measure.py --build "$build" --seconds "$seconds"
  fi
  echo "== touch, pad and key latency on a touch phone =="
  /usr/bin/python3 tools/perf/web_input.py latency
  echo
  # All at the same time: throttled, each page is compared above an idle page's CPU,
  # which only means something measured at the same moment.
  echo "== on a touch phone, played by touch, all at the same time, ${seconds} s per run =="
  /usr/bin/python3 tools/perf/web_measure.py --build "$build" --seconds "$seconds" --phone \
    --together
  echo
  echo "== the same with the pages' CPU slowed 4 times =="
  exec /usr/bin/python3 tools/perf/web_measure.py --build "$build" --seconds "$seconds" \
    --phone --throttle 4 --together
fi

tools/deps.sh g++ make cmake pkg-config libsdl1.2-dev libsdl-image1.2-dev libbenchmark-dev \
  imagemagick xvfb xdotool x11-utils libsdl1.2-compat

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKROMBLAX_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target kromblax bench_frame flipclock perf_baseline

echo "== benchmarks (dummy video driver) =="
"$build"/bench/bench_frame
echo
echo "== real window under Xvfb, ${seconds} s per run =="
/usr/bin/python3 tools/perf/window.py "$build" --seconds "$seconds"
