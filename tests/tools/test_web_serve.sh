#!/usr/bin/env bash
# tools/web.sh as the README gives it, on a web build that is made already: it brings
# the build up to date and serves its site on 127.0.0.1, every file as it was built,
# until it is stopped. Port 0 has it take a free one, so no other run is in the way.
#
#   tests/tools/test_web_serve.sh BUILD_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
log=$(mktemp)
fail() {
  echo "FAILED: $*" >&2
  cat "$log" >&2
  exit 1
}
"$src/tools/web.sh" 0 "$build" </dev/null >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$log"' EXIT
address=
while [ -z "$address" ]; do
  kill -0 "$pid" 2>/dev/null || fail "tools/web.sh ended before it served the site"
  sleep 0.2
  address=$(sed -n 's,^The game is at \(http://127\.0\.0\.1:[0-9]*/\) .*,\1,p' "$log")
done
# Each file of the site, fetched as a browser would, is the file the build made.
/usr/bin/python3 - "$address" "$build/site" <<'PY' || fail "the site as served is not the site built"
import os, sys, urllib.request
address, site = sys.argv[1], sys.argv[2]
files = sorted(os.listdir(site))
for name in files:
    with urllib.request.urlopen(address + name, timeout=30) as r, open(os.path.join(site, name), "rb") as f:
        if r.read() != f.read():
            sys.exit(f"{address}{name} differs from {site}/{name}")
with urllib.request.urlopen(address, timeout=30) as r, open(os.path.join(site, "index.html"), "rb") as f:
    if r.read() != f.read():
        sys.exit(f"{address} is not index.html")
print(f"{address}: the page and all {len(files)} files of the site, as built")
PY
