#!/usr/bin/env bash
# The commands as a reader meets them. help: each command named in README.md,
# CONTRIBUTING.md, docs/ or a folder's README.md is there and answers --help with its
# usage, naming itself, and status 0, before it does anything else; a named file without
# a #! line is sourced, not run. run-bits: the run bits say which files are commands:
# every file with a #! line has them, no other file does (a template, *.in, is a command
# only once the build has made it).
#
#   tests/tools/test_commands.sh help|run-bits
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 help|run-bits" >&2; exit 2; }
cd "$(dirname "$0")/../.."
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}
# The checkout's own files: not what a build, or npm, put into it.
tracked() {
  find "$@" \( -name 'build*' -o -name node_modules -o -name .git \) -prune -o -type f -print
}

case $1 in
  help)
    docs=(README.md CONTRIBUTING.md docs/*.md)
    mapfile -t -O ${#docs[@]} docs < <(tracked . | grep '^\./.*/README\.md$' | sort)
    mapfile -t names < <(grep -ohE '(^|[^A-Za-z0-9_./-])(\.ci/run|tools/[A-Za-z0-9_/.-]+\.(sh|py))' "${docs[@]}" |
                         sed -E 's,^[^.t],,' | sort -u)
    [ ${#names[@]} -gt 10 ] || fail "found only ${#names[@]} commands in ${docs[*]}"
    for name in "${names[@]}"; do
      if [ ! -f "$name" ]; then
        fail "$name is named in the documents but is not there"
        continue
      fi
      [ "$(head -c2 "$name")" = '#!' ] || { echo "$name: sourced, not run"; continue; }
      # A command that does not read --help would take it for an argument and set to
      # work: it is not run.
      if ! grep -qE -- '--help|/help\.sh|/passes\.sh' "$name"; then
        fail "$name does not answer --help (it sources no tools/lib/help.sh)"
        continue
      fi
      status=0
      out=$(timeout 30 "./$name" --help </dev/null 2>&1) || status=$?
      if [ "$status" -ne 0 ]; then
        fail "$name --help: status $status: $out"
      elif ! grep -qF "$name" <<<"$out"; then
        fail "$name --help does not say its usage: $out"
      else
        echo "$name --help: $(grep -m1 -F "$name" <<<"$out")"
      fi
    done
    ;;
  run-bits)
    n=0
    while IFS= read -r f; do
      n=$((n + 1))
      if [ "$(head -c2 "$f")" = '#!' ]; then
        [ -x "$f" ] || fail "$f has a #! line but no run bit"
      else
        [ ! -x "$f" ] || fail "$f has a run bit but no #! line"
      fi
    done < <(tracked .ci tools tests bench web packaging src cmake assets docs | grep -v '\.in$')
    [ "$n" -gt 100 ] || fail "found only $n files"
    echo "$n files: run bits as their first line says"
    ;;
  *) echo "usage: $0 help|run-bits" >&2; exit 2 ;;
esac
exit "$failed"
