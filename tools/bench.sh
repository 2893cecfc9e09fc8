#!/usr/bin/env bash
# Installs what is missing, builds and measures. What each mode measures, how each
# figure is counted and the goals are in docs/performance.md, with the commands:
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

# The browser measurements stand on the browser suite's harness and its packages.
web_build() {
  tools/deps.sh chromium
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    tools/deps.sh nodejs npm
  fi
  tools/web.sh build build-web
  npm ci --prefix build-web/web-tests --no-audit --no-fund --loglevel=error
}
site_args=(--site build-web/site --modules build-web/web-tests)

if [ "$mode" = web-session ]; then
  web_build
  echo "== a long session in headless Chromium, ${1:-100000} frames =="
  exec node tools/perf/session.js "${site_args[@]}" --frames "${1:-100000}"
fi

seconds=${1:-20}
build=${2:-build-bench}

if [ "$mode" != native ]; then
  tools/deps.sh g++ make cmake pkg-config libsdl1.2-dev libsdl-image1.2-dev libbenchmark-dev \
    xvfb xdotool x11-utils
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKROMBLAX_BENCH=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target kromblax flipclock
  web_build
  web_args=("${site_args[@]}" --build "$build" --seconds "$seconds")
  if [ "$mode" = web ]; then
    echo "== the web build in headless Chromium, ${seconds} s per run =="
    exec node tools/perf/web.js "${web_args[@]}"
  fi
  echo "== touch, pad and key latency on a touch phone =="
  node tools/perf/latency.js "${site_args[@]}"
  echo
  # All at the same time: throttled, each page is compared above an idle page's CPU,
  # which only means something measured at the same moment.
  echo "== on a touch phone, played by touch, all at the same time, ${seconds} s per run =="
  node tools/perf/web.js "${web_args[@]}" --phone --together
  echo
  echo "== the same with the pages' CPU slowed 4 times =="
  exec node tools/perf/web.js "${web_args[@]}" --phone --throttle 4 --together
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
