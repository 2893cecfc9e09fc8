#!/usr/bin/env bash
# Checks with hardening-check (devscripts) that ELF files carry PIE, the stack protector,
# checked libc calls, full RELRO and immediate binding; any of them missing fails. FLAGS,
# the build's choice (KROMBLAX_HARDENING_FLAGS, from cmake/hardening.cmake), is said.
#
#   hardened.sh FLAGS ELF...                           the files as they are
#   hardened.sh --package CPACK BUILD_DIR FLAGS        the game inside the package cpack makes
#
# FLAGS is the build's list (;-separated). Skips where hardening-check is missing.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v hardening-check >/dev/null ||
  { echo "SKIP: hardening-check is not installed (apt-get install devscripts)"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' TERM INT HUP

package=0
if [ "${1:-}" = --package ]; then
  package=1 cpack=$2 build=$3
  shift 3
fi
flags=";$1;"
shift

if [ "$package" = 1 ]; then
  command -v dpkg-deb >/dev/null ||
    { echo "SKIP: dpkg-deb is not installed (dpkg), so the package cannot be opened"; exit 77; }
  timeout -k 5 120 "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" \
    >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
  debs=("$scratch"/kromblax_*.deb)
  [ -f "${debs[0]}" ] || { cat "$scratch/cpack.log"; fail "cpack made no kromblax_*.deb"; }
  dpkg-deb -x "${debs[0]}" "$scratch/root"
  set -- "$scratch/root/usr/libexec/kromblax/kromblax"
  echo "${debs[0]##*/}:"
fi
[ $# -gt 0 ] || fail "no file to check"

# PIE, the stack protector, checked calls, RELRO and immediate binding every Debian
# release gives, so they are always asked for. hardening-check also asks any file for
# the CET note (and, on Debian 13, ARM's BTI/PAC note), which a linked program carries
# only when every object in it does: Debian 13's glibc start files carry neither, so no
# program linked there has them, -fcf-protection or not.
help=$(hardening-check --help 2>&1 || true)
skips=(--nocfprotection)
[[ $help != *--nobranchprotection* ]] || skips+=(--nobranchprotection)

for file in "$@"; do
  [ -f "$file" ] || fail "$file: no such file"
  # It reports every check; any that fails makes it exit non-zero.
  hardening-check "${skips[@]}" "$file" || fail "$file lacks hardening it must have"
done
echo "hardened (the build chose: ${flags//;/ })"
