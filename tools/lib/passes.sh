# The pass machinery of tools/test.sh, sourced by it: every pass runs, also after
# another one failed, each in a subshell of its own under set -e; a table of them all
# comes at the end, and the status is 1 when any pass failed.
#
#   add_pass NAME NEEDS [--about TEXT] COMMAND [ARGS...]
#
# declares a pass, in the order they run. NEEDS names the passes it stands on (comma-
# separated, or -): when one of them did not pass, this one is not run and the table
# says which. TEXT says what it runs and how long it takes, for --list. COMMAND is a
# function or a program; it skips itself, saying why, with pass_skip REASON. Then:
#
#   pass_options "$@"     --list, --pass NAME (repeated), --help; the rest in pass_args
#   run_passes            runs the passes asked for (all by default) and what they need

pass_names=()
pass_needs=()
pass_about=()
pass_cmds=()
pass_only=()
pass_list=0
pass_args=()
pass_usage=${pass_usage:-"usage: $0 [--list] [--pass NAME]..."}
# How the table tells to run a failed pass again.
pass_command=${pass_command:-$0}
pass_skip_status=77

add_pass() {
  local name=$1 needs=$2 about= n
  shift 2
  if [ "${1:-}" = --about ]; then
    about=$2
    shift 2
  fi
  [[ $name =~ ^[a-z0-9][a-z0-9-]*$ ]] || { echo "add_pass: bad pass name '$name'" >&2; exit 2; }
  for n in "${pass_names[@]}"; do
    [ "$n" != "$name" ] || { echo "add_pass: two passes named $name" >&2; exit 2; }
  done
  [ "$needs" != - ] || needs=
  for n in ${needs//,/ }; do
    pass_index "$n" >/dev/null || { echo "add_pass: $name needs $n, declared after it or not at all" >&2; exit 2; }
  done
  [ $# -gt 0 ] || { echo "add_pass: $name has no command" >&2; exit 2; }
  pass_names+=("$name")
  pass_needs+=("$needs")
  pass_about+=("$about")
  pass_cmds+=("$(printf '%q ' "$@")")
}

# pass_skip REASON: from inside a pass, ends it as skipped.
pass_skip() {
  printf '%s\n' "$*" >"$pass_state/skip"
  echo "== ${pass_current:-pass}: skipped: $* =="
  exit "$pass_skip_status"
}

pass_index() {
  local i
  for i in "${!pass_names[@]}"; do
    [ "${pass_names[i]}" != "$1" ] || { echo "$i"; return 0; }
  done
  return 1
}

pass_options() {
  while [ $# -gt 0 ]; do
    case $1 in
      --list) pass_list=1 ;;
      --pass | --only)
        [ $# -ge 2 ] || { echo "$pass_usage" >&2; exit 2; }
        pass_only+=("$2")
        shift
        ;;
      --pass=* | --only=*) pass_only+=("${1#*=}") ;;
      -h | --help) echo "$pass_usage"; exit 0 ;;
      --) shift; pass_args+=("$@"); break ;;
      -*) echo "$pass_usage" >&2; exit 2 ;;
      *) pass_args+=("$1") ;;
    esac
    shift
  done
}

# Marks pass $1 and everything it stands on as wanted.
pass_want() {
  local i n
  i=$(pass_index "$1")
  [ -z "${pass_wanted[i]:-}" ] || return 0
  pass_wanted[i]=1
  for n in ${pass_needs[i]//,/ }; do pass_want "$n"; done
}

run_passes() {
  local i n st t reason ran=0 failed=() errexit=0 total=$SECONDS
  local -a result=() why=() took=()
  pass_wanted=()
  if [ "$pass_list" = 1 ]; then
    for i in "${!pass_names[@]}"; do
      printf '%-14s %-26s %s\n' "${pass_names[i]}" "${pass_needs[i]:+needs ${pass_needs[i]//,/, }}" \
        "${pass_about[i]}" | sed 's/ *$//'
    done
    return 0
  fi
  for n in "${pass_only[@]}"; do
    pass_index "$n" >/dev/null || {
      echo "no pass named $n; the passes: ${pass_names[*]}" >&2
      exit 2
    }
  done
  if [ ${#pass_only[@]} -eq 0 ]; then
    for n in "${pass_names[@]}"; do pass_want "$n"; done
  else
    for n in "${pass_only[@]}"; do pass_want "$n"; done
  fi
  pass_state=$(mktemp -d)
  [[ $- == *e* ]] && errexit=1
  for i in "${!pass_names[@]}"; do
    [ -n "${pass_wanted[i]:-}" ] || continue
    reason=
    for n in ${pass_needs[i]//,/ }; do
      [ "${result[$(pass_index "$n")]}" = passed ] || reason+="${reason:+, }$n ${result[$(pass_index "$n")]}"
    done
    if [ -n "$reason" ]; then
      result[i]="not run"
      why[i]="needs $reason"
      took[i]=
      continue
    fi
    pass_current=${pass_names[i]}
    rm -f "$pass_state/skip"
    echo "=== pass ${pass_names[i]} ==="
    t=$SECONDS
    set +e
    (set -e; eval "${pass_cmds[i]}")
    st=$?
    [ "$errexit" = 0 ] || set -e
    took[i]=$((SECONDS - t))
    ran=$((ran + 1))
    if [ "$st" -eq 0 ]; then
      result[i]=passed why[i]=
    elif [ "$st" -eq "$pass_skip_status" ] && [ -f "$pass_state/skip" ]; then
      result[i]=skipped why[i]=$(<"$pass_state/skip")
    else
      result[i]=FAILED why[i]="status $st; again alone: $pass_command --pass ${pass_names[i]}"
      failed+=("${pass_names[i]}")
    fi
  done
  rm -rf "$pass_state"
  echo
  echo "=== the passes, in $((SECONDS - total)) s ==="
  for i in "${!pass_names[@]}"; do
    [ -n "${pass_wanted[i]:-}" ] || continue
    printf '  %-14s %-8s %6s  %s\n' "${pass_names[i]}" "${result[i]}" \
      "${took[i]:+${took[i]} s}" "${why[i]}"
  done | sed 's/ *$//'
  if [ ${#failed[@]} -gt 0 ]; then
    echo "${#failed[@]} of $ran passes failed: ${failed[*]}"
    return 1
  fi
  echo "No pass failed ($ran ran)."
}
