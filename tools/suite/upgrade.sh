#!/usr/bin/env bash
# Upgrades our Debian package as a player's system would: the package of BUILD_DIR
# installed, then a scratch next version (the version raised and a CHANGELOG.md entry
# for it, built from a copy of this tree) installed over it while the game runs under
# Xvfb, then purged. Checks the files, the menu entry and the history at each step and
# that nothing is left. It installs and removes packages on this system, so it runs
# only as root on a throwaway one (tools/suite/debian-root.sh's root).
#
#   tools/suite/upgrade.sh BUILD_DIR       BUILD_DIR: configured with CMAKE_INSTALL_BINDIR=games
set -euo pipefail
me=tools/suite/upgrade.sh
usage="usage: $me BUILD_DIR"
[ "${1:-}" != --help ] || { echo "$usage"; exit 0; }
[ $# -eq 1 ] || { echo "$usage" >&2; exit 2; }
cd "$(dirname "$0")/../.."
src=$PWD
build=$(realpath "$1")
[ "$(id -u)" -eq 0 ] || { echo "$me installs packages: run it as root, in a throwaway root" >&2; exit 1; }
! dpkg-query -W -f='${Status}' kromblax 2>/dev/null | grep -q installed ||
  { echo "$me: kromblax is installed here already; this is no scratch system" >&2; exit 1; }

work=$(mktemp -d)
. tests/install/xserver.sh
cleanup() {
  xserver_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
fail() { echo "FAIL: $*" >&2; exit 1; }
apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
    --no-install-recommends "$@" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install $*"; }
}
tools/lib/deps.sh xvfb xauth x11-utils x11-apps imagemagick desktop-file-utils dpkg-dev python3

bindir=$(sed -n 's/^CMAKE_INSTALL_BINDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$bindir" = games ] || fail "$build puts the launcher in $bindir, not games, as our package does"
version=$(sed -nE 's/^project\(kromblax VERSION ([0-9]+\.[0-9]+)\.([0-9]+).*/\1.\2/p' CMakeLists.txt)
next=${version%.*}.$((${version##*.} + 1))
newest=$(sed -nE '0,/^## /s/^## [^ ]+ \(([0-9-]+)\)$/\1/p' CHANGELOG.md)
: "${SOURCE_DATE_EPOCH:=$(date -u -d "$newest" +%s)}"
export SOURCE_DATE_EPOCH

echo "== the package of $version =="
(umask 022 && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/old" >/dev/null)
old_deb=$(ls "$work"/old/kromblax_*.deb)

echo "== a scratch $next: version raised, a CHANGELOG.md entry, built as our package is =="
mkdir "$work/next"
tools/lib/checkout-files.sh | (cd "$src" && xargs -0 cp --parents -t "$work/next")
sed -i -E "s/^(project\(kromblax VERSION )$version/\1$next/" "$work/next/CMakeLists.txt"
{ sed -n '1,/^## /{/^## /!p}' CHANGELOG.md
  printf '## %s (%s)\n\nA scratch release that tests the upgrade.\n\n' "$next" "$(date -u -d "$newest + 1 day" +%F)"
  sed -n '/^## /,$p' CHANGELOG.md; } >"$work/next/CHANGELOG.md"
cmake -S "$work/next" -B "$work/next-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_BINDIR=games \
  -DBUILD_TESTING=OFF -DKROMBLAX_BENCH=OFF >/dev/null
cmake --build "$work/next-build" -j"${KROMBLAX_JOBS:-$(nproc)}" >/dev/null
(umask 022 && cd "$work/next-build" && cpack -G DEB >/dev/null)
next_deb=$(ls "$work"/next-build/kromblax_*.deb)
[ "$(dpkg-deb -f "$next_deb" Version)" = "$next" ] || fail "the scratch package is not $next"

# The installed package as a player sees it: every file it lists, the menu entry, the
# history as its CHANGELOG.md has it.
check_installed() {
  local want=$1 changelog=$2
  [ "$(dpkg-query -W -f='${Version}' kromblax)" = "$want" ] || fail "kromblax $want is not the one installed"
  dpkg-query -L kromblax >"$work/files"
  while IFS= read -r f; do [ -e "$f" ] || fail "$f, listed by the package, is missing"; done <"$work/files"
  [ -x /usr/games/kromblax ] || fail "no launcher at /usr/games/kromblax"
  desktop-file-validate /usr/share/applications/kromblax.desktop || fail "the menu entry does not validate"
  grep -qxF Exec=/usr/games/kromblax /usr/share/applications/kromblax.desktop || fail "the menu entry starts something else"
  python3 tests/install/history.py --installed / "$changelog" "$want" || fail "the history of $want"
}

echo "== $version installed =="
apt_install "$old_deb"
check_installed "$version" CHANGELOG.md
cp "$work/files" "$work/old-files"

xserver_start "$work"
(cd / && DISPLAY=$display SDL_VIDEODRIVER=x11 exec timeout -k 5 110 /usr/games/kromblax >"$work/game.log" 2>&1) &
game_pid=$!
for _ in $(seq 100); do
  DISPLAY=$display xwininfo -name 'KROMBLAX(?)' >/dev/null 2>&1 && break
  kill -0 "$game_pid" 2>/dev/null || { cat "$work/game.log"; fail "the game of $version ended at start"; }
  sleep 0.1
done

echo "== $next installed over it, with the game of $version running =="
apt_install "$next_deb"
kill -0 "$game_pid" 2>/dev/null || { cat "$work/game.log"; fail "the running game ended during the upgrade"; }
check_installed "$next" "$work/next/CHANGELOG.md"
zcat /usr/share/doc/kromblax/changelog.gz | grep -q "^kromblax ($version) " ||
  fail "the upgraded changelog lost $version"
# What the old package had and the new one has not must be gone.
comm -23 <(sort "$work/old-files") <(sort "$work/files") | while IFS= read -r f; do
  [ ! -e "$f" ] || [ -d "$f" ] || fail "$f of $version is left after the upgrade"
done
kill -TERM "$game_pid"
rc=0
wait "$game_pid" || rc=$?
game_pid=
[ "$rc" = 0 ] || { cat "$work/game.log"; fail "the game of $version ended with status $rc on SIGTERM"; }
(cd / && "$src/tests/install/launcher_draws_ship.sh" /usr/games/kromblax) || fail "the upgraded launcher drew no ship"

echo "== purged =="
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q kromblax >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get purge kromblax"; }
! dpkg-query -W -f='${Status}' kromblax 2>/dev/null | grep -q . ||
  fail "dpkg still knows kromblax: $(dpkg-query -W -f='${Status}' kromblax)"
sort -u "$work/old-files" "$work/files" | while IFS= read -r f; do
  # Folders the system has for everyone stay; ours go.
  if [ -d "$f" ]; then
    case $f in */kromblax | */kromblax/*) fail "$f is left after the purge" ;; esac
  elif [ -e "$f" ] || [ -L "$f" ]; then
    fail "$f is left after the purge"
  fi
done
echo "upgrade $version -> $next with the game running, then purge: clean"
