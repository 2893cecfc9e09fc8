#!/usr/bin/env bash
# What roots sharing KROMBLAX_ROOT_CACHE do with it (tools/lib/root-cache.sh), by several
# at once as the release command runs its three: each saving the same base system, each
# keeping what it fetched into the one cache. Every call must succeed and leave whole
# files under their names, and nothing half-written; a root's own folder of archives
# holds the cached packages without being the cache's folder.
#
#   tests/tools/test_root_cache.sh
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
. "$src/tools/lib/root-cache.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' TERM INT HUP
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}
roots=4

# at_once WHAT COMMAND: COMMAND N for each root N, all at once; each must succeed.
at_once() {
  local r pids=()
  for r in $(seq "$roots"); do
    ("$2" "$r") 2>"$scratch/err$r" &
    pids+=($!)
  done
  for r in $(seq "$roots"); do
    wait "${pids[r - 1]}" || fail "$1 $r failed: $(cat "$scratch/err$r")"
  done
}

# Roots of the same base system: files big enough that their tarballs take a while
# to write, so the saves overlap.
for r in $(seq "$roots"); do
  mkdir -p "$scratch/root$r/usr/lib" "$scratch/root$r/etc"
  head -c 8000000 /dev/zero >"$scratch/root$r/usr/lib/big"
  echo bookworm >"$scratch/root$r/etc/debian_version"
done
cache=$scratch/cache
mkdir "$cache"
base=$cache/base-bookworm-0123456789abcdef.tar
save() { root_cache_save_base "$scratch/root$1" "$base"; }
at_once "saving base system" save
mkdir "$scratch/unpacked"
tar -C "$scratch/unpacked" -xf "$base" || fail "the saved base system is not a whole tarball"
diff -r "$scratch/root1" "$scratch/unpacked" >/dev/null || fail "the saved base system is not the root's files"
left=$(find "$cache" -name '*.part')
[ -z "$left" ] || fail "half-written files left: $left"
[ "$(stat -c %a "$base")" = 644 ] || fail "the base system's tarball has mode $(stat -c %a "$base")"

# Roots that fetched packages, most of them the same ones, keeping them at once.
archives=$cache/archives-bookworm
mkdir -p "$archives/partial"
for r in $(seq "$roots"); do mkdir -p "$scratch/fetched$r"; done
for p in libc6 libsdl1.2debian $(seq -f 'only-in-%g' "$roots"); do
  head -c 3000000 /dev/urandom >"$scratch/$p.deb"
done
for r in $(seq "$roots"); do
  cp "$scratch/libc6.deb" "$scratch/libsdl1.2debian.deb" "$scratch/only-in-$r.deb" "$scratch/fetched$r/"
done
keep() { root_cache_keep "$scratch/fetched$1" "$archives"; }
at_once "keeping the packages of root" keep
for p in libc6 libsdl1.2debian $(seq -f 'only-in-%g' "$roots"); do
  cmp -s "$scratch/$p.deb" "$archives/$p.deb" || fail "the cache's $p.deb is not the one fetched"
done
left=$(find "$archives/partial" -type f)
[ -z "$left" ] || fail "half-written files left: $left"

# A later root: its own folder, holding what the cache has.
own=$scratch/root1/var/cache/apt/archives
mkdir -p "$own/partial"
root_cache_fill "$archives" "$own"
for p in libc6 libsdl1.2debian only-in-2; do
  cmp -s "$archives/$p.deb" "$own/$p.deb" || fail "the root's $p.deb is not the cache's"
done
[ ! -e "$own/partial/libc6.deb" ] || fail "the cache's partial files reached the root"
: >"$own/lock"
[ ! -e "$archives/lock" ] || fail "the root's folder of archives is the cache's"
[ "$failed" = 0 ] && echo "ok: $roots roots saved one base system and kept their packages at once"
exit "$failed"
