#!/usr/bin/env bash
# tools/lib/deps.sh on a machine without apt-get or dpkg: with only a stand-in package
# manager on PATH, it must install nothing, name every package that tools/play.sh,
# tools/test.sh and tools/web.sh ask for in that system's names, and fail.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The Debian names a script passes to tools/lib/deps.sh (continued lines joined).
asked_by() {
  sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' "$src/$1" |
    sed -n 's/^[[:space:]]*tools\/lib\/deps\.sh[[:space:]]\{1,\}//p'
}
read -r -a names <<<"$({ asked_by tools/play.sh; asked_by tools/test.sh; asked_by tools/web.sh; } | tr '\n' ' ')"
[ ${#names[@]} -gt 6 ] || { echo "found no tools/lib/deps.sh call in tools/play.sh and tools/test.sh" >&2; exit 1; }

# case | package manager on PATH | how its lines start (";" between) | packages they name
cases=(
  "fedora|dnf|  sudo dnf install |gcc-c++ pkgconf-pkg-config sdl12-compat-devel SDL_image-devel gtest-devel google-benchmark-devel xorg-x11-server-Xvfb xorg-x11-xauth xwd xwininfo ImageMagick zlib-devel emscripten chromium nodejs"
  "arch|pacman|  sudo pacman -S --needed |gcc pkgconf sdl12-compat sdl_image gtest benchmark xorg-server-xvfb xorg-xauth xorg-xwd xorg-xwininfo imagemagick zlib emscripten chromium nodejs"
  "opensuse|zypper|  sudo zypper install |gcc-c++ pkgconf-pkg-config sdl12_compat-devel libSDL_image-devel gtest benchmark-devel xorg-x11-server-Xvfb xauth xwd xwininfo ImageMagick zlib-devel emscripten chromium nodejs"
  "unknown||  Fedora: sudo dnf install ;  Arch: sudo pacman -S --needed ;  openSUSE: sudo zypper install |cmake"
)

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name pm starts packages <<<"$c"
  bin=$scratch/$name
  mkdir -p "$bin"
  # Stand-ins that only record that they ran: neither may be called.
  for tool in $pm sudo; do
    printf '#!%s\necho "%s $*" >>"%s/called"\n' "$BASH" "$tool" "$bin" >"$bin/$tool"
    chmod +x "$bin/$tool"
  done
  status=0
  out=$(PATH=$bin "$BASH" "$src/tools/lib/deps.sh" "${names[@]}" 2>&1) || status=$?
  problems=()
  [ "$status" -ne 0 ] || problems+=("exited 0")
  [ ! -e "$bin/called" ] || problems+=("ran: $(cat "$bin/called")")
  IFS=';' read -r -a starts <<<"$starts"
  for start in "${starts[@]}"; do
    line=$(grep -F -e "$start" <<<"$out" || true)
    if [ "$(wc -l <<<"$line")" -ne 1 ] || [[ $line != "$start"* ]]; then
      problems+=("not one line starting '$start'")
      continue
    fi
    for p in $packages; do
      [[ " $line " == *" $p "* ]] || problems+=("no $p after '$start'")
    done
  done
  [[ $out != *"not known here"* ]] || problems+=("a name without a counterpart")
  [[ $out != *libsdl1.2* ]] || problems+=("a Debian name left in")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $name${pm:+ ($pm)}"
  else
    echo "FAIL $name${pm:+ ($pm)}: ${problems[*]}"
    while IFS= read -r l; do echo "     | $l"; done <<<"$out"
    failed=1
  fi
done
exit "$failed"
