#!/usr/bin/env bash
# Builds the Debian package as the README does (cpack -G DEB), into a scratch
# directory, and runs lintian on it: any error (E:) or warning (W:) fails. The
# informational tags are printed too. Skips where lintian or dpkg-deb is missing.
# Usage: package_lintian.sh CPACK BUILD_DIR
set -euo pipefail
cpack=$1 build=$2
for tool in lintian dpkg-deb; do
  command -v "$tool" >/dev/null ||
    { echo "SKIP: $tool is not installed (apt-get install lintian), so the package is not checked"; exit 77; }
done
# Debian keeps a games package's programs in /usr/games: a build laid out for another
# distribution makes no package of ours to judge.
bindir=$(sed -n 's/^CMAKE_INSTALL_BINDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$bindir" = games ] ||
  { echo "SKIP: this build puts the launcher in $bindir; our package's build passes -DCMAKE_INSTALL_BINDIR=games"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Bash runs no EXIT trap when a signal ends it: make those an ordinary exit.
trap 'exit 143' TERM INT HUP
fail() { echo "FAIL: $*" >&2; exit 1; }

# Built by someone whose umask lets the group write (Ubuntu's default for users), the
# package must still have Debian's modes.
umask 002
timeout -k 5 120 "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
debs=("$scratch"/kromblax_*.deb)
[ -f "${debs[0]}" ] || { cat "$scratch/cpack.log"; fail "cpack made no kromblax_*.deb"; }
dpkg-deb --info "${debs[0]}" >/dev/null || fail "dpkg-deb cannot read ${debs[0]##*/}"

# Lintian's own exit status would also count informational tags on some versions:
# let it report, and judge its lines.
rc=0
timeout -k 5 240 lintian --fail-on none --info --pedantic "${debs[0]}" \
  >"$scratch/lintian.out" 2>"$scratch/lintian.err" || rc=$?
cat "$scratch/lintian.out"
[ "$rc" = 0 ] || { cat "$scratch/lintian.err"; fail "lintian did not run (status $rc)"; }
! grep -q '^[EW]: ' "$scratch/lintian.out" || fail "lintian reports errors or warnings on ${debs[0]##*/}"
echo "lintian: no errors or warnings on ${debs[0]##*/}"
