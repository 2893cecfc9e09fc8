#!/usr/bin/env bash
# Makes docs/screenshot.png from the real game under a private X server: holds Space
# and captures frames until one shows the formation, the ship, a shot and a bomb.
# The game never seeds rand(), so the bombs come at the same frames in every run;
# waiting for the picture rather than for a fixed time keeps it right on a slow
# machine too.
# Usage: tools/screenshot.sh [BUILD_DIR [SHEET]]
#   BUILD_DIR: where the game is built (default: build); SHEET: the sprite sheet to
#   play with (default: the game's own, as copied beside the binary).
. "$(dirname "$0")/lib/help.sh"
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/screenshot.png

tools/lib/deps.sh g++ make cmake pkg-config libsdl1.2-dev libsdl-image1.2-dev \
  xvfb xdotool x11-apps x11-utils imagemagick
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKROMBLAX_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target kromblax >/dev/null
game=$(cd "$build" && pwd)/kromblax

scratch=$(mktemp -d)
. "$(dirname "$0")/../tests/install/xserver.sh"
window=
cleanup() {
  if [ -n "$window" ]; then timeout 5 xdotool keyup space 2>/dev/null || true; fi
  if [ -n "$game_pid" ]; then kill -TERM "$game_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then sleep 0.2; kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# Bash runs no EXIT trap when a signal ends it: make those an ordinary exit.
trap 'exit 143' TERM INT HUP

cp "${2:-$build/sample.png}" "$scratch/sample.png"
/usr/bin/convert "$scratch/sample.png" -background black -alpha remove -alpha off "$scratch/sheet.ppm"

xserver_start "$scratch"
export DISPLAY=$display

(cd "$scratch" && SDL_VIDEODRIVER=x11 SDL_VIDEO_WINDOW_POS=0,0 exec timeout -k 5 60 "$game") \
  >"$scratch/game.log" 2>&1 &
game_pid=$!
for _ in $(seq 100); do
  window=$(xwininfo -name 'KROMBLAX(?)' 2>/dev/null | awk '/Window id:/ {print $4}') || true
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { cat "$scratch/game.log" >&2; echo "no game window" >&2; exit 1; }

# Classic SDL only gets keys with the pointer in its window or the focus on it.
timeout 5 xdotool mousemove --window "$window" 320 240
timeout 5 xdotool windowfocus "$window"
timeout 5 xdotool keydown space

# Frames are told apart by matching the sheet's own cells (flattened on black) at the
# places the game can draw them: the ship at 300,440, its shot straight above it at
# y 440 - 16n, bombs on the formation's x grid (4 modulo 16) below the formation.
shows_everything() {
  /usr/bin/python3 - "$scratch/sheet.ppm" "$1" <<'EOF'
import sys
# 0: the frame shows everything; 1: not yet; anything else is a fault here.
sys.excepthook = lambda kind, value, trace: (print(kind.__name__, value, file=sys.stderr), sys.exit(2))

def ppm(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':  # a comment: xwd keeps the window's name
            pos = data.index(b'\n', pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    return int(fields[1]), data[pos + 1:]

cell_px = 32
tolerance = 2  # alpha blending differs by one between SDL runtimes
sheet_w, sheet = ppm(sys.argv[1])
shot_w, shot = ppm(sys.argv[2])

def cell(sx, sy):
    return [sheet[((sy + y) * sheet_w + sx + x) * 3:((sy + y) * sheet_w + sx + x) * 3 + 3]
            for y in range(cell_px) for x in range(cell_px)]

def lit_first(pixels):
    # Try the cell's coloured pixels first: on the black screen they fail fast.
    order = sorted(range(len(pixels)), key=lambda i: pixels[i] == b'\0\0\0')
    return [(i % cell_px, i // cell_px, pixels[i]) for i in order]

def shown_at(template, dx, dy):
    for x, y, want in template:
        at = ((dy + y) * shot_w + dx + x) * 3
        if any(abs(a - b) > tolerance for a, b in zip(shot[at:at + 3], want)):
            return False
    return True

ship, invader, missile = (lit_first(cell(sx, 0)) for sx in (0, 32, 64))
if any(t[0][2] == b'\0\0\0' for t in (ship, invader, missile)):
    print("the sheet has an empty ship, invader or shot cell", file=sys.stderr)
    sys.exit(2)

ship_x, ship_y = 300, 440
formation_bottom_y = 224   # before the first step down
has_ship = shown_at(ship, ship_x, ship_y)
has_shot = any(shown_at(missile, ship_x, y) for y in range(ship_y - 16, formation_bottom_y, -16))
has_bomb = any(shown_at(invader, x, y)
               for x in range(4, 640 - cell_px + 1, 16)
               for y in range(formation_bottom_y + 16, ship_y - cell_px + 1, 4)
               if not (x + cell_px > ship_x and x < ship_x + cell_px))
invaders = sum(shown_at(invader, x, y) for x in range(4, 640 - cell_px + 1, 16)
               for y in range(0, formation_bottom_y, 16))
sys.exit(0 if has_ship and has_shot and has_bomb and invaders >= 20 else 1)
EOF
}

found=
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  if timeout 10 xwd -silent -id "$window" -out "$scratch/frame.xwd" 2>/dev/null &&
     /usr/bin/convert "$scratch/frame.xwd" "$scratch/frame.ppm"; then
    rc=0
    shows_everything "$scratch/frame.ppm" || rc=$?
    if [ "$rc" = 0 ]; then found=1; break; fi
    [ "$rc" = 1 ] || exit "$rc"
  fi
  kill -0 "$game_pid" 2>/dev/null || { cat "$scratch/game.log" >&2; echo "the game ended" >&2; exit 1; }
done
[ -n "$found" ] || { echo "no frame showed the formation, the ship, a shot and a bomb" >&2; exit 1; }

mkdir -p docs
/usr/bin/convert "$scratch/frame.xwd" -strip -define png:exclude-chunks=date,time "$out"
echo "wrote $out ($(/usr/bin/convert "$out" -format '%wx%h' info:))"
