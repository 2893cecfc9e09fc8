#!/usr/bin/env bash
# Checks Windows programs and DLLs for the hardening they ship with: ASLR with high
# entropy and DEP (DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT in the PE header), code that
# loads the stack protector's __stack_chk_guard, and, for the files named with
# --fortified, calls to the checked functions _FORTIFY_SOURCE makes (__memcpy_chk,
# __chk_fail, ...). libssp is linked into each file: a disassembly names its symbols,
# which the files keep (packaging/windows/build-libs.sh --strip).
#
#   hardened_pe.sh OBJDUMP [--fortified NAME]... (--zip ZIP NAME... | FILE...)
#
# With --zip, the NAMEs are taken from the zip as it ships.
set -euo pipefail
objdump=$1
shift
fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' TERM INT HUP

fortified=" "
while [ "${1:-}" = --fortified ]; do
  fortified+="$2 "
  shift 2
done
files=("$@")
if [ "${1:-}" = --zip ]; then
  zip=$2
  shift 2
  mkdir "$scratch/zip"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$zip" "$scratch/zip"
  files=()
  for name in "$@"; do
    found=$(find "$scratch/zip" -name "$name" -type f | head -n1)
    [ -n "$found" ] || fail "${zip##*/} holds no $name"
    files+=("$found")
  done
fi
[ ${#files[@]} -gt 0 ] || fail "no file to check"

bad=0
for file in "${files[@]}"; do
  name=${file##*/}
  header=$("$objdump" -p "$file") || fail "$objdump cannot read $file"
  code=$("$objdump" -d "$file")
  echo "$name:"
  for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    if grep -qw "$flag" <<<"$header"; then
      echo " $flag: yes"
    else
      echo " $flag: no, not in the PE header!"
      bad=1
    fi
  done
  # Protected code loads the guard through its .refptr; libssp's own code, linked in
  # either way, reads it directly. objdump names an exact symbol without an offset.
  loads=$(grep -c '<\.refptr\.__stack_chk_guard>$' <<<"$code" || true)
  if [ "$loads" -gt 0 ]; then
    echo " stack protector: yes, $loads loads of __stack_chk_guard"
  else
    echo " stack protector: no, no code loads __stack_chk_guard!"
    bad=1
  fi
  checked=$(grep -oE '\s(call|jmp)\s.*<__([a-z0-9_]+_chk|chk_fail)>$' <<<"$code" |
              grep -v '<__stack_chk' | sed 's/.*<//; s/>$//' | sort | uniq -c |
              awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }' || true)
  if [ -n "$checked" ]; then
    echo " fortify: yes, $checked"
  elif [[ $fortified == *" $name "* ]]; then
    echo " fortify: no, no call to a checked function!"
    bad=1
  else
    echo " fortify: unknown, no call to a checked function (none asked for)"
  fi
done
[ "$bad" = 0 ] || fail "a file lacks hardening it must have"
