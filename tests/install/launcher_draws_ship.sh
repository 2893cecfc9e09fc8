#!/usr/bin/env bash
# Starts an installed launcher, with the given arguments, from the current directory
# under a private X server: the ship must be drawn, which it is only if the launcher
# found the sheet, and SIGTERM must end the game with status 0.
# Usage: launcher_draws_ship.sh LAUNCHER [ARGUMENTS...]
set -euo pipefail
launcher=$1
shift

scratch=$(mktemp -d)
. "$(dirname "$0")/xserver.sh"
cleanup() {
  xserver_stop
  rm -rf "$scratch"
}
trap cleanup EXIT
# Bash runs no EXIT trap when a signal ends it: make those an ordinary exit.
trap 'exit 143' TERM INT HUP
fail() { echo "FAIL: $*" >&2; exit 1; }

xserver_start "$scratch"
DISPLAY=$display SDL_VIDEODRIVER=x11 SDL_VIDEO_WINDOW_POS=0,0 \
  timeout -k 5 90 "$launcher" "$@" >"$scratch/game.log" 2>&1 &
game_pid=$!

# The caption is not a usable regular expression; xwininfo matches it literally.
window=
for _ in $(seq 100); do
  window=$(xwininfo -display "$display" -name 'KROMBLAX(?)' 2>/dev/null | awk '/Window id:/ {print $4}') || true
  [ -n "$window" ] && break
  kill -0 "$game_pid" 2>/dev/null || { cat "$scratch/game.log"; fail "the game ended before its window showed"; }
  sleep 0.1
done
[ -n "$window" ] || fail "no game window"

# The ship starts at 300,440; its cell must show something, and the bottom-right
# corner, where nothing is at the start of a wave, must stay black.
drawn=0
for _ in $(seq 75); do
  if xwd -display "$display" -silent -id "$window" -out "$scratch/shot.xwd" 2>/dev/null; then
    ship=$(/usr/bin/convert "$scratch/shot.xwd" -crop 32x32+300+440 +repage -format '%[fx:maxima]' info:)
    corner=$(/usr/bin/convert "$scratch/shot.xwd" -crop 32x32+600+440 +repage -format '%[fx:maxima]' info:)
    if [ "$ship" != 0 ] && [ "$corner" = 0 ]; then drawn=1; break; fi
  fi
  sleep 0.2
done
[ "$drawn" = 1 ] || { cat "$scratch/game.log"; fail "no ship in the window of $launcher (ship cell max $ship, corner max $corner)"; }

# SIGTERM reaches SDL as a quit event; the game then ends normally.
kill -TERM "$game_pid"
rc=0
wait "$game_pid" || rc=$?
game_pid=
[ "$rc" = 0 ] || { cat "$scratch/game.log"; fail "the game ended with status $rc after SIGTERM"; }
echo "$launcher drew the ship from $PWD on $display"
