# Sourced by scripts that start the game under a private X server of their own.
#   xserver_start DIR   Xvfb on a free display number, its log in DIR; sets display
#   xserver_stop        ends the game (game_pid) and the server, each if started
# The game and the server run under timeout, which passes SIGTERM on and kills what
# does not end; killing timeout itself would leave its child running.
xvfb_pid=
game_pid=
xserver_stop() {
  if [ -n "$game_pid" ]; then kill -TERM "$game_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill -TERM "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}

# -noreset because classic SDL's probe connection would otherwise reset it under the
# game.
xserver_start() {
  timeout -k 5 120 Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset \
    3>"$1/display" 2>"$1/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    grep -q '^[0-9][0-9]*$' "$1/display" 2>/dev/null && break
    sleep 0.1
  done
  display=:$(head -n1 "$1/display")
  [ "$display" != ":" ] || { cat "$1/xvfb.log" >&2; echo "Xvfb did not start" >&2; return 1; }
}
