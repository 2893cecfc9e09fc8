#!/usr/bin/env bash
# Cross-builds the game for another CPU with Debian's cross compiler and the target's
# own libraries, runs the in-process and the real-window tests on that build under
# qemu-user, makes the Debian package, installs it and starts its launcher. Every
# program of the build runs through the emulator the build was configured with, so
# no binfmt_misc handler is needed.
#
#   tools/suite/cross.sh [--list] [--pass NAME]... ARCH [BUILD_DIR]     ARCH: arm64 or armhf
#
# BUILD_DIR defaults to build-ARCH; the package is left there. The target's -dev
# packages replace this machine's own (libsdl1.2-dev is not Multi-Arch), so this is
# meant for a Debian root of its own: tools/suite/debian-root.sh --arch ARCH SUITE. Every
# pass runs, also after one failed, and a table of them ends the run (tools/lib/passes.sh).
set -euo pipefail
me=tools/suite/cross.sh
cd "$(dirname "$0")/../.."
src=$PWD
pass_usage="usage: $me [--list] [--pass NAME]... ARCH [BUILD_DIR]"
. tools/lib/passes.sh
pass_options "$@"
set -- "${pass_args[@]}"

if [ "$pass_list" = 0 ] && { [ $# -lt 1 ] || [ $# -gt 2 ]; }; then
  echo "$pass_usage" >&2
  exit 2
fi
arch=${1:-arm64}
pass_command="$me $arch"
case $arch in
  arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64-static ;;
  armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm-static ;;
  *) echo "$me: no cross build for $arch (arm64 or armhf)" >&2; exit 2 ;;
esac
build=$(realpath -m "${2:-build-$arch}")
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
jobs=$(nproc)
while IFS= read -r var; do unset "$var"; done < <(compgen -e | grep -E '^SDL(12COMPAT)?_' || true)

install_deps() {
  command -v dpkg >/dev/null || { echo "$me needs Debian's dpkg and apt-get" >&2; exit 1; }
  local native
  native=$(dpkg --print-architecture)
  if dpkg-query -W -f='${Status}\n' "libsdl1.2-dev:$native" 2>/dev/null | grep -q 'ok installed'; then
    echo "$me: this machine has libsdl1.2-dev:$native, which libsdl1.2-dev:$arch would replace;" \
         "run it in a root of its own: tools/suite/debian-root.sh --arch $arch bookworm" >&2
    exit 1
  fi
  dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
  # The target's compiler and libraries, qemu, and the host's tools the tests use.
  tools/lib/deps.sh "g++-$triplet" make cmake "pkgconf:$arch" "libsdl1.2-dev:$arch" \
    "libsdl-image1.2-dev:$arch" "libgtest-dev:$arch" "libbenchmark-dev:$arch" \
    "libx11-dev:$arch" "zlib1g-dev:$arch" qemu-user-static \
    xvfb xauth xdotool x11-apps x11-utils imagemagick desktop-file-utils appstream \
    dpkg-dev file python3 lintian devscripts
}

# What the build runs its programs with, as its toolchain file says.
build_emulator() {
  emulator=$(sed -n 's/^KROMBLAX_EMULATOR:INTERNAL=//p' "$build/CMakeCache.txt")
  [ -n "$emulator" ] || { echo "$me: the build in $build names no emulator" >&2; exit 1; }
}

cross_build() {
  local started=$SECONDS handler=0
  cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$triplet.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_BINDIR=games -DBUILD_TESTING=ON >/dev/null
  cmake --build "$build" -j"$jobs"
  build_emulator
  echo "   built in $((SECONDS - started)) s"
  # Whether this kernel could run the target's programs by itself: the tests never rely
  # on it, but it is said, so a pass on a machine with a handler is not mistaken for one
  # without.
  "$build/tools/sheetgen" >/dev/null 2>&1 || [ $? -ne 126 ] || handler=none
  if [ "$handler" = none ]; then
    echo "   no binfmt_misc handler runs $arch programs here: each one runs through qemu"
  else
    echo "   note: a binfmt_misc handler runs $arch programs here; the tests name qemu themselves"
  fi
}

# The in-process suite and the tools' tests, or the real window and the installed game,
# told which SDL 1.2 the target's runtime is, from the package holding it.
phase() {
  local sdl_lib sdl_pkg sdl_version
  sdl_lib=$(realpath "/usr/lib/$triplet/libSDL-1.2.so.0")
  sdl_pkg=$(dpkg -S "$sdl_lib" | grep -v '^diversion ' | head -n1 | cut -d: -f1-2)
  sdl_version=$(dpkg-query -W -f='${Version}' "$sdl_pkg" | sed -E 's/^[0-9]+://; s/[-+~].*$//')
  echo "== $arch: $1 under $($qemu --version | head -n1): SDL $sdl_version ($sdl_lib, $sdl_pkg) =="
  (cd "$build" && KROMBLAX_EXPECT_SDL=$sdl_version ctest --output-on-failure -j"$jobs" "${@:2}")
}

# The package, as the README makes it, installed here; its launcher must draw the ship.
# (The game's file is named out here: the trap that puts it back runs after the function.)
game=/usr/libexec/kromblax/kromblax
package_pass() {
  local deb
  build_emulator
  rm -f "$build"/kromblax_*.deb
  (cd "$build" && cpack -G DEB >/dev/null)
  deb=$(ls "$build"/kromblax_*.deb)
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] ||
    { echo "$me: ${deb##*/} says Architecture: $(dpkg-deb -f "$deb" Architecture)" >&2; exit 1; }
  echo "   ${deb##*/}: Depends: $(dpkg-deb -f "$deb" Depends)"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
    --no-install-recommends "$deb" >/dev/null
  # The launcher execs the game's file: for the check, a script in its place hands the
  # packaged binary (diverted beside it) to the emulator.
  $sudo dpkg-divert --local --rename --divert "$game.target" --add "$game"
  restore() {
    $sudo rm -f "$game"
    $sudo dpkg-divert --local --rename --remove "$game"
  }
  trap restore EXIT
  printf '#!/bin/sh\nexec %s "$0.target" "$@"\n' "$emulator" | $sudo tee "$game" >/dev/null
  $sudo chmod 755 "$game"
  (cd / && "$src/tests/install/launcher_draws_ship.sh" /usr/games/kromblax)
  echo "== $arch: the installed package's launcher drew the ship =="
  echo "$arch package: $deb"
}

add_pass deps    -     install_deps
add_pass build   deps  cross_build
add_pass unit    build phase "in-process tests" -E '^(e2e_|install\.)'
add_pass e2e     build phase "real-window and install tests" -R '^(e2e_|install\.)'
add_pass package build package_pass
run_passes
