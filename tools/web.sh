#!/usr/bin/env bash
# Installs what is missing, builds the game for the browser into build-web/ and serves
# its site on this machine alone.
#
#   tools/web.sh [PORT [DIR]]  build, then serve on http://127.0.0.1:PORT/ (8000 unless
#                              given, a free one when 8000 is taken; 0: a free one)
#   tools/web.sh build [DIR]   only build, into DIR (build-web unless given)
#
# The site is DIR/site: only what a web host needs, to be copied there as it is. A DIR
# already configured keeps its configuration and is only brought up to date.
. "$(dirname "$0")/lib/help.sh"
set -euo pipefail
cd "$(dirname "$0")/.."

serve=1
build=build-web
port=8000
any_port=1
if [ "${1:-}" = build ]; then
  serve=0
  build=${2:-$build}
elif [ -n "${1:-}" ]; then
  port=$1
  any_port=0
  build=${2:-$build}
fi

# Debian's emscripten brings its own SDL 1.2 and SDL_image: nothing is fetched to build.
# The icons need sheetgen built for this machine, hence g++.
tools/lib/deps.sh emscripten cmake make python3 g++
# tools/test.sh builds into the same folder as this script's default: two builds at once
# in one CMake tree would trip over each other's files.
mkdir -p "$build"
exec 9>"$build/.build-lock"
flock 9
if [ ! -f "$build/CMakeCache.txt" ] &&
   ! out=$(emcmake cmake -S web -B "$build" -DCMAKE_BUILD_TYPE=Release 2>&1); then
  echo "$out" >&2
  exit 1
fi
cmake --build "$build" -j"$(nproc)"
exec 9>&-

[ "$serve" = 1 ] || exit 0
# Another checkout's server may hold 8000 already; a port asked for by name is not swapped.
exec /usr/bin/python3 - "$build/site" "$port" "$any_port" <<'PY'
import functools, http.server, sys

site, port, any_port = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=site)
try:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
except OSError as e:
    if not any_port:
        sys.exit(f"Port {port} of 127.0.0.1 cannot be used ({e.strerror}): name another, "
                 "as in tools/web.sh 8080.")
    print(f"Port {port} is taken, so the game gets a free one.")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(f"The game is at http://127.0.0.1:{server.server_port}/ (Ctrl-C stops the server).",
      flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
PY
