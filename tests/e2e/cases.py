#!/usr/bin/python3
"""The built game in a real X server, driven by real input, checked by screenshots.

usage: cases.py --game BIN --close BIN --sheet PNG --out DIR CASE...
       cases.py --list

Each case is a function of one Case (harness.py): c.start() gives it a private Xvfb, the
game in a scratch directory with the flat-coloured fixture sheet, and the game's window,
focused. It then acts (c.key, c.x for any X client, signals to c.game) and checks what
the game shows (c.screenshot, c.poll_screens, c.expect, c.expect_picture) and how it ends
(c.expect_clean_exit, c.quit_by_escape). A case of several parts runs each inside
c.part(label), so that a failure says which part it came from. A function named
case_<name> here is a case: CMake lists them (--list) and makes each the test
e2e_<name> at the next build. The game's facts come from tests/facts.json.
"""

import os
import shutil
import signal
import sys
import time

from harness import (CAPTION, CELLS, FACTS, HEIGHT, POLL_S, STATE_TIMEOUT_S, WIDTH, Failure,
                     NoServerDisplay, cell_pixel, main, poll, render, rgb_bytes, run_case)

INIT_FAILED = "初期化に失敗しました".encode("shift_jis")

_ship, _shot, _formation, _bombs = (FACTS[k] for k in ("ship", "shot", "formation", "bombs"))
SHIP_START_X = _ship["start_x"]
SHIP_Y = _ship["y"]
SHIP_MIN_X = _ship["min_x"]
SHIP_MAX_X = _ship["max_x"]
SHIP_SPEED = _ship["speed"]
SHOT_SPEED = _shot["speed"]
# A shot leaves from the ship's row and has climbed once when it is first drawn.
SHOT_FIRST_Y = SHIP_Y - SHOT_SPEED
STEP = _formation["step"]
# The first frame of a wave is already a move step, one step right of the start.
FIRST_STEP_XS = [_formation["left_x"] + STEP + _formation["pitch"] * col
                 for col in range(_formation["columns"])]
SECOND_STEP_XS = [x + STEP for x in FIRST_STEP_XS]
ROW_YS = [_formation["pitch"] * row for row in range(_formation["rows"])]
# A bomb starts below its invader and falls once in the frame that drops it.
BOMB_FIRST_DY = _bombs["drop_below"] + _bombs["speed"]
EXPLOSION_X = SHIP_START_X - _ship["explosion_offset"]
EXPLOSION_Y = SHIP_Y - _ship["explosion_offset"]
# What a wait for the ship, or a wrong picture of a wave's start, stands on.
SHIP_AT_START = f"the ship at ship.start_x {SHIP_START_X} on row ship.y {SHIP_Y}"
WAVE_START_FACTS = (f"{SHIP_AT_START}, the formation of formation.rows x formation.columns one"
                    f" formation.step from formation.left_x, formation.pitch apart, and bombs"
                    f" bombs.drop_below + bombs.speed {BOMB_FIRST_DY} under an invader")

# Lower bounds only: a loaded machine makes these waits longer, never shorter.
# The first frame is held, then the formation waits a frame per invader before it steps.
FIRST_STEP_HELD_S = FACTS["timing"]["first_frame_hold_ms"] / 1000
# The explosion stays up for the restart pause; half of it is a safe lower bound.
EXPLOSION_HELD_S = FACTS["timing"]["restart_pause_ms"] / 2000
# The gap that tells a prompt quit from one that waits out a pause of a second.
QUIT_PROMPT_S = 0.8
# On a busy machine the request, the game's wake-up and its exit each wait for a core as
# an X client does: that many round trips are allowed on top, so load alone cannot fail it.
LOAD_LAGS = 3
# Under Wine with no window manager, a closing window waits this long for one to take
# it away before the process ends; the gap above comes on top.
WINE_NO_WM_WAIT_S = 2.0


# --- what the screen shows -----------------------------------------------------------

def formation(xs):
    return [("invader", x, y) for y in ROW_YS for x in xs]


def bombs_in(pic, xs, dropped_at):
    """Copies of the invader cell that are not invaders of the formation at xs: bombs,
    and those of them that no invader of the steps in dropped_at could have dropped.
    """
    grid = {(x, y) for _, x, y in formation(xs)}
    found = [(x, y) for x, y in pic.marks("invader") if (x, y) not in grid]
    stray = [(x, y) for x, y in found if x not in dropped_at or y < BOMB_FIRST_DY]
    return [("invader", x, y) for x, y in found], stray


def expect_formation(c, label, pic, xs):
    """The formation's top row stands at xs; checked before anything that reads the rest
    of the picture by where the formation is, so that a changed step fails as that."""
    marks = pic.marks("invader")
    top_row = sorted(x for x, y in marks if y == ROW_YS[0])
    c.expect(top_row == xs, label, pic,
             f"the formation's top row stands at {top_row}, wanted {xs}: formation.columns"
             f" {_formation['columns']} invaders formation.pitch {_formation['pitch']} apart,"
             f" formation.step {STEP} a move from formation.left_x {_formation['left_x']}")
    # Bombs hang between the rows, never on them: a mark in the left column's line at a
    # row's y is an invader. A bomb drawn over one may hide it.
    pitch = _formation["pitch"]
    column = sorted(y for x, y in marks if x == xs[0] and y % pitch == 0)
    bombs = [(x, y) for x, y in marks if y % pitch != 0]
    size = CELLS["invader"][2]
    hidden = [y for y in ROW_YS if any(abs(bx - xs[0]) < size and abs(by - y) < size for bx, by in bombs)]
    c.expect(set(ROW_YS) - set(hidden) <= set(column) <= set(ROW_YS), label, pic,
             f"the formation's left column has invaders at y {column}, wanted {ROW_YS}:"
             f" formation.rows {_formation['rows']} of them, formation.pitch {pitch} apart")


def wave_start_items(pic):
    """A wave's first steps: the ship at its start, the formation one step in, its bombs."""
    bombs, stray = bombs_in(pic, FIRST_STEP_XS, FIRST_STEP_XS)
    return [("ship", SHIP_START_X, SHIP_Y)] + formation(FIRST_STEP_XS) + bombs, stray


def ship_x(pic):
    """Where the ship stands, by its mark; None unless there is exactly one."""
    xs = [x for x, y in pic.marks("ship") if y == SHIP_Y]
    return xs[0] if len(xs) == 1 else None


# --- the cases -----------------------------------------------------------------------

def case_window(c):
    """The window is 640x480 and its caption is exactly KROMBLAX(?)."""
    window = c.start()
    info = c.x("xwininfo", "-id", window)
    size = {k.strip(): v.strip() for k, v in
            (line.split(":", 1) for line in info.splitlines() if ":" in line)}
    if (size.get("Width"), size.get("Height")) != ("640", "480"):
        raise Failure(f"window is {size.get('Width')}x{size.get('Height')}, wanted 640x480")
    # Classic SDL puts it at the corner, sdl12-compat centres it: either will do.
    c.note(f"window at {size.get('Absolute upper-left X')},{size.get('Absolute upper-left Y')}")
    name = c.x("xprop", "-id", window, "WM_NAME").strip()
    if name != f'WM_NAME(STRING) = "{CAPTION}"':
        raise Failure(f"caption property is {name!r}")
    # The same window again, this time by the literal name rather than a pattern.
    literal = c.x("xwininfo", "-name", CAPTION)
    if f"Window id: {hex(int(window))} " not in literal:
        raise Failure(f"xwininfo -name {CAPTION} found another window:\n{literal}")
    first = c.poll_screens(window, f"a full-size first frame, with the ship on row ship.y {SHIP_Y}",
                           lambda s: ship_x(s) is not None)
    # Every case reads screenshots through our own xwd reader: it must agree with
    # ImageMagick's, pixel for pixel, at each kind of pixel the cases look for.
    path = os.path.join(c.scratch, "first.xwd")
    with open(path, "wb") as f:
        f.write(first.xwd)
    probes = [(0, 0), (SHIP_START_X, SHIP_Y), (SHIP_START_X + 31, SHIP_Y + 31),
              (FIRST_STEP_XS[0], 0), (FIRST_STEP_XS[-1] + 31, ROW_YS[-1] + 31), (639, 479)]
    probe_format = " ".join(f"%[hex:p{{{x},{y}}}]" for x, y in probes)
    theirs = c.x("/usr/bin/convert", "xwd:" + path, "-format", probe_format, "info:").split()
    ours = [f"{first.px(x, y):06X}" for x, y in probes]
    c.expect(ours == theirs, "first frame", first,
             f"our reader sees {ours} at {probes}, ImageMagick {theirs}")
    c.quit_by_escape()


def case_first_frame(c):
    """The first frame stays up for a second, then the formation marches on."""
    window = c.start()
    first = c.poll_screens(window, "the first frame", lambda s: not s.black())
    expect_formation(c, "first frame", first, FIRST_STEP_XS)
    bombs, stray = bombs_in(first, FIRST_STEP_XS, FIRST_STEP_XS)
    # Bombs of the first frame have fallen once, from the invaders' new places.
    stray += [(x, y) for _, x, y in bombs if y - BOMB_FIRST_DY not in ROW_YS]
    c.expect(not stray, "first frame", first, f"bombs where no invader dropped them: {stray}"
             f" (bombs.drop_below + bombs.speed {BOMB_FIRST_DY} under an invader)")
    c.expect_picture("first frame", first,
                     [("ship", SHIP_START_X, SHIP_Y)] + formation(FIRST_STEP_XS) + bombs, WAVE_START_FACTS)

    def formation_left_start(s):
        if s.px(FIRST_STEP_XS[0], 0) == CELLS["invader"][5]:
            return False
        c.expect(s.px(SECOND_STEP_XS[0], 0) == CELLS["invader"][5], "formation moving", s,
                 f"the formation left its first step but is not one formation.step {STEP} further right")
        return True
    moved = c.poll_screens(window, "the formation's second step", formation_left_start)
    expect_formation(c, "second step", moved, SECOND_STEP_XS)
    bombs, stray = bombs_in(moved, SECOND_STEP_XS, FIRST_STEP_XS + SECOND_STEP_XS)
    c.expect(not stray, "second step", moved, f"bombs where no invader dropped them: {stray}"
             f" (bombs.drop_below + bombs.speed {BOMB_FIRST_DY} under an invader)")
    c.expect_picture("second step", moved,
                     [("ship", SHIP_START_X, SHIP_Y)] + formation(SECOND_STEP_XS) + bombs, WAVE_START_FACTS)
    held = moved.taken - first.taken
    c.note(f"formation stepped {held:.3f} s after the first frame was seen")
    c.expect(held >= FIRST_STEP_HELD_S, "second step", moved,
             f"the formation stepped {held:.3f} s after the first frame showed; the first "
             f"frame is held timing.first_frame_hold_ms, so at least {FIRST_STEP_HELD_S} s")
    c.quit_by_escape()


def hold_to_edge(c, window, key, edge, edge_fact):
    """Holds an arrow until the ship stands at the edge, and on for many more frames:
    the ship steps ship.speed at a time towards it and stops there."""
    with c.part(f"holding {key}"):
        c.poll_screens(window, SHIP_AT_START, lambda s: ship_x(s) == SHIP_START_X)
        c.key("keydown", key)
        seen = [SHIP_START_X]

        def at_edge(s):
            x = ship_x(s)
            ahead = x is not None and min(seen[-1], edge) <= x <= max(seen[-1], edge)
            c.expect(ahead and (x == edge or (x - SHIP_START_X) % SHIP_SPEED == 0),
                     f"holding {key}", s, f"ship at {x} after {seen[-1]}; it moves ship.speed "
                     f"{SHIP_SPEED} at a time from ship.start_x {SHIP_START_X}, up to {edge_fact} {edge}")
            seen.append(x)
            return x == edge
        c.poll_screens(window, f"the ship at {edge_fact} {edge}", at_edge)
        until = time.monotonic() + 0.4
        pic = None
        while time.monotonic() < until:
            c.expect_running()
            pic = c.screenshot(window)
            c.expect(ship_x(pic) == edge, f"holding {key} at the edge", pic,
                     f"ship at {ship_x(pic)}, wanted it to stay at {edge_fact} {edge}")
            time.sleep(POLL_S)
        whole = [(x, y) for y in range(SHIP_Y, SHIP_Y + 32) for x in range(edge, edge + 32)
                 if (x, y) != (edge, SHIP_Y)]
        c.expect(pic.find(CELLS["ship"][4]) == whole, f"ship at the {key} edge", pic,
                 f"the ship cell is not drawn whole at {edge_fact} {edge}")
        c.key("keyup", key)


# Each arrow in a game of its own, from the first frame: the ship crosses the field
# before any bomb can have fallen to its row, and a hit would restart the wave.
def case_hold_left(c):
    """Held Left takes the ship to the left edge and no further."""
    hold_to_edge(c, c.start(), "Left", SHIP_MIN_X, "ship.min_x")
    c.quit_by_escape()


def case_keys_move_fire(c):
    """Held Right takes the ship to the right edge and no further; held Space fires."""
    window = c.start()
    hold_to_edge(c, window, "Right", SHIP_MAX_X, "ship.max_x")

    with c.part("holding Space"):
        c.key("keydown", "space")
        climb = []
        edge_ship_bottom = (rgb_bytes(CELLS["ship"][4]) * 32
                            + bytes(3 * (WIDTH - SHIP_MAX_X - 32)))

        def climbing(s):
            # A new shot covers the ship's top in its first frame: look at the bottom row.
            row = (SHIP_Y + 31) * WIDTH
            bottom = s.rgb[(row + SHIP_MAX_X) * 3:(row + WIDTH) * 3]
            c.expect(bottom == edge_ship_bottom, "firing", s,
                     f"the ship's bottom row is not whole at the right edge, ship.max_x {SHIP_MAX_X}")
            marks = s.marks("shot")
            for x, y in marks:
                c.expect(x == SHIP_MAX_X, "shot", s,
                         f"shot at ({x},{y}); it leaves the ship at ship.max_x {SHIP_MAX_X}")
                c.expect(y <= SHOT_FIRST_Y and (SHOT_FIRST_Y - y) % SHOT_SPEED == 0, "shot", s,
                         f"shot at y {y}: from its first y {SHOT_FIRST_Y} (the ship's row"
                         f" {SHIP_Y} minus one climb) it climbs shot.speed {SHOT_SPEED} a frame")
            if len(marks) > 1:
                c.expect(False, "shot", s, f"{len(marks)} shots in flight, at most one")
            if marks:
                climb.append((s, marks[0][1]))
            return len(climb) >= 2 and climb[-1][1] < climb[-2][1]
        c.poll_screens(window, "a shot climbing above the ship", climbing)
        c.keep("shot lower", climb[-2][0])
        c.note(f"shot seen at y {climb[-2][1]} then {climb[-1][1]}")
        c.key("keyup", "space")
    c.quit_by_escape()


def quit_case(how):
    def run(c):
        window = c.start()
        # Past the held first frame, so the time to quit is the game's own. The first
        # frame is checked first: with another formation.left_x it could look like the
        # second step.
        first = c.poll_screens(window, "the first frame", lambda s: not s.black())
        expect_formation(c, "first frame", first, FIRST_STEP_XS)
        c.poll_screens(window, f"the formation's second step, its left column at x"
                       f" {SECOND_STEP_XS[0]}: formation.left_x plus two formation.step {STEP}",
                       lambda s: s.px(SECOND_STEP_XS[0], 0) == CELLS["invader"][5])
        with c.part(how):
            # What the machine's load adds to a request and to the game's answer, timed
            # at the same moment: an X client's round trip on the same server.
            lag = time.monotonic()
            c.x("xdotool", "getwindowname", window)
            lag = time.monotonic() - lag
            started = time.monotonic()
            if how == "escape":
                c.key("keydown", "Escape")
            elif how == "close":
                c.x(*c.args.close_command, window)
                # Asked once the helper has sent the message: its own start-up, slow
                # under an emulator, is not the game's time to quit.
                started = time.monotonic()
            else:
                c.game.send_signal({"sigterm": signal.SIGTERM, "sigint": signal.SIGINT}[how])
            took = c.expect_clean_exit(started)
        c.note(f"{how}: the game ended {took:.3f} s after the request; an X round trip "
               f"took {lag:.3f} s just before")
        allowed = QUIT_PROMPT_S + LOAD_LAGS * lag + (WINE_NO_WM_WAIT_S if c.windows else 0)
        if took >= allowed:
            raise Failure(f"{how} took {took:.3f} s to end the game; it should end within "
                          f"the frame, well under the {allowed:.3f} s allowed here "
                          f"({QUIT_PROMPT_S} s, and {LOAD_LAGS} times the {lag:.3f} s an X "
                          "round trip took just before)")
    run.__doc__ = f"{how} ends the game promptly with status 0."
    return run


case_quit_escape = quit_case("escape")
case_quit_close = quit_case("close")
case_quit_sigterm = quit_case("sigterm")
case_quit_sigint = quit_case("sigint")


def case_other_input(c):
    """Other keys, key releases, the mouse and focus changes leave the game running."""
    window = c.start()
    c.poll_screens(window, SHIP_AT_START, lambda s: ship_x(s) == SHIP_START_X)
    with c.part("other keys"):
        for key in ("a", "q", "x", "Return", "Tab", "BackSpace", "Delete", "Up", "Down",
                    "F1", "F4", "F10", "Control_L", "Alt_L", "Shift_L", "Super_L",
                    "KP_Enter", "Pause", "Menu", "ctrl+c", "ctrl+q", "alt+F4", "ctrl+w"):
            c.key("keydown", key)
            time.sleep(0.03)  # held across at least one event drain
            c.key("keyup", key)
        # Taps too short for the key state; a lone release of Escape would be no test,
        # as SDL drops the release of a key it never saw pressed.
        c.key("key", "Up", "Down", "a", "b")
        c.expect_running()
    with c.part("the mouse"):
        for x, y in ((10, 10), (320, 240), (630, 470), (700, 560), (320, 240)):
            c.x("xdotool", "mousemove", str(x), str(y))
        for button in ("1", "2", "3", "4", "5"):
            c.x("xdotool", "click", button)
        c.expect_running()
    with c.part("the focus away and back"):
        root = c.x("xwininfo", "-root").split("Window id: ")[1].split()[0]
        c.x("xdotool", "windowfocus", str(int(root, 16)))
        c.x("xdotool", "mousemove", "790", "590")
        c.focus(window)
        c.x("xdotool", "mousemove", "320", "240")
        if c.windows:
            # With no window manager, Wine hands the keys back to a window it deactivated
            # only when it is clicked, as a player would.
            c.x("xdotool", "click", "1")
        c.expect_running()
    with c.part("held Right after all that"):
        # Events are read in order, so once held Right moves the ship, the game has read
        # everything sent before it.
        c.key("keydown", "Right")
        c.poll_screens(window, "the ship to move after all that input",
                       lambda s: (ship_x(s) or SHIP_START_X) > SHIP_START_X)
        c.key("keyup", "Right")
        c.expect_running()
    c.quit_by_escape()


def case_no_sheet(c):
    """Without sample.png the window stays black, the game runs on, Escape ends it."""
    window = c.start(sheet=None)
    # Past the held first frame and through a few formation steps.
    until = time.monotonic() + 3.0
    taken = 0
    while time.monotonic() < until:
        c.expect_running()
        s = c.screenshot(window)
        taken += 1
        c.expect(s.black(), "no sheet", s, "something was drawn without a sprite sheet")
        time.sleep(0.05)
    c.note(f"{taken} black screenshots")
    c.expect_running()
    c.quit_by_escape()


def case_init_failure(c):
    """When SDL cannot start: the message in Shift_JIS, status 1, no window."""
    c.start_xvfb()
    with NoServerDisplay() as nowhere:
        c.note(f"no X server: DISPLAY={nowhere.display}, its TCP port {nowhere.port} held")
        ways = [("unknown driver", {"SDL_VIDEODRIVER": "kromblax-no-such-driver"}, None)]
        # Under Wine the game's SDL has no X11 of its own to fail.
        if not c.windows:
            ways.append(("no X server", {"SDL_VIDEODRIVER": "x11", "DISPLAY": nowhere.display},
                         nowhere.expect_no_fallback))
        for label, env, watch in ways:
            with c.part(label):
                c.start_game(env=env)
                status = c.wait_exit(watch=watch)
                if watch:
                    watch()
                out = c.game_stdout()
                if out != INIT_FAILED:
                    raise Failure(f"standard output {out!r}, wanted {INIT_FAILED!r}")
                if status != 1:
                    raise Failure(f"exit status {status}, wanted 1")
                windows = c.x("xwininfo", "-root", "-children")
                if c.windows:
                    # Wine keeps windows of its own: only the game's would be wrong.
                    if f'"{CAPTION}"' in windows:
                        raise Failure(f"the game's window appeared:\n{windows}")
                elif " 0 children" not in windows and "no children" not in windows:
                    raise Failure(f"a window appeared:\n{windows}")
                shutil.rmtree(c.game_dir)


def case_bomb_hit_restart(c):
    """A ship left standing is hit: explosion on it, then a fresh wave a second later."""
    window = c.start()
    boom = c.poll_screens(window, f"a bomb to hit {SHIP_AT_START}", lambda s: s.has("explosion"),
                          timeout=45)
    ex0, ey0 = EXPLOSION_X, EXPLOSION_Y
    ex1, ey1 = ex0 + 96 - 1, min(ey0 + 96, HEIGHT) - 1
    drawn = boom.find(CELLS["explosion"][4]) + boom.marks("explosion")
    xs, ys = [x for x, _ in drawn], [y for _, y in drawn]
    c.expect((min(xs), min(ys), max(xs), max(ys)) == (ex0, ey0, ex1, ey1), "explosion", boom,
             f"explosion spans ({min(xs)},{min(ys)})-({max(xs)},{max(ys)}), wanted it"
             f" ship.explosion_offset {_ship['explosion_offset']} up and left of {SHIP_AT_START}:"
             f" ({ex0},{ey0})-({ex1},{ey1}), clipped at the bottom")
    ship = render([("ship", SHIP_START_X, SHIP_Y)])
    over = {CELLS["invader"][4], CELLS["invader"][5]}  # invaders and bombs are drawn later
    for y in range(ey0, ey1 + 1):
        for x in range(ex0, ex1 + 1):
            on_ship = SHIP_START_X <= x < SHIP_START_X + 32 and SHIP_Y <= y < SHIP_Y + 32
            want = (ship[(y * WIDTH + x) * 3:(y * WIDTH + x) * 3 + 3] if on_ship else
                    cell_pixel("explosion", x - ex0, y - ey0))
            got = boom.rgb[(y * WIDTH + x) * 3:(y * WIDTH + x) * 3 + 3]
            if got != want and int.from_bytes(got, "big") not in over:
                c.expect(False, "explosion", boom,
                         f"({x},{y}) is {got.hex()}, wanted {want.hex()}: the explosion with"
                         f" {SHIP_AT_START} drawn over it")

    def left_explosion(s):
        if s.rgb == boom.rgb:
            return False
        c.expect(not s.has("explosion"), "after the explosion", s,
                 "another frame with the explosion: it is drawn only in the frame of the hit")
        return True
    fresh = c.poll_screens(window, "the next wave", left_explosion)
    expect_formation(c, "next wave", fresh, FIRST_STEP_XS)
    items, stray = wave_start_items(fresh)
    c.expect(not stray, "next wave", fresh, f"bombs where no invader dropped them: {stray}"
             f" (bombs.drop_below + bombs.speed {BOMB_FIRST_DY} under an invader)")
    c.expect_picture("next wave", fresh, items, WAVE_START_FACTS)
    held = fresh.taken - boom.taken
    c.note(f"explosion held {held:.3f} s as seen")
    c.expect(held >= EXPLOSION_HELD_S, "next wave", fresh,
             f"the next wave showed {held:.3f} s after the explosion; the pause is"
             f" timing.restart_pause_ms, so at least {EXPLOSION_HELD_S} s")
    c.quit_by_escape()


def case_real_sheet(c):
    """The game's own sprite sheet draws visible ships and invaders."""
    window = c.start(sheet="project")

    def cell_lit(s, x, y):
        return any(s.rgb[(row * WIDTH + x) * 3:(row * WIDTH + x + 32) * 3].strip(b"\0")
                   for row in range(y, y + 32))
    first = c.poll_screens(window, f"{SHIP_AT_START}, drawn from the real sheet",
                           lambda s: cell_lit(s, SHIP_START_X, SHIP_Y))
    dark = [(x, y) for _, x, y in formation(FIRST_STEP_XS) if not cell_lit(first, x, y)]
    # Black cells are either invaders drawn black or no invader there at all.
    c.expect(not dark, "real sheet", first,
             f"nothing lit at {dark}, where the first frame's invaders stand: formation.rows x"
             f" formation.columns, formation.pitch apart, one formation.step from formation.left_x;"
             f" either the sheet draws them black or none stands there")
    c.quit_by_escape()


def case_keeps_failed_shots(c):
    """A failing case leaves its screenshots and expected pictures behind."""
    def wrong_ship(inner):
        window = inner.start()
        s = inner.poll_screens(window, "the first frame", lambda s: not s.black())
        inner.expect_picture("ship one pixel off", s,
                             [("ship", SHIP_START_X + 1, SHIP_Y)] + formation(FIRST_STEP_XS))
    out = os.path.join(c.scratch, "inner-output")
    if run_case("wrong_ship", wrong_ship, c.args, out, quiet=True):
        raise Failure("a case expecting the ship one pixel off passed")
    kept = sorted(os.listdir(out))
    for wanted in ("00-ship-one-pixel-off.png", "expected-00-ship-one-pixel-off.png",
                   "failure.txt", "game.stderr"):
        if wanted not in kept:
            raise Failure(f"{wanted} not kept after a failure; kept: {kept}")
    with open(os.path.join(out, "00-ship-one-pixel-off.png"), "rb") as f:
        if not f.read(8) == b"\x89PNG\r\n\x1a\n":
            raise Failure("the kept screenshot is not a PNG")


# A canvas in libcaca's raw format, as its raw driver writes each frame.
CACA_CANVAS = b"\xca\xcaCV"


def case_sdl_settings(c):
    """The README's SDL settings for big screens and no X: sdl12-compat's window scaling
    (classic SDL ignores it), and classic SDL drawing the game as text."""
    scaling = {"SDL12COMPAT_WINDOW_SCALING": "2", "SDL12COMPAT_SCALE_METHOD": "nearest"}
    window = c.start(env=scaling)
    library = c.sdl_library()
    with open(library, "rb") as f:
        compat = b"SDL12COMPAT_WINDOW_SCALING" in f.read()
    with c.part("window scaling"):
        info = c.x("xwininfo", "-id", window)
        size = {k.strip(): v.strip() for k, v in
                (line.split(":", 1) for line in info.splitlines() if ":" in line)}
        scale = 2 if compat else 1
        wanted = (str(WIDTH * scale), str(HEIGHT * scale))
        if (size.get("Width"), size.get("Height")) != wanted:
            raise Failure(f"window is {size.get('Width')}x{size.get('Height')} on {library},"
                          f" wanted {wanted[0]}x{wanted[1]}")
        c.quit_by_escape()
    if compat:
        c.note("no text driver in sdl12-compat: classic SDL's caca is tried on its own pass")
        return
    with c.part("text in the terminal"):
        # libcaca's raw driver writes what its terminal driver would show to stdout.
        folder = os.path.join(c.scratch, "caca")
        os.mkdir(folder)
        shutil.copyfile(os.path.join(c.game_dir, "sample.png"), os.path.join(folder, "sample.png"))
        env = dict(os.environ, SDL_VIDEODRIVER="caca", CACA_DRIVER="raw")
        c.launch(c.args.game_command, env, cwd=folder)

        def frames():
            c.expect_running()
            return c.game_stdout().count(CACA_CANVAS) >= 3
        poll("three frames drawn as text", frames, STATE_TIMEOUT_S)
        # Without keys to press in the raw driver, a signal ends it.
        c.game.terminate()
        c.wait_exit()


# Every case_<name> above, in the order written.
CASES = {name[len("case_"):]: body for name, body in list(globals().items())
         if name.startswith("case_") and callable(body)}


# Signals are how a Unix session asks a program to end; a Windows program has none of them.
# The SDL settings are those of the Linux game.
NOT_ON_WINDOWS = {"quit_sigterm", "quit_sigint", "sdl_settings"}


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print("\n".join(CASES))
        sys.exit(0)
    if sys.argv[1:] == ["--list-windows"]:
        print("\n".join(name for name in CASES if name not in NOT_ON_WINDOWS))
        sys.exit(0)
    sys.exit(main(CASES, __doc__.splitlines()[0]))
