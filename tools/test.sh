#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: on the SDL 1.2 runtime the
# game was built against, again on sdl12-compat where the two differ, and once more
# in an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh g++ make cmake pkg-config libsdl1.2-dev libsdl-image1.2-dev \
  libgtest-dev libbenchmark-dev xvfb xauth xdotool x11-apps x11-utils imagemagick libx11-dev \
  libsdl1.2-compat desktop-file-utils appstream dpkg-dev file python3
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

# sdl12-compat installs into a folder of its own beside classic SDL 1.2.
compat_lib=$(dpkg -L libsdl1.2-compat 2>/dev/null | grep '/sdl12-compat/libSDL-1.2.so.0$' || true)
if [ -n "$compat_lib" ]; then
  echo "== again on sdl12-compat =="
  (cd build && KROMBLAX_EXPECT_SDL=1.2.60 LD_LIBRARY_PATH="$(dirname "$compat_lib")" \
     ctest --output-on-failure -j"$jobs")
fi

echo "== again under AddressSanitizer + UndefinedBehaviorSanitizer =="
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DKROMBLAX_SANITIZE=ON \
  -DKROMBLAX_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 \
   LSAN_OPTIONS="suppressions=$PWD/../tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$jobs")
echo "All tests passed."
