#!/usr/bin/env bash
# Installs what is missing, builds and measures. What each mode measures, how each
# figure is counted and the goals are in docs/performance.md, with the commands:
#
#   tools/bench.sh [OPTIONS] [seconds per window run, default 20] [build dir]
#   tools/bench.sh [OPTIONS] web [seconds per window run, default 20] [build dir]
#   tools/bench.sh [OPTIONS] web-phone [seconds per window run, default 20] [build dir]
#   tools/bench.sh [OPTIONS] web-session [frames, default 100000]
#   tools/bench.sh --smoke [OPTIONS] [native|web|web-phone|web-session]
#
# OPTIONS:
#   --build DIR      the native build (default build-bench): one already configured, as
#                    tools/test.sh's build, is only brought up to date, never configured
#                    again; the build dir given after the seconds says the same
#   --web-build DIR  the web build (default build-web), brought up to date the same way
#
# --smoke runs the mode named, or every mode, for a few seconds each to its end, and
# fails if one fails or leaves out a table it prints; it judges no figure.
. "$(dirname "$0")/lib/help.sh"
set -euo pipefail
cd "$(dirname "$0")/.."
modes=(native web web-phone web-session)
smoke=0
build="build-bench"
web="build-web"
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --build) build=$2; shift ;;
    --web-build) web=$2; shift ;;
    *) break ;;
  esac
  shift
done
mode=native
named=0
case "${1:-}" in
  native | web | web-phone | web-session)
    mode=$1
    named=1
    shift
    ;;
esac

# Each mode's lengths: the ones measured by, and the smoke pass's, which only show that
# everything runs.
if [ "$smoke" = 1 ]; then
  seconds=2
  frames=600
  bench_args=(--benchmark_min_time=0.01 --benchmark_filter=-waves_)
  count_args=(--frames 120)
  window_args=()
  web_args=(--repeat 1 --loads 2)
  latency_args=(--presses 2)
  session_args=(--sample-s 5)
  lighthouse_args=(--runs 1)
else
  seconds=${1:-20}
  frames=${1:-100000}
  bench_args=()
  count_args=()
  window_args=()
  web_args=()
  latency_args=()
  session_args=()
  lighthouse_args=(--runs 3)
  build=${2:-$build}
fi

# A build folder configured already (tools/test.sh's, or one a caller made with flags of
# its own) keeps its configuration; only what is missing or stale is built.
native_build() {
  tools/lib/deps.sh g++ make cmake pkg-config libsdl1.2-dev libsdl-image1.2-dev libbenchmark-dev \
    imagemagick xvfb xdotool x11-utils libsdl1.2-compat valgrind
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKROMBLAX_BENCH=ON >/dev/null
  fi
  cmake --build "$build" -j"$(nproc)" --target "$@"
}

# The browser measurements stand on the browser suite's harness and its packages.
web_build() {
  tools/lib/deps.sh chromium
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    tools/lib/deps.sh nodejs npm
  fi
  tools/web.sh build "$web"
  # npm ci empties the folder first: not while the packages there match the lock file.
  local lock=$web/web-tests/node_modules/.package-lock.json
  if [ ! -f "$lock" ] || [ "$web/web-tests/package-lock.json" -nt "$lock" ]; then
    npm ci --prefix "$web/web-tests" --no-audit --no-fund --loglevel=error
  fi
}

run_native() {
  native_build kromblax bench_frame bench_instructions flipclock perf_baseline
  echo "== benchmarks (dummy video driver) =="
  "$build"/bench/bench_frame "${bench_args[@]}"
  echo
  echo "== instructions per frame, game and bare fill + flip, under callgrind =="
  /usr/bin/python3 -B bench/perf/instructions.py "$build" "${count_args[@]}"
  echo
  echo "== real window under Xvfb, ${seconds} s per run =="
  /usr/bin/python3 -B bench/perf/window.py "$build" --seconds "$seconds" "${window_args[@]}"
}

site_args() {
  site=(--site "$web/site" --modules "$web/web-tests")
}

run_web() {
  native_build kromblax flipclock
  web_build
  site_args
  echo "== the web build in headless Chromium, ${seconds} s per run =="
  node bench/perf/web.js "${site[@]}" --build "$build" --seconds "$seconds" "${web_args[@]}"
  echo
  echo "== Lighthouse's performance score, phone and desktop =="
  node bench/perf/lighthouse.js "${site[@]}" "${lighthouse_args[@]}"
}

run_web-phone() {
  native_build kromblax flipclock
  web_build
  site_args
  local args=("${site[@]}" --build "$build" --seconds "$seconds" "${web_args[@]}")
  echo "== touch, pad and key latency on a touch phone =="
  node bench/perf/latency.js "${site[@]}" "${latency_args[@]}"
  echo
  # All at the same time: throttled, each page is compared above an idle page's CPU,
  # which only means something measured at the same moment.
  echo "== on a touch phone, played by touch, all at the same time, ${seconds} s per run =="
  node bench/perf/web.js "${args[@]}" --phone --together
  echo
  echo "== the same with the pages' CPU slowed 4 times =="
  node bench/perf/web.js "${args[@]}" --phone --throttle 4 --together
}

run_web-session() {
  web_build
  site_args
  echo "== a long session in headless Chromium, ${frames} frames =="
  node bench/perf/session.js "${site[@]}" --frames "$frames" "${session_args[@]}"
}

if [ "$smoke" = 0 ]; then
  "run_$mode"
  exit
fi

# What each mode prints once it has run to its end: a line of each of its tables.
declare -A ends=(
  [native]='^Summary \(medians per frame|^driver +frames +game Ir/frame|^x11 +[0-9]+ |^classic: CPU game|^compat-sw: CPU game'
  [web]='^run 1: browser CPU game / baseline|^run 1: navigation to first frame|^total [0-9]+ bytes|^lighthouse desktop: performance'
  [web-phone]='^median press latency in frames|^run 1: browser CPU game / baseline|^run 1: above an idle page'
  [web-session]='^phases where the ship did not follow|^at the end: key state'
)
[ "$named" = 0 ] || modes=("$mode")
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
failed=()
for m in "${modes[@]}"; do
  echo "==== smoke: $m ===="
  # Each mode to its end even when one before failed; its own commands stop at the
  # first that fails, as they do when measuring.
  set +e
  (set -e; "run_$m") 2>&1 | tee "$log/$m"
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" != 0 ]; then
    failed+=("$m (exit status $status)")
    continue
  fi
  IFS='|' read -ra lines <<<"${ends[$m]}"
  for line in "${lines[@]}"; do
    if ! grep -Eq "$line" "$log/$m"; then
      failed+=("$m (no line like /$line/)")
    fi
  done
done
if [ ${#failed[@]} -gt 0 ]; then
  printf 'smoke: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "smoke: every mode ran to its end: ${modes[*]}"
