#!/usr/bin/env bash
# Builds the release's source tarball as Debian would, with the example packaging of
# packaging/debian/: as an ordinary user, with the network cut, its tests on; then
# lintian on the source and binary packages (no warning or error), the autopkgtest on
# the installed package, and a cross build for arm64 from the same tarball. Meant for a
# fresh Debian root of its own, as root (it installs the build dependencies and adds a
# user): tools/suite/debian-root.sh --distro bookworm.
#
#   tools/suite/distro.sh [OUT_DIR]
#
# OUT_DIR (default build-distro) holds the tarball, the packages and the logs.
. "$(dirname "$0")/../lib/help.sh"
set -euo pipefail
me=tools/suite/distro.sh
cd "$(dirname "$0")/../.."
[ $# -le 1 ] || { echo "usage: $me [OUT_DIR]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$me needs root (it installs packages and adds a user)" >&2; exit 1; }
out=$(realpath -m "${1:-build-distro}")
cross=arm64
user=builder
jobs=${KROMBLAX_JOBS:-$(nproc)}

tools/lib/deps.sh git dpkg-dev debhelper lintian autopkgtest file
version=$(sed -nE 's/^project\(kromblax VERSION ([0-9][0-9.]*)[ )].*/\1/p' CMakeLists.txt)
name=kromblax-$version
rm -rf "$out"
mkdir -p "$out"
tools/release.sh --only source "$out/release" >/dev/null

# The tarball as Debian's orig tarball, unpacked, the example's debian/ put in.
id -u "$user" >/dev/null 2>&1 || useradd --create-home "$user"
work=$out/build
mkdir "$work"
cp "$out/release/$name.tar.gz" "$work/kromblax_$version.orig.tar.gz"
tar -C "$work" -xzf "$work/kromblax_$version.orig.tar.gz"
tree=$work/$name
cp -a "$tree/packaging/debian" "$tree/debian"
# The example names the release it was written for; a later one gets its own entry,
# as a packager's dch -v would make.
packaged=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
if [ "${packaged%-*}" != "$version" ]; then
  { printf 'kromblax (%s-1) unstable; urgency=medium\n\n  * New upstream release.\n\n' "$version"
    printf ' -- %s  %s\n\n' "$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Maintainer)" \
      "$(date -u -R)"
    cat "$tree/debian/changelog"; } >"$tree/debian/changelog.new"
  mv "$tree/debian/changelog.new" "$tree/debian/changelog"
fi
chown -R "$user:" "$work"

# as_builder LOG COMMAND...: in the tree, as the ordinary user, in a network namespace
# of its own (nothing but a loopback that is down), its output in OUT_DIR/LOG.
as_builder() {
  local log=$out/$1 status=0
  shift
  (cd "$tree" && unshare --net -- runuser -u "$user" -- env -u MAKEFLAGS HOME="/home/$user" \
      DEB_BUILD_OPTIONS="parallel=$jobs" "$@") >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    # ctest's verbose output puts a failed case's own words far above the end.
    grep -E '^[0-9]+: (FAIL|SKIP)' "$log" >&2 || true
    echo "$me: $* failed (status $status); the whole log is $log" >&2
    exit 1
  fi
}

# step NAME: says what is done, and how long the last step took.
step_started=
step() {
  [ -z "$step_started" ] || echo "   $((SECONDS - step_started)) s"
  step_started=$SECONDS
  echo "== $me: $* =="
}

step "the build dependencies"
apt-get build-dep -q -y "$tree" >"$out/build-dep.log" 2>&1 ||
  { tail -n 30 "$out/build-dep.log" >&2; exit 1; }

step "dpkg-buildpackage as $user, no network, tests on"
as_builder native.log dpkg-buildpackage -us -uc
grep -E '^[0-9]+% tests passed|tests? (failed|skipped)' "$out/native.log" || true
changes=$(ls "$work"/kromblax_*_"$(dpkg --print-architecture)".changes)

step "lintian on the source and binary packages"
(cd "$work" && runuser -u "$user" -- lintian --fail-on error,warning --display-info "$changes") \
  | tee "$out/lintian.log"
echo "no warning or error on: $(sed -n '/^Files:/,/^[^ ]/s/^ .* //p' "$changes" | tr '\n' ' ')"

step "the autopkgtest, on the package installed here"
autopkgtest --output-dir "$out/autopkgtest" "$changes" -- null >"$out/autopkgtest.log" 2>&1 ||
  { tail -n 40 "$out/autopkgtest.log" >&2; echo "$me: the autopkgtest failed" >&2; exit 1; }
grep -E '^play ' "$out/autopkgtest.log"

step "dpkg-buildpackage -a $cross, cross and nocheck, from the same tarball"
dpkg --add-architecture "$cross"
apt-get update -q >"$out/cross-deps.log" 2>&1
apt-get install -q -y --no-install-recommends "crossbuild-essential-$cross" >>"$out/cross-deps.log" 2>&1 &&
  apt-get build-dep -q -y -a "$cross" --build-profiles=cross,nocheck "$tree" >>"$out/cross-deps.log" 2>&1 ||
  { tail -n 30 "$out/cross-deps.log" >&2; exit 1; }
as_builder cross.log dpkg-buildpackage -a "$cross" --build-profiles=cross,nocheck -B -us -uc
deb=$(ls "$work"/kromblax_*_"$cross".deb)
[ "$(dpkg-deb -f "$deb" Architecture)" = "$cross" ] || { echo "$me: ${deb##*/} is not for $cross" >&2; exit 1; }
dpkg-deb -x "$deb" "$out/cross-root"
file "$out/cross-root/usr/libexec/kromblax/kromblax" | tee "$out/cross-file.txt" | grep -q 'ARM aarch64' ||
  { cat "$out/cross-file.txt" >&2; echo "$me: the game in ${deb##*/} is not an arm64 program" >&2; exit 1; }

step "done"
cp "$work"/*.deb "$work"/*.dsc "$out/"
ls -l "$out"/*.deb
