#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: on the SDL 1.2 the game links
# against, again on sdl12-compat (through LD_LIBRARY_PATH) where that is another library,
# and in an AddressSanitizer + UndefinedBehaviorSanitizer build. Before each pass it says
# which libSDL that pass loads, and tells the tests, which fail if another one ran. Every
# pass runs, also after one failed; a table of them ends the run (tools/lib/passes.sh).
#
#   tools/test.sh [--list] [--pass NAME]... [BUILD_DIR]
#
# --list names the passes; --pass NAME runs that one again alone, with the passes it
# stands on (an install or a build, quick when nothing changed). BUILD_DIR defaults to
# build; the sanitizer build goes beside it, in BUILD_DIR-asan, the sheet loader's fuzzer
# in BUILD_DIR-fuzz, the web build, played in headless Chromium, in BUILD_DIR-web, and
# the Windows build, played under Wine, in BUILD_DIR-win (when KROMBLAX_WINDOWS_SOURCES
# names the library sources).
#
# A new pass is one add_pass line in the list at the end: NAME, the passes it needs
# (comma-separated, or -), and the command.
set -euo pipefail
cd "$(dirname "$0")/.."
pass_usage="usage: tools/test.sh [--list] [--pass NAME]... [BUILD_DIR]"
pass_command=tools/test.sh
. tools/lib/passes.sh
pass_options "$@"
[ ${#pass_args[@]} -le 1 ] || { echo "$pass_usage" >&2; exit 2; }
src=$PWD
build=$(realpath -m "${pass_args[0]:-build}")
asan=$build-asan
web=$build-web

install_deps() {
  tools/lib/deps.sh g++ make cmake pkg-config libsdl1.2-dev libsdl-image1.2-dev \
    libgtest-dev libbenchmark-dev xvfb xauth xdotool x11-apps x11-utils imagemagick libx11-dev \
    libsdl1.2-compat desktop-file-utils appstream dpkg-dev file python3 zlib1g-dev lintian git \
    devscripts gnupg valgrind
}
jobs=$(nproc)
# The caller's own SDL settings (a window scale from the README, a video driver) would
# change the window the tests look at; each pass below sets what it needs.
while IFS= read -r var; do unset "$var"; done < <(compgen -e | grep -E '^SDL(12COMPAT)?_' || true)

# The libSDL-1.2 file a binary loads in the current environment.
sdl_file() {
  local f
  f=$(ldd "$1" | awk '$1 ~ /^libSDL-1\.2\.so/ { print $3; exit }')
  [ -n "$f" ] && [ -e "$f" ] || { echo "$1 loads no libSDL-1.2" >&2; return 1; }
  realpath "$f"
}

# The SDL version a libSDL-1.2 file is, from the package that installed it (1.2.15 for
# classic SDL, 1.2.60 for Debian 12's sdl12-compat): independent of the library itself.
sdl_version() {
  local owner
  owner=$(dpkg -S "$1" 2>/dev/null | grep -v '^diversion ' | head -n1 | cut -d: -f1 || true)
  [ -n "$owner" ] || { echo "no package owns $1: cannot tell which SDL it is" >&2; return 1; }
  dpkg-query -W -f='${Version}' "$owner" | sed -E 's/^[0-9]+://; s/[-+~].*$//'
}

runtime_name() {
  case "$1" in
    1.2.[0-4][0-9]) echo "classic SDL $1" ;;
    *) echo "sdl12-compat $1" ;;
  esac
}

# The sanitizers' settings for a runtime, into san. Reports go to stderr, so tests that
# read the game's stdout are not disturbed; any report, leak or undefined behaviour
# fails the process.
san_settings() {
  local asan=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1
  asan+=:check_initialization_order=1:strict_init_order=1:strict_string_checks=1
  san=()
  case "$1" in
    1.2.[0-4][0-9]) ;;
    *)
      # SDL2 under sdl12-compat has no frame pointers: only the slow unwinder sees which
      # call of ours a leak inside it comes from, and the suppressions need that. Mesa's
      # GL, which compat presents through by default, is too slow with it, so this pass
      # presents in software.
      asan+=:fast_unwind_on_malloc=0
      san+=(SDL_FRAMEBUFFER_ACCELERATION=0 SDL_RENDER_DRIVER=software)
      ;;
  esac
  san+=("ASAN_OPTIONS=$asan" "LSAN_OPTIONS=suppressions=$src/tests/lsan.supp"
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
}

# The LD_LIBRARY_PATH that loads sdl12-compat for the tests of BUILD_DIR, into libpath;
# where it is not another library than the linked one, the pass skips itself.
compat_libpath() {
  local lib default_file
  lib=$(dpkg -L libsdl1.2-compat 2>/dev/null | grep '/sdl12-compat/libSDL-1.2.so.0$' || true)
  [ -n "$lib" ] || pass_skip "no sdl12-compat folder beside the linked SDL 1.2: one runtime pass"
  libpath=$(dirname "$lib")${default_path:+:$default_path}
  default_file=$(LD_LIBRARY_PATH=$default_path sdl_file "$1/tests/test_runtime")
  [ "$(LD_LIBRARY_PATH=$libpath sdl_file "$1/tests/test_runtime")" != "$default_file" ] ||
    pass_skip "sdl12-compat is the only SDL 1.2 here: one runtime pass"
}

# sdl_pass TITLE BUILD_DIR RUNTIME(linked|compat) SANITIZED(0|1): every case but the
# ones that build our release's files, which the release pass runs once.
sdl_pass() {
  local title=$1 dir=$2 runtime=$3 sanitized=$4
  local file version envs=() report libpath=$default_path
  [ "$runtime" = linked ] || compat_libpath "$dir"
  file=$(LD_LIBRARY_PATH=$libpath sdl_file "$dir/tests/test_runtime")
  version=$(sdl_version "$file")
  if [ "$sanitized" = 1 ]; then
    san_settings "$version"
    envs=("${san[@]}")
  fi
  envs+=("LD_LIBRARY_PATH=$libpath" "KROMBLAX_EXPECT_SDL=$version")
  echo "== $title: $(runtime_name "$version") ($file) =="
  # The runtime test's own report, from inside the process.
  if ! report=$(env "${envs[@]}" SDL_VIDEODRIVER=dummy "$dir/tests/test_runtime" 2>&1); then
    echo "$report"
    echo "this pass does not run on the SDL 1.2 it meant to" >&2
    return 1
  fi
  sed -n 's/^SDL /   loaded: SDL /p' <<<"$report"
  (cd "$dir" && env "${envs[@]}" ctest --output-on-failure -j"$jobs" -LE release)
}

# The cases labelled release: the Debian package cpack builds, under lintian, hardened,
# built twice for the same bytes, and the release command's own test.
release_pass() {
  echo "== release: the package and its checks =="
  (cd "$build" && ctest --output-on-failure -j"$jobs" -L release)
}

configure_and_build() {
  cmake -S "$src" -B "$1" -DBUILD_TESTING=ON "${@:2}" >/dev/null
  cmake --build "$1" -j"$jobs"
}

# The sprite-sheet guard held against SDL_image on a runtime, over the sheets of the
# tests and the corpus the fuzzer left.
guard_pass() {
  local libpath=$default_path
  [ "$1" = linked ] || compat_libpath "$build"
  LD_LIBRARY_PATH=$libpath tools/suite/guard-check.sh "$build"
}

# The same game built for the browser, played by tests/web/ in headless Chromium.
web_build() {
  tools/lib/deps.sh chromium
  # Node runs that suite (and emscripten's own passes); one already on PATH is used as it is.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    tools/lib/deps.sh nodejs npm
  fi
  tools/web.sh build "$web"
  npm ci --prefix "$web/web-tests" --no-audit --no-fund --loglevel=error
}

web_pass() {
  echo "== web: headless $(chromium --version 2>/dev/null | tail -n1), emscripten $(emcc -dumpversion) =="
  (cd "$web" && ctest --output-on-failure -j"$jobs")
}

windows_pass() {
  [ -n "${KROMBLAX_WINDOWS_SOURCES:-}${KROMBLAX_WINDOWS_REQUIRED:-}" ] ||
    pass_skip "KROMBLAX_WINDOWS_SOURCES names no folder of library sources (README, Windows)"
  tools/suite/wine.sh "$build-win"
}

default_path=${LD_LIBRARY_PATH:-}
# Each pass's --about: what it runs, and how long it took on two cores (taskset -c 0,1,
# the rest of the machine busy), nothing to build or install.
add_pass deps         -          --about "installs what is missing (apt-get; sudo unless root); seconds on two cores once installed" \
  install_deps
# The main build lays the launcher out as our Debian package does, so its package
# cases judge that package; the sanitizer build keeps the default, bin.
add_pass build        deps       --about "configures and builds build/ (RelWithDebInfo, tests and benchmarks, the launcher in games/ as our package has it); under a minute on two cores" \
  configure_and_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_BINDIR=games
add_pass native       build      --about "every ctest case but the release ones (unit, e2e under Xvfb, install, tools) on the linked SDL; about 40 s on two cores" \
  sdl_pass "linked runtime" "$build" linked 0
add_pass compat       build      --about "the same cases again on sdl12-compat; about 1 min on two cores" \
  sdl_pass "again on sdl12-compat" "$build" compat 0
# The sprite-sheet loader fuzzed for a while, then the guard on each runtime.
add_pass fuzz         build      --about "libFuzzer on the sheet loader for 90 s (build-fuzz/, clang); 1.5 min on two cores" \
  tools/suite/fuzz.sh 90 "$build"
add_pass guard        build      --about "the sheet guard against SDL_image over the test sheets, the corpus and their cuts; about 3 min on two cores" \
  guard_pass linked
add_pass guard-compat build      --about "the same on sdl12-compat; about 3 min on two cores" \
  guard_pass compat
add_pass asan-build   deps       --about "builds build-asan/ (Debug, AddressSanitizer + UBSan); under a minute on two cores" \
  configure_and_build "$asan" -DCMAKE_BUILD_TYPE=Debug -DKROMBLAX_SANITIZE=ON -DKROMBLAX_BENCH=OFF
add_pass asan         asan-build --about "every ctest case but the release ones under the sanitizers; about 3 min on two cores" \
  sdl_pass "sanitizers" "$asan" linked 1
add_pass asan-compat  asan-build --about "the same on sdl12-compat; about 3.7 min on two cores" \
  sdl_pass "sanitizers on sdl12-compat" "$asan" compat 1
add_pass web-build    deps       --about "builds the site in build-web/ (emscripten) and its test packages (npm ci); about a minute on two cores" \
  web_build
add_pass web          web-build  --about "the browser suite in headless Chromium; about 3.3 min on two cores" \
  web_pass
add_pass windows      -          --about "the Windows build and its cases under Wine (needs KROMBLAX_WINDOWS_SOURCES); about 2.4 min on two cores" \
  windows_pass
add_pass release      build      --about "the ctest cases labelled release: the Debian package, lintian, its hardening, built twice for the same bytes, the release command; about 20 s on two cores" \
  release_pass
# Our package upgraded over itself with the game running, then purged: only where the
# system is a throwaway one (tools/suite/debian-root.sh's root says so).
upgrade_pass() {
  [ -n "${KROMBLAX_SCRATCH_SYSTEM:-}" ] ||
    pass_skip "installs and purges the package: only in a throwaway root (tools/suite/debian-root.sh)"
  tools/suite/upgrade.sh "$build"
}
add_pass upgrade      build      --about "in a Debian root only: the package, a scratch next version installed over the running game, then purged; about 11 s on two cores" \
  upgrade_pass
# Every mode of tools/bench.sh for a few seconds, on the builds above: a change that
# breaks a measurement fails here. No figure is judged.
add_pass bench        build,web-build --about "every mode of tools/bench.sh --smoke, to its end, judging no figure; about 1.5 min on two cores" \
  tools/bench.sh --smoke --build "$build" --web-build "$web"
run_passes
