#!/usr/bin/env bash
# The hardening checks must be able to fail: a small program, built by the build's own
# compiler with the build's hardening, passes the check; built again with one protection
# taken away, for each in turn, the check must fail and say which.
#
#   hardening_check_fails.sh elf CXX FLAGS                  hardened.sh; FLAGS ;-separated
#   hardening_check_fails.sh pe CXX OBJDUMP BUILD_LIBS LIBSSP_DIR   hardened_pe.sh
#
# For Windows the program is linked and stripped as the shipped files are: libssp from
# LIBSSP_DIR, stripped by BUILD_LIBS --strip (packaging/windows/build-libs.sh).
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
mode=$1 cxx=$2
shift 2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' TERM INT HUP
fail() { echo "FAIL: $*" >&2; exit 1; }

# A local buffer whose address escapes (the stack protector's case) and libc calls on it
# with a size known to the compiler (fortify's). Never run: it only has to be built.
cat >"$scratch/probe.cpp" <<'EOF'
#include <cstdio>
#include <cstring>
int main(int argc, char** argv) {
  char line[64];
  std::snprintf(line, sizeof line, "%s", argv[0]);
  std::memcpy(line, argv[0], static_cast<std::size_t>(argc) * 8);
  std::puts(line);
}
EOF

# The cases: what takes each protection away, added after the build's own flags, and
# the start of the check's line that must then say no.
case $mode in
  elf)
    flags=$1
    command -v hardening-check >/dev/null ||
      { echo "SKIP: hardening-check is not installed (apt-get install devscripts)"; exit 77; }
    IFS=';' read -r -a chosen <<<"$flags"
    chosen=(-O2 "${chosen[@]}")
    cases=(
      "stack protector|-fno-stack-protector|Stack protected"
      "fortify|-U_FORTIFY_SOURCE|Fortify Source functions"
      "PIE|-fno-PIE -no-pie|Position Independent Executable"
      "RELRO|-Wl,-z,norelro|Read-only relocations"
      "immediate binding|-Wl,-z,lazy|Immediate binding"
    )
    libs=()
    probe=$scratch/probe
    check() { "$here/hardened.sh" "$flags" "$probe"; }
    finish() { :; }
    ;;
  pe)
    objdump=$1 build_libs=$2 libssp=$3
    chosen=(-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 "-L$libssp")
    cases=(
      "stack protector|-fno-stack-protector|stack protector"
      "fortify|-U_FORTIFY_SOURCE|fortify"
      "ASLR|-Wl,--disable-dynamicbase|DYNAMIC_BASE"
      "high-entropy ASLR|-Wl,--disable-high-entropy-va|HIGH_ENTROPY_VA"
      "DEP|-Wl,--disable-nxcompat|NX_COMPAT"
    )
    # Fortify alone needs libssp too, which gcc asks for only with the protector's flag.
    libs=(-lssp)
    probe=$scratch/probe.exe
    check() { "$here/hardened_pe.sh" "$objdump" --fortified probe.exe "$probe"; }
    finish() { bash "$build_libs" --strip "$probe"; }
    ;;
  *) fail "no mode $mode (elf or pe)" ;;
esac

build() {
  "$cxx" "${chosen[@]}" "$@" -o "$probe" "$scratch/probe.cpp" "${libs[@]}" 2>"$scratch/build.log" ||
    { cat "$scratch/build.log"; fail "$cxx could not build the probe with: ${chosen[*]} $*"; }
  finish
}

build
check >"$scratch/out" 2>&1 || { cat "$scratch/out"; fail "the probe with every protection does not pass"; }
echo "with every protection: passes"

for entry in "${cases[@]}"; do
  IFS='|' read -r name taken line <<<"$entry"
  read -r -a without <<<"$taken"
  build "${without[@]}"
  if check >"$scratch/out" 2>&1; then
    cat "$scratch/out"
    fail "the check passed a probe built without $name (${without[*]})"
  fi
  grep -q "^ $line: no" "$scratch/out" ||
    { cat "$scratch/out"; fail "without $name the check failed, but not saying '$line: no'"; }
  echo "without $name (${without[*]}): fails, as it must"
done
