# Sourced first by a command: --help (or -h) as its first argument prints the command's
# opening comment, which says its usage, and exits 0 before anything else is done.
case ${1:-} in
  -h | --help)
    sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
    exit 0
    ;;
esac
