#!/usr/bin/env bash
# The checkout's files, tracked or new, NUL-separated and relative to its top: what a
# copy of the work tree as it is holds. Without git (a Debian root may have none): every
# file but builds, releases and npm's modules.
set -euo pipefail
cd "$(dirname "$0")/../.."
if command -v git >/dev/null && git rev-parse --git-dir >/dev/null 2>&1; then
  git ls-files -z -c -o --exclude-standard | while IFS= read -r -d '' f; do
    [ -e "$f" ] && [[ $f != *node_modules/* ]] || continue
    printf '%s\0' "$f"
  done
else
  find . \( -path './build*' -o -path ./release -o -name .git -o -name node_modules \) -prune \
    -o \( -type f -o -type l \) -printf '%P\0'
fi
