#!/usr/bin/env bash
# Builds the Debian package of this checkout as the release ships it, and nothing else
# (no tests): natively for amd64, cross-built for arm64 or armhf. Meant for a fresh
# Debian root (tools/suite/debian-root.sh --package-only OUT), so the package does not
# depend on what the builder has installed.
#
#   tools/package.sh ARCH [BUILD_DIR]          ARCH: amd64, arm64 or armhf
#
# BUILD_DIR defaults to build-release-ARCH; the package is left there. Its file times
# are the commit's (SOURCE_DATE_EPOCH, unless already set), so the same commit gives
# the same package.
. "$(dirname "$0")/lib/help.sh"
set -euo pipefail
me=tools/package.sh
cd "$(dirname "$0")/.."
src=$PWD

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $me ARCH [BUILD_DIR]" >&2
  exit 2
fi
arch=$1
command -v dpkg >/dev/null || { echo "$me needs Debian's dpkg and apt-get" >&2; exit 1; }
native=$(dpkg --print-architecture)
build=$(realpath -m "${2:-build-release-$arch}")
toolchain=()
case $arch in
  "$native") triplet= ;;
  arm64) triplet=aarch64-linux-gnu ;;
  armhf) triplet=arm-linux-gnueabihf ;;
  *) echo "$me: no package for $arch on $native (arm64, armhf or $native)" >&2; exit 2 ;;
esac

if [ -z "$triplet" ]; then
  tools/lib/deps.sh g++ make cmake pkg-config libsdl1.2-dev libsdl-image1.2-dev dpkg-dev file
else
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
  # sheetgen, which draws the icons, runs through qemu like the cross build's tests.
  tools/lib/deps.sh "g++-$triplet" make cmake "pkgconf:$arch" "libsdl1.2-dev:$arch" \
    "libsdl-image1.2-dev:$arch" qemu-user-static dpkg-dev file
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/$triplet.cmake")
fi

# The release's bytes are the sources': none of the builder's flags or dpkg settings.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS DEB_BUILD_MAINT_OPTIONS DEB_HOST_ARCH
: "${SOURCE_DATE_EPOCH:=$(git -C "$src" log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH
cmake -S "$src" -B "$build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_BINDIR=games -DBUILD_TESTING=OFF -DKROMBLAX_BENCH=OFF >/dev/null
cmake --build "$build" -j"${KROMBLAX_JOBS:-4}"
rm -f "$build"/kromblax_*.deb
# ar takes its members' modes from the files cpack writes, so those follow the umask.
(umask 022 && cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/kromblax_*.deb)
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] ||
  { echo "$me: ${deb##*/} says Architecture: $(dpkg-deb -f "$deb" Architecture)" >&2; exit 1; }
echo "$arch package: $deb"
