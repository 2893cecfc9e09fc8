#!/usr/bin/env bash
# What the game is compiled and linked with, configured as each kind of builder does:
# our own build keeps its path maps and hardening; a distribution's build, whose flags
# map the paths, keeps its own, with nothing of ours added twice or after them; a
# packager's DEB_HOST_ARCH and DEB_BUILD_MAINT_OPTIONS are taken; and a cross build that
# runs nothing of the target's draws the same icons with a sheetgen built for this
# machine, whatever the target's flags.
#
#   tests/tools/test_build_flags.sh BUILD_DIR       (this build, for its icons)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
here_build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' TERM INT HUP
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

# configure NAME ENV... -- CMAKE_ARGS...: a build of its own, configured only, in a
# clean environment but for ENV; its compile and link lines in $dir/compile, $dir/link.
configure() {
  local name=$1 envs=()
  shift
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  dir=$scratch/$name
  env -i PATH="$PATH" HOME="$scratch" "${envs[@]}" cmake -G "Unix Makefiles" -S "$src" -B "$dir" \
    -DBUILD_TESTING=OFF -DKROMBLAX_BENCH=OFF "$@" >"$dir.log" 2>&1 ||
    { cat "$dir.log" >&2; fail "$name: the configure failed"; return 1; }
  sed -n 's/^CXX_FLAGS = //p' "$dir/CMakeFiles/kromblax.dir/flags.make" >"$dir/compile"
  cp "$dir/CMakeFiles/kromblax.dir/link.txt" "$dir/link"
}

# count WORD FILE: how often WORD stands in FILE's words.
count() { tr ' ' '\n' <"$2" | grep -cxF -- "$1" || true; }

# expect NAME FILE WORD TIMES...: each WORD stands TIMES times in the build's FILE.
expect() {
  local name=$1 file=$2 word times
  shift 2
  while [ $# -gt 0 ]; do
    word=$1 times=$2
    shift 2
    [ "$(count "$word" "$dir/$file")" = "$times" ] ||
      fail "$name: $word is $(count "$word" "$dir/$file") times in the $file line, not $times: $(cat "$dir/$file")"
  done
}

# (run in the sources, whose path dpkg maps as ours does)
dpkg_flags() { (cd "$src" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
have_dpkg=0
command -v dpkg-buildflags >/dev/null && have_dpkg=1

ours_src=-ffile-prefix-map=$src=.
if configure ours -- -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  ours_build=-ffile-prefix-map=$dir=build
  expect ours compile "$ours_src" 1 "$ours_build" 1 -fstack-protector-strong 1 -D_FORTIFY_SOURCE=2 1
  expect ours link -Wl,-z,relro 1 -Wl,-z,now 1
  echo "our own build: our path maps and hardening"
fi

if configure unhardened -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKROMBLAX_HARDEN=OFF; then
  expect unhardened compile "$ours_src" 1 -fstack-protector-strong 0
  expect unhardened link -Wl,-z,now 0
  grep -q '^-- Hardening' "$dir.log" && fail "unhardened: says it hardens: $(grep '^-- Hardening' "$dir.log")"
  echo "KROMBLAX_HARDEN=OFF: no hardening, our path maps"
fi

# Fedora's and Arch's flags: their own maps and hardening, no DEB_BUILD_MAINT_OPTIONS.
other="-O2 -ffile-prefix-map=/builddir/kromblax=/usr/src/debug/kromblax -Wp,-D_FORTIFY_SOURCE=3"
other+=" -fstack-protector-strong"
if configure other-distribution CFLAGS="$other" CXXFLAGS="$other" LDFLAGS="-Wl,-z,relro -Wl,-z,now" \
     -- -DCMAKE_BUILD_TYPE=None; then
  expect other-distribution compile "$ours_src" 0 "-ffile-prefix-map=$dir=build" 0 -fstack-protector-strong 1 -D_FORTIFY_SOURCE=2 0 \
    -U_FORTIFY_SOURCE 0 -Wp,-D_FORTIFY_SOURCE=3 1
  expect other-distribution link -Wl,-z,now 1
  echo "another distribution's flags: only theirs"
fi

if [ "$have_dpkg" = 1 ]; then
  # As dh passes them: dpkg's flags, CPPFLAGS folded in, and the packager's options.
  cflags="$(dpkg_flags CXXFLAGS) $(dpkg_flags CPPFLAGS)"
  if configure debian DEB_BUILD_MAINT_OPTIONS=hardening=+all CFLAGS="$cflags" CXXFLAGS="$cflags" \
       LDFLAGS="$(dpkg_flags LDFLAGS)" -- -DCMAKE_BUILD_TYPE=None; then
    expect debian compile "$ours_src" 1 "-ffile-prefix-map=$dir=build" 0 -fstack-protector-strong 1 \
      -D_FORTIFY_SOURCE=2 1
    expect debian link -Wl,-z,relro 1 -Wl,-z,now 1
    grep -q '^-- Hardening (dpkg-buildflags.*not added): .*-Wl,-z,now' "$dir.log" ||
      fail "debian: the flags the packager asked for are not recorded: $(grep '^-- Hardening' "$dir.log")"
    echo "Debian's flags: only theirs, no link flag twice, the packager's hardening recorded"
  fi

  # The packager's options win over ours, and the architecture named is the one asked.
  if configure packager DEB_HOST_ARCH=armhf DEB_BUILD_MAINT_OPTIONS="hardening=-format,-bindnow" \
       -- -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
    expect packager compile -Wformat 0 -fstack-protector-strong 1
    expect packager link -Wl,-z,now 0 -Wl,-z,relro 1
    grep -q '^-- Hardening (dpkg-buildflags, armhf)' "$dir.log" ||
      fail "packager: DEB_HOST_ARCH not taken: $(grep '^-- Hardening' "$dir.log")"
    echo "a packager's DEB_HOST_ARCH and DEB_BUILD_MAINT_OPTIONS: taken"
  fi
else
  echo "not checked, with no dpkg-buildflags here: Debian's flags and a packager's options"
fi

# A cross build as dh makes one: no toolchain file, no emulator, the target's flags in
# CXXFLAGS: here one that breaks sheetgen, as a target's -m options would on this
# machine. The icons are this build's icons.
target_flags="-O2 -ffile-prefix-map=$src=. -Dstring_view=only_for_the_target"
if configure cross CXXFLAGS="$target_flags" CFLAGS="$target_flags" \
     -- -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$(uname -m)" -DCMAKE_BUILD_TYPE=None; then
  if cmake --build "$dir" --target kromblax_icons >"$dir.build.log" 2>&1; then
    for size in 32 64 128 256; do
      icon=packaging/icons/${size}x$size/kromblax.png
      cmp -s "$here_build/$icon" "$dir/$icon" || fail "cross: $icon is not this build's"
    done
    echo "a cross build without an emulator: the icons drawn on this machine, the same"
  else
    tail -n 20 "$dir.build.log" >&2
    fail "cross: the icons were not made"
  fi
fi
exit "$failed"
