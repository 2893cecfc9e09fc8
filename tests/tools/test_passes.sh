#!/usr/bin/env bash
# The pass machinery of tools/test.sh (tools/lib/passes.sh) on stand-in passes, one of them
# failing: every other pass still runs, what stands on the failed one is reported as not
# run, the table says it all and the status is 1; --pass runs one pass and what it needs;
# and the real commands name their passes, and run one, without installing or building.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cat >"$scratch/suite.sh" <<EOF
set -euo pipefail
pass_command=stand-in
. "$src/tools/lib/passes.sh"
log() { echo "\$1" >>"$scratch/ran"; }
works() { log "\$1"; }
breaks() { log "\$1"; false; log "\$1 went on after a failing command"; }
nothing_to_do() { log "\$1"; pass_skip "nothing to do here"; }
add_pass setup     -           works setup
add_pass broken    setup       breaks broken
add_pass on-broken broken      works on-broken
add_pass quiet     -           nothing_to_do quiet
add_pass on-quiet  quiet       works on-quiet
add_pass last      setup       --about "the last stand-in, a moment" works last
pass_options "\$@"
run_passes
EOF

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# run ARGS...: the suite with ARGS; its output in out, status in status, passes run in ran.
run() {
  rm -f "$scratch/ran"
  touch "$scratch/ran"
  status=0
  out=$(bash "$scratch/suite.sh" "$@" 2>&1) || status=$?
  ran=$(paste -sd' ' "$scratch/ran")
}

# expect_row PASS RESULT [WHY]: the table's row for PASS.
expect_row() {
  local row
  row=$(sed -n '/^=== the passes/,$p' <<<"$out" | grep -E "^  $1 ") ||
    { fail "no row for $1 in the table (${args[*]}):"$'\n'"$out"; return; }
  grep -q " $2 " <<<"$row " || fail "$1 is not '$2' (${args[*]}): $row"
  [ -z "${3:-}" ] || grep -qF -- "$3" <<<"$row" || fail "$1 does not say '$3' (${args[*]}): $row"
}

args=(all)
run
[ "$status" -eq 1 ] || fail "a failed pass gave status $status"
[ "$ran" = "setup broken quiet last" ] || fail "all passes ran: $ran"
expect_row setup passed
expect_row broken FAILED "again alone: stand-in --pass broken"
expect_row on-broken "not run" "needs broken FAILED"
expect_row quiet skipped "nothing to do here"
expect_row on-quiet "not run" "needs quiet skipped"
expect_row last passed
grep -q "1 of 4 passes failed: broken" <<<"$out" || fail "no summary of the failure:"$'\n'"$out"
grep -qE '^  setup +passed +[0-9]+ s' <<<"$out" || fail "no time for setup:"$'\n'"$out"

args=(--pass last)
run --pass last
[ "$status" -eq 0 ] || fail "--pass last: status $status"
[ "$ran" = "setup last" ] || fail "--pass last ran: $ran"
expect_row last passed
grep -qE '^  (broken|quiet) ' <<<"$out" && fail "--pass last lists passes it did not ask for:"$'\n'"$out"

args=(--pass on-broken --pass quiet)
run --pass on-broken --pass quiet
[ "$status" -eq 1 ] || fail "--pass on-broken: status $status"
[ "$ran" = "setup broken quiet" ] || fail "--pass on-broken --pass quiet ran: $ran"

args=(--pass nosuch)
run --pass nosuch
[ "$status" -eq 2 ] || fail "an unknown pass: status $status"
grep -q "no pass named nosuch" <<<"$out" || fail "an unknown pass: $out"
[ -z "$ran" ] || fail "an unknown pass ran $ran"

args=(--list)
run --list
[ "$status" -eq 0 ] && [ -z "$ran" ] || fail "--list: status $status, ran $ran"
[ "$(awk '{ print $1 }' <<<"$out" | paste -sd' ')" = "setup broken on-broken quiet on-quiet last" ] ||
  fail "--list: $out"
grep -qx 'last  *needs setup  *the last stand-in, a moment' <<<"$out" || fail "--list does not say what last runs: $out"

# The real list, from tools/test.sh itself: an install would need apt-get and sudo.
listed=$(PATH=/nonexistent:/usr/bin:/bin "$src/tools/test.sh" --list) || fail "tools/test.sh --list failed"
for p in deps build native compat fuzz guard asan web windows; do
  awk '{ print $1 }' <<<"$listed" | grep -qx "$p" || fail "tools/test.sh --list has no $p:"$'\n'"$listed"
done
# What each real pass runs and how long it takes, for a contributor choosing one.
while read -r line; do
  grep -q 'on two cores' <<<"$line" || fail "tools/test.sh --list does not say how long this takes: $line"
done <<<"$listed"
# One real pass alone, the cheapest: without the library sources the Windows pass skips
# itself, and nothing it stands on runs.
out=$(env -u KROMBLAX_WINDOWS_SOURCES -u KROMBLAX_WINDOWS_REQUIRED "$src/tools/test.sh" --pass windows 2>&1) ||
  fail "tools/test.sh --pass windows failed:"$'\n'"$out"
args=(tools/test.sh --pass windows)
expect_row windows skipped "KROMBLAX_WINDOWS_SOURCES"
[ "$(sed -n '/^=== the passes/,$p' <<<"$out" | grep -c '^  ')" -eq 1 ] ||
  fail "tools/test.sh --pass windows ran more than that pass:"$'\n'"$out"

# CI's and the ARM passes' lists, which need no root to be given.
for cmd in ".ci/run" "tools/suite/cross.sh"; do
  listed=$("$src/$cmd" --list) || fail "$cmd --list failed"
  [ -n "$listed" ] || fail "$cmd --list names no pass"
done
grep -qx 'arm64.*' <<<"$("$src/.ci/run" --list)" || fail ".ci/run --list has no arm64 pass"
exit "$failed"
