#!/usr/bin/env bash
# Installs what is missing, builds the game for the browser into build-web/ and serves
# its site on this machine alone.
#
#   tools/web.sh [PORT]        build, then serve on http://127.0.0.1:PORT/ (8000 unless given)
#   tools/web.sh build [DIR]   only build, into DIR (build-web unless given)
#
# The site is DIR/site: only what a web host needs, to be copied there as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

serve=1
build=build-web
port=8000
if [ "${1:-}" = build ]; then
  serve=0
  build=${2:-$build}
elif [ -n "${1:-}" ]; then
  port=$1
fi

# Debian's emscripten brings its own SDL 1.2 and SDL_image: nothing is fetched to build.
# The icons need sheetgen built for this machine, hence g++.
tools/deps.sh emscripten cmake make python3 g++
if ! out=$(emcmake cmake -S web -B "$build" -DCMAKE_BUILD_TYPE=Release 2>&1); then
  echo "$out" >&2
  exit 1
fi
cmake --build "$build" -j"$(nproc)"

[ "$serve" = 1 ] || exit 0
echo "The game is at http://127.0.0.1:$port/ (Ctrl-C stops the server)."
exec /usr/bin/python3 -m http.server --bind 127.0.0.1 "$port" --directory "$build/site"
