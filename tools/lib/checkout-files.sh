#!/usr/bin/env bash
# The checkout's tracked files as they are in the work tree (changes included, new files
# not), NUL-separated and relative to its top: what a copy of the sources holds, and
# nothing a build, an IDE or a packager left beside them. Outside a git checkout (an
# unpacked release) there is no telling which files are the sources: it says so and
# exits 77, which a test passes on as its skip.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v git >/dev/null; then
  echo "SKIP: git is not installed, so the checkout's files are not known" >&2
  exit 77
fi
# (at the top of one: a tarball unpacked inside another project's checkout is not one)
if ! prefix=$(git rev-parse --show-prefix 2>/dev/null) || [ -n "$prefix" ]; then
  echo "SKIP: $PWD is not a git checkout (an unpacked release?), so its files are not known" >&2
  exit 77
fi
git ls-files -z -c | while IFS= read -r -d '' f; do
  [ -e "$f" ] || [ -L "$f" ] || continue
  printf '%s\0' "$f"
done
