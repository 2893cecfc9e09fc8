#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it beside its sprite sheet.
#
#   tools/play.sh
. "$(dirname "$0")/lib/help.sh"
set -euo pipefail
cd "$(dirname "$0")/.."
tools/lib/deps.sh g++ make cmake pkg-config libsdl1.2-dev libsdl-image1.2-dev
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKROMBLAX_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target kromblax
cd build
exec ./kromblax "$@"
