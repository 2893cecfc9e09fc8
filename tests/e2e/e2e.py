#!/usr/bin/python3
"""The built game in a real X server, driven by real input, checked by screenshots.

usage: e2e.py --game BIN --close BIN --sheet PNG --out DIR CASE...

Every case starts its own Xvfb on a display it picks with -displayfd, runs the game in
a scratch directory of its own holding the chosen sprite sheet, finds the window by its
caption, focuses it, acts through xdotool and checks exit status, standard output and
screenshot pixels. No wait rests on a bare sleep: each polls for the state it expects
and gives up at a bound, and everything started is stopped by its process id.
When a case fails, the screenshots it checked (and the pictures it expected) are kept
in DIR/CASE, beside the game's output and a note of what went wrong.

Standard library only; needs Xvfb, xdotool, xwininfo, xprop, xwd and ImageMagick.
"""

import argparse
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zlib

WIDTH, HEIGHT = 640, 480
CAPTION = "KROMBLAX(?)"
# xdotool takes a regular expression, and the caption is not a valid one as it stands.
CAPTION_REGEX = r"^KROMBLAX\(\?\)$"
INIT_FAILED = "初期化に失敗しました".encode("shift_jis")

SHIP_START_X = 300
SHIP_Y = 440
SHIP_MIN_X = 20
SHIP_MAX_X = 590
SHIP_SPEED = 10
SHOT_SPEED = 16
# The first frame of a wave is already a move step, one 16-pixel step right of the start.
FIRST_STEP_XS = [36 + 48 * col for col in range(10)]
SECOND_STEP_XS = [x + 16 for x in FIRST_STEP_XS]
ROW_YS = [48 * row for row in range(5)]
# A bomb starts 16 below its invader and falls 4 in the frame that drops it.
BOMB_FIRST_DY = 20
EXPLOSION_X = SHIP_START_X - 32
EXPLOSION_Y = SHIP_Y - 32

# Lower bounds only: a loaded machine makes these waits longer, never shorter.
FIRST_STEP_HELD_S = 1.0  # one second of hold plus 49 frames before the formation steps
EXPLOSION_HELD_S = 0.5   # the explosion stays up for the one-second restart pause
# The gap that tells a prompt quit from one that waits out a pause of a second.
QUIT_PROMPT_S = 0.8

START_TIMEOUT_S = 15
STATE_TIMEOUT_S = 20
EXIT_TIMEOUT_S = 10
CASE_TIMEOUT_S = 75
POLL_S = 0.015

# --- the fixture sheet ---------------------------------------------------------------
#
# One flat colour per cell with a top-left pixel in a second colour: the body tells what
# was drawn at a pixel, the mark where each copy of the cell begins.

CELLS = {
    #            sx  sy   w   h     body      mark
    "ship":      (0,  0, 32, 32, 0xff0000, 0xff00ff),
    "invader":   (32, 0, 32, 32, 0x00ff00, 0x00ffff),
    "shot":      (64, 0, 32, 32, 0x0000ff, 0x8080ff),
    "explosion": (0, 32, 96, 96, 0xffff00, 0xff8000),
}
SHEET_W, SHEET_H = 96, 128


def rgb_bytes(colour):
    return bytes(((colour >> 16) & 0xff, (colour >> 8) & 0xff, colour & 0xff))


def png_bytes(width, height, rgb):
    """An 8-bit RGB PNG (no alpha, no key) of packed rows."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\x00" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def cell_row(name, row):
    _, _, w, _, body, mark = CELLS[name]
    if row == 0:
        return rgb_bytes(mark) + rgb_bytes(body) * (w - 1)
    return rgb_bytes(body) * w


def fixture_sheet():
    rgb = bytearray(SHEET_W * SHEET_H * 3)
    for name, (sx, sy, w, h, _, _) in CELLS.items():
        for row in range(h):
            at = ((sy + row) * SHEET_W + sx) * 3
            rgb[at:at + w * 3] = cell_row(name, row)
    return png_bytes(SHEET_W, SHEET_H, bytes(rgb))


def cell_pixel(name, dx, dy):
    return cell_row(name, dy)[dx * 3:dx * 3 + 3]


def render(items):
    """The screen as the game would draw it: black, then each (cell, x, y) in order."""
    rgb = bytearray(WIDTH * HEIGHT * 3)
    for name, x, y in items:
        _, _, w, h, _, _ = CELLS[name]
        x0, x1 = max(x, 0), min(x + w, WIDTH)
        if x0 >= x1:
            continue
        for row in range(max(y, 0), min(y + h, HEIGHT)):
            line = cell_row(name, row - y)[(x0 - x) * 3:(x1 - x) * 3]
            at = (row * WIDTH + x0) * 3
            rgb[at:at + len(line)] = line
    return bytes(rgb)


class Failure(Exception):
    pass


# --- screenshots ---------------------------------------------------------------------

class Screenshot:
    """One screenshot of the window: packed RGB rows, the raw xwd and when it was taken."""

    def __init__(self, xwd, taken):
        self.xwd = xwd
        self.taken = taken
        self.rgb = xwd_to_rgb(xwd)

    def px(self, x, y):
        at = (y * WIDTH + x) * 3
        r, g, b = self.rgb[at:at + 3]
        return (r << 16) | (g << 8) | b

    def find(self, colour):
        """Every pixel of exactly this colour, as (x, y)."""
        needle, found, start = rgb_bytes(colour), [], 0
        while True:
            at = self.rgb.find(needle, start)
            if at < 0:
                return found
            if at % 3:
                start = at + 1
                continue
            found.append(((at // 3) % WIDTH, (at // 3) // WIDTH))
            start = at + 3

    def marks(self, name):
        return self.find(CELLS[name][5])

    def has(self, name):
        return bool(self.find(CELLS[name][4]) or self.marks(name))

    def black(self):
        return self.rgb.count(0) == len(self.rgb)


def xwd_to_rgb(xwd):
    fields = struct.unpack(">25I", xwd[:100])
    header_size, version = fields[0], fields[1]
    width, height, byte_order = fields[4], fields[5], fields[7]
    bpp, line = fields[11], fields[12]
    masks, ncolours = fields[14:17], fields[19]
    if version != 7 or bpp != 32 or (width, height) != (WIDTH, HEIGHT):
        raise Failure(f"screenshot is {width}x{height} at {bpp} bpp, xwd version {version};"
                      f" wanted {WIDTH}x{HEIGHT} at 32 bpp")
    offsets = []
    for mask in masks:
        shift = {0xff0000: 16, 0x00ff00: 8, 0x0000ff: 0}.get(mask)
        if shift is None:
            raise Failure(f"screenshot colour masks {[hex(m) for m in masks]} are not 8-bit RGB")
        offsets.append(shift // 8 if byte_order == 0 else 3 - shift // 8)
    data = xwd[header_size + 12 * ncolours:]
    if line != width * 4:
        data = b"".join(data[y * line:y * line + width * 4] for y in range(height))
    if len(data) < width * height * 4:
        raise Failure("screenshot is truncated")
    rgb = bytearray(width * height * 3)
    for channel, offset in enumerate(offsets):
        rgb[channel::3] = data[offset:width * height * 4:4]
    return bytes(rgb)


def mismatches(pic, expected, limit=8):
    """How many pixels differ from the expected picture, and the first few of them."""
    count, first = 0, []
    row_bytes = WIDTH * 3
    for y in range(HEIGHT):
        a = pic.rgb[y * row_bytes:(y + 1) * row_bytes]
        b = expected[y * row_bytes:(y + 1) * row_bytes]
        if a == b:
            continue
        for x in range(WIDTH):
            if a[x * 3:x * 3 + 3] != b[x * 3:x * 3 + 3]:
                count += 1
                if len(first) < limit:
                    first.append(f"({x},{y}) {a[x*3:x*3+3].hex()} not {b[x*3:x*3+3].hex()}")
    return count, first


# --- one case's processes, files and checks -------------------------------------------

class Case:
    def __init__(self, name, args, out_dir):
        self.name = name
        self.args = args
        self.out_dir = out_dir
        self.scratch = tempfile.mkdtemp(prefix=f"kromblax-e2e-{name}-")
        self.xvfb = None
        self.display = None
        self.game = None
        self.game_dir = None
        self.kept = {}      # label: the latest Screenshot checked under it
        self.expected = []  # (label, rgb) pictures it compared them with
        self.notes = []

    # -- X server

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.scratch, "xvfb.log"), "wb")
        # -noreset: classic SDL opens and drops a probe connection during SDL_Init, and a
        # server that resets on its last client going away then refuses the real one.
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(write_end)
        log.close()
        number = b""
        deadline = time.monotonic() + START_TIMEOUT_S
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise Failure("Xvfb did not report a display in time")
                part = os.read(read_end, 64)
                if not part:
                    raise Failure(f"Xvfb exited before it was ready: {self.xvfb_log()}")
                number += part
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def xvfb_log(self):
        with open(os.path.join(self.scratch, "xvfb.log"), "rb") as f:
            return f.read().decode(errors="replace").strip()

    def x_env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return env

    def x(self, *argv, check=True):
        """Runs an X client on this case's display: its standard output, or None when it
        failed and check is off."""
        done = subprocess.run(argv, env=self.x_env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=EXIT_TIMEOUT_S)
        if done.returncode != 0:
            if not check:
                return None
            raise Failure(f"{' '.join(argv)} exited {done.returncode}: "
                          f"{done.stderr.decode(errors='replace').strip()}")
        return done.stdout.decode(errors="replace")

    # -- the game

    def start_game(self, sheet="fixture", env=None):
        """sheet: "fixture" (flat colours), "project" (the game's own art) or None."""
        self.game_dir = os.path.join(self.scratch, "game")
        os.mkdir(self.game_dir)
        if sheet == "fixture":
            with open(os.path.join(self.game_dir, "sample.png"), "wb") as f:
                f.write(fixture_sheet())
        elif sheet == "project":
            shutil.copyfile(self.args.sheet, os.path.join(self.game_dir, "sample.png"))
        game_env = self.x_env()
        game_env["SDL_VIDEODRIVER"] = "x11"
        game_env.update(env or {})
        stdout = open(os.path.join(self.scratch, "game.stdout"), "wb")
        stderr = open(os.path.join(self.scratch, "game.stderr"), "wb")
        # Our own parent may ignore SIGINT (a background job does); SDL then leaves it
        # ignored too, and Ctrl-C would not reach the game.
        self.game = subprocess.Popen(
            [self.args.game], cwd=self.game_dir, env=game_env, stdin=subprocess.DEVNULL,
            stdout=stdout, stderr=stderr,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        stdout.close()
        stderr.close()

    def game_stdout(self):
        with open(os.path.join(self.scratch, "game.stdout"), "rb") as f:
            return f.read()

    def game_stderr(self):
        with open(os.path.join(self.scratch, "game.stderr"), "rb") as f:
            return f.read().decode(errors="replace").strip()

    def expect_running(self):
        status = self.game.poll()
        if status is not None:
            raise Failure(f"the game ended with status {status}; stderr: {self.game_stderr()}")

    def wait_exit(self, timeout=EXIT_TIMEOUT_S):
        try:
            return self.game.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the game was still running {timeout} s later") from None

    def expect_clean_exit(self, started=None):
        """Status 0, nothing on standard output; returns the seconds since started."""
        status = self.wait_exit()
        took = time.monotonic() - started if started is not None else None
        if status != 0:
            raise Failure(f"exit status {status}, wanted 0; stderr: {self.game_stderr()}")
        out = self.game_stdout()
        if out:
            raise Failure(f"standard output {out!r}, wanted nothing")
        return took

    # -- the window

    def find_window(self):
        """The game's window, once it is the one window of that caption and has the focus.

        sdl12-compat may put up a window and replace it at once; only one that is still
        there when it takes the focus counts.
        """
        found = []

        def search():
            self.expect_running()
            found[:] = (self.x("xdotool", "search", "--onlyvisible", "--name", CAPTION_REGEX,
                               check=False) or "").split()
            if len(found) != 1:
                return None
            # Without a window manager the focus stays PointerRoot, and classic SDL would
            # only get keys while the pointer is over its window.
            if self.x("xdotool", "windowfocus", found[0], check=False) is None:
                return None
            return found[0] if self.focused() == found[0] else None
        try:
            return poll("the game's window to show and take the focus", search,
                        START_TIMEOUT_S)
        except Failure as e:
            raise Failure(f"{e}; windows called {CAPTION} at the end: {found}") from None

    def focused(self):
        return (self.x("xdotool", "getwindowfocus", check=False) or "").strip()

    def focus(self, window):
        self.x("xdotool", "windowfocus", window)
        poll("the window to take the focus", lambda: self.focused() == window,
             START_TIMEOUT_S)

    def start(self, sheet="fixture", env=None):
        """Server, game, window, focus: where nearly every case begins."""
        self.start_xvfb()
        self.start_game(sheet, env)
        window = self.find_window()
        self.note(f"SDL runtime: {self.sdl_library()}")
        return window

    def sdl_library(self):
        """Which SDL 1.2 the game loaded: classic or sdl12-compat lie in different folders."""
        with open(f"/proc/{self.game.pid}/maps") as f:
            paths = {line.split()[-1] for line in f if "libSDL-1.2" in line}
        return ", ".join(sorted(paths)) or "none found"

    def screenshot(self, window):
        path = os.path.join(self.scratch, "screenshot.xwd")
        done = subprocess.run(["xwd", "-silent", "-id", window, "-out", path],
                              env=self.x_env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=EXIT_TIMEOUT_S)
        taken = time.monotonic()
        if done.returncode != 0:
            self.expect_running()
            raise Failure(f"xwd failed: {done.stderr.decode(errors='replace').strip()}")
        with open(path, "rb") as f:
            return Screenshot(f.read(), taken)

    def poll_screens(self, window, what, accept, timeout=STATE_TIMEOUT_S):
        """Screenshots until accept(pic) is true (accept may fail the case on the way)."""
        last = [None]

        def attempt():
            self.expect_running()
            s = self.screenshot(window)
            last[0] = s
            return s if accept(s) else None
        try:
            s = poll(what, attempt, timeout)
        except Failure:
            if last[0] is not None:
                self.keep("last seen before giving up", last[0])
            raise
        return s

    def key(self, action, *keys):
        self.x("xdotool", action, *keys)

    def quit_by_escape(self):
        self.key("keydown", "Escape")
        took = self.expect_clean_exit()
        self.key("keyup", "Escape")
        return took

    # -- checks

    def note(self, text):
        """What a case saw, for the log and for the failure note."""
        self.notes.append(text)
        print(f"{self.name}: {text}")

    def keep(self, label, pic):
        # One per label, the latest: a poll checks hundreds under one label.
        self.kept.pop(label, None)
        self.kept[label] = pic

    def expect_picture(self, label, pic, items):
        """The screenshot is exactly the screen drawn from these (cell, x, y), in order."""
        self.keep(label, pic)
        expected = render(items)
        count, first = mismatches(pic, expected)
        if count:
            self.expected.append((label, expected))
            raise Failure(f"{label}: {count} pixels differ from the expected picture, "
                          f"first {', '.join(first)}")

    def expect(self, ok, label, pic, message):
        if pic is not None:
            self.keep(label, pic)
        if not ok:
            raise Failure(f"{label}: {message}")

    # -- cleaning up

    def stop(self):
        for proc in (self.game, self.xvfb):
            if proc is None or proc.poll() is not None:
                continue
            proc.terminate()
            try:
                proc.wait(3)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(3)

    def save_failure(self, message):
        os.makedirs(self.out_dir, exist_ok=True)
        for n, (label, s) in enumerate(self.kept.items()):
            stem = os.path.join(self.out_dir, f"{n:02d}-{slug(label)}")
            with open(stem + ".xwd", "wb") as f:
                f.write(s.xwd)
            to_png(stem + ".xwd", stem + ".png")
        for n, (label, rgb) in enumerate(self.expected):
            with open(os.path.join(self.out_dir, f"expected-{n:02d}-{slug(label)}.png"), "wb") as f:
                f.write(png_bytes(WIDTH, HEIGHT, rgb))
        for name in ("game.stdout", "game.stderr", "xvfb.log"):
            path = os.path.join(self.scratch, name)
            if os.path.exists(path):
                shutil.copyfile(path, os.path.join(self.out_dir, name))
        with open(os.path.join(self.out_dir, "failure.txt"), "w") as f:
            f.write(message + "\n")
            f.writelines(note + "\n" for note in self.notes)


def slug(label):
    return "".join(c if c.isalnum() else "-" for c in label.lower()).strip("-")[:60]


def to_png(xwd_path, png_path):
    """Keeps the screenshot as a PNG as well, when ImageMagick can make one."""
    try:
        done = subprocess.run(["/usr/bin/convert", "xwd:" + xwd_path, "png:" + png_path],
                              capture_output=True, timeout=EXIT_TIMEOUT_S)
        if done.returncode == 0:
            os.remove(xwd_path)
    except (OSError, subprocess.TimeoutExpired):
        pass


def poll(what, attempt, timeout):
    deadline = time.monotonic() + timeout
    while True:
        result = attempt()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"gave up after {timeout} s waiting for {what}")
        time.sleep(POLL_S)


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
    first = c.poll_screens(window, "a full-size first frame", lambda s: ship_x(s) is not None)
    # Every case reads screenshots through our own xwd reader: it must agree with
    # ImageMagick's, pixel for pixel, at each kind of pixel the cases look for.
    path = os.path.join(c.scratch, "first.xwd")
    with open(path, "wb") as f:
        f.write(first.xwd)
    probes = [(0, 0), (SHIP_START_X, SHIP_Y), (SHIP_START_X + 31, SHIP_Y + 31),
              (FIRST_STEP_XS[0], 0), (FIRST_STEP_XS[9] + 31, ROW_YS[4] + 31), (639, 479)]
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
    bombs, stray = bombs_in(first, FIRST_STEP_XS, FIRST_STEP_XS)
    # Bombs of the first frame have fallen once, from the invaders' new places.
    stray += [(x, y) for _, x, y in bombs if y - BOMB_FIRST_DY not in ROW_YS]
    c.expect(not stray, "first frame", first, f"bombs where no invader dropped them: {stray}")
    c.expect_picture("first frame", first,
                     [("ship", SHIP_START_X, SHIP_Y)] + formation(FIRST_STEP_XS) + bombs)

    def formation_left_start(s):
        if s.px(FIRST_STEP_XS[0], 0) == CELLS["invader"][5]:
            return False
        c.expect(s.px(SECOND_STEP_XS[0], 0) == CELLS["invader"][5], "formation moving", s,
                 "the formation left its first step but is not one step further right")
        return True
    moved = c.poll_screens(window, "the formation's second step", formation_left_start)
    bombs, stray = bombs_in(moved, SECOND_STEP_XS, FIRST_STEP_XS + SECOND_STEP_XS)
    c.expect(not stray, "second step", moved, f"bombs where no invader dropped them: {stray}")
    c.expect_picture("second step", moved,
                     [("ship", SHIP_START_X, SHIP_Y)] + formation(SECOND_STEP_XS) + bombs)
    held = moved.taken - first.taken
    c.note(f"formation stepped {held:.3f} s after the first frame was seen")
    c.expect(held >= FIRST_STEP_HELD_S, "second step", moved,
             f"the formation stepped {held:.3f} s after the first frame showed; the first "
             f"frame is held a second, so at least {FIRST_STEP_HELD_S} s")
    c.quit_by_escape()


def hold_to_edge(c, window, key, edge):
    """Holds an arrow until the ship stands at the edge, and on for many more frames:
    the ship steps 10 at a time towards it and stops there."""
    c.poll_screens(window, "the ship", lambda s: ship_x(s) == SHIP_START_X)
    c.key("keydown", key)
    seen = [SHIP_START_X]

    def at_edge(s):
        x = ship_x(s)
        ahead = x is not None and min(seen[-1], edge) <= x <= max(seen[-1], edge)
        c.expect(ahead and (x - SHIP_START_X) % SHIP_SPEED == 0, f"holding {key}", s,
                 f"ship at {x} after {seen[-1]}; it moves 10 at a time up to {edge}")
        seen.append(x)
        return x == edge
    c.poll_screens(window, f"the ship at x {edge}", at_edge)
    until = time.monotonic() + 0.4
    pic = None
    while time.monotonic() < until:
        c.expect_running()
        pic = c.screenshot(window)
        c.expect(ship_x(pic) == edge, f"holding {key} at the edge", pic,
                 f"ship at {ship_x(pic)}, wanted it to stay at {edge}")
        time.sleep(POLL_S)
    c.expect(pic.find(CELLS["ship"][4]) == [(x, y) for y in range(SHIP_Y, SHIP_Y + 32)
                                             for x in range(edge, edge + 32)
                                             if (x, y) != (edge, SHIP_Y)],
             f"ship at the {key} edge", pic, f"the ship cell is not drawn whole at x {edge}")
    c.key("keyup", key)


# Each arrow in a game of its own, from the first frame: the ship crosses the field
# before any bomb can have fallen to its row, and a hit would restart the wave.
def case_hold_left(c):
    """Held Left takes the ship to the left edge and no further."""
    hold_to_edge(c, c.start(), "Left", SHIP_MIN_X)
    c.quit_by_escape()


def case_keys_move_fire(c):
    """Held Right takes the ship to the right edge and no further; held Space fires."""
    window = c.start()
    hold_to_edge(c, window, "Right", SHIP_MAX_X)

    c.key("keydown", "space")
    climb = []
    edge_ship_bottom = (rgb_bytes(CELLS["ship"][4]) * 32
                        + bytes(3 * (WIDTH - SHIP_MAX_X - 32)))

    def climbing(s):
        # A new shot covers the ship's top in its first frame: look at the bottom row.
        bottom = s.rgb[((SHIP_Y + 31) * WIDTH + SHIP_MAX_X) * 3:((SHIP_Y + 32) * WIDTH) * 3]
        c.expect(bottom == edge_ship_bottom, "firing", s,
                 "the ship's bottom row is not whole at the right edge")
        marks = s.marks("shot")
        for x, y in marks:
            c.expect(x == SHIP_MAX_X and y < SHIP_Y and (SHIP_Y - y) % SHOT_SPEED == 0,
                     "shot", s, f"shot at ({x},{y}); it leaves the ship at x {SHIP_MAX_X}"
                     f" and climbs 16 a frame from y {SHIP_Y}")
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
        # Past the held first frame, so the time to quit is the game's own.
        c.poll_screens(window, "the formation's second step",
                       lambda s: s.px(SECOND_STEP_XS[0], 0) == CELLS["invader"][5])
        started = time.monotonic()
        if how == "escape":
            c.key("keydown", "Escape")
        elif how == "close":
            c.x(c.args.close, window)
        else:
            c.game.send_signal({"sigterm": signal.SIGTERM, "sigint": signal.SIGINT}[how])
        took = c.expect_clean_exit(started)
        c.note(f"{how}: the game ended {took:.3f} s after the request")
        if took >= QUIT_PROMPT_S:
            raise Failure(f"{how} took {took:.3f} s to end the game; it should end within "
                          f"the frame, well under the {QUIT_PROMPT_S} s allowed here")
    run.__doc__ = f"{how} ends the game promptly with status 0."
    return run


def case_other_input(c):
    """Other keys, key releases, the mouse and focus changes leave the game running."""
    window = c.start()
    c.poll_screens(window, "the ship", lambda s: ship_x(s) == SHIP_START_X)
    for key in ("a", "q", "x", "Return", "Tab", "BackSpace", "Delete", "Up", "Down",
                "F1", "F4", "F10", "Control_L", "Alt_L", "Shift_L", "Super_L", "KP_Enter",
                "Pause", "Menu", "ctrl+c", "ctrl+q", "alt+F4", "ctrl+w"):
        c.key("keydown", key)
        time.sleep(0.03)  # held across at least one event drain
        c.key("keyup", key)
    # Taps too short for the key state; a lone release of Escape would be no test, as
    # SDL drops the release of a key it never saw pressed.
    c.key("key", "Up", "Down", "a", "b")
    for x, y in ((10, 10), (320, 240), (630, 470), (700, 560), (320, 240)):
        c.x("xdotool", "mousemove", str(x), str(y))
    for button in ("1", "2", "3", "4", "5"):
        c.x("xdotool", "click", button)
    root = c.x("xwininfo", "-root").split("Window id: ")[1].split()[0]
    c.x("xdotool", "windowfocus", str(int(root, 16)))
    c.x("xdotool", "mousemove", "790", "590")
    c.focus(window)
    c.x("xdotool", "mousemove", "320", "240")
    c.expect_running()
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
    unreachable = next(n for n in range(2000, 3000)
                       if not os.path.exists(f"/tmp/.X11-unix/X{n}")
                       and not os.path.exists(f"/tmp/.X{n}-lock"))
    for label, env in (("unknown driver", {"SDL_VIDEODRIVER": "kromblax-no-such-driver"}),
                       ("no X server", {"SDL_VIDEODRIVER": "x11",
                                        "DISPLAY": f":{unreachable}"})):
        c.start_game(env=env)
        status = c.wait_exit()
        out = c.game_stdout()
        if out != INIT_FAILED:
            raise Failure(f"{label}: standard output {out!r}, wanted {INIT_FAILED!r}")
        if status != 1:
            raise Failure(f"{label}: exit status {status}, wanted 1")
        windows = c.x("xwininfo", "-root", "-children")
        if " 0 children" not in windows and "no children" not in windows:
            raise Failure(f"{label}: a window appeared:\n{windows}")
        shutil.rmtree(c.game_dir)


def case_bomb_hit_restart(c):
    """A ship left standing is hit: explosion on it, then a fresh wave a second later."""
    window = c.start()
    boom = c.poll_screens(window, "a bomb to hit the ship", lambda s: s.has("explosion"),
                          timeout=45)
    ex0, ey0 = EXPLOSION_X, EXPLOSION_Y
    ex1, ey1 = ex0 + 96 - 1, min(ey0 + 96, HEIGHT) - 1
    drawn = boom.find(CELLS["explosion"][4]) + boom.marks("explosion")
    xs, ys = [x for x, _ in drawn], [y for _, y in drawn]
    c.expect((min(xs), min(ys), max(xs), max(ys)) == (ex0, ey0, ex1, ey1), "explosion", boom,
             f"explosion spans ({min(xs)},{min(ys)})-({max(xs)},{max(ys)}), wanted it centred"
             f" on the ship: ({ex0},{ey0})-({ex1},{ey1}), clipped at the bottom")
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
                         f" the ship drawn over it at ({SHIP_START_X},{SHIP_Y})")

    def left_explosion(s):
        if s.rgb == boom.rgb:
            return False
        c.expect(not s.has("explosion"), "after the explosion", s,
                 "another frame with the explosion: it is drawn only in the frame of the hit")
        return True
    fresh = c.poll_screens(window, "the next wave", left_explosion)
    items, stray = wave_start_items(fresh)
    c.expect(not stray, "next wave", fresh, f"bombs where no invader dropped them: {stray}")
    c.expect_picture("next wave", fresh, items)
    held = fresh.taken - boom.taken
    c.note(f"explosion held {held:.3f} s as seen")
    c.expect(held >= EXPLOSION_HELD_S, "next wave", fresh,
             f"the next wave showed {held:.3f} s after the explosion; the pause is a second")
    c.quit_by_escape()


def case_real_sheet(c):
    """The game's own sprite sheet draws visible ships and invaders."""
    window = c.start(sheet="project")

    def cell_lit(s, x, y):
        return any(s.rgb[(row * WIDTH + x) * 3:(row * WIDTH + x + 32) * 3].strip(b"\0")
                   for row in range(y, y + 32))
    first = c.poll_screens(window, "the ship drawn from the real sheet",
                           lambda s: cell_lit(s, SHIP_START_X, SHIP_Y))
    dark = [(x, y) for _, x, y in formation(FIRST_STEP_XS) if not cell_lit(first, x, y)]
    c.expect(not dark, "real sheet", first, f"invaders drawn all black at {dark}")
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


CASES = {
    "window": case_window,
    "first_frame": case_first_frame,
    "keys_move_fire": case_keys_move_fire,
    "hold_left": case_hold_left,
    "quit_escape": quit_case("escape"),
    "quit_close": quit_case("close"),
    "quit_sigterm": quit_case("sigterm"),
    "quit_sigint": quit_case("sigint"),
    "other_input": case_other_input,
    "no_sheet": case_no_sheet,
    "init_failure": case_init_failure,
    "bomb_hit_restart": case_bomb_hit_restart,
    "real_sheet": case_real_sheet,
    "keeps_failed_shots": case_keeps_failed_shots,
}


class Stopped(Exception):
    """The case ran out of time or was told to stop: it still stops what it started."""


def run_case(name, body, args, out_dir, quiet=False):
    shutil.rmtree(out_dir, ignore_errors=True)
    c = Case(name, args, out_dir)
    try:
        body(c)
        return True
    except (Failure, Stopped, subprocess.TimeoutExpired, OSError) as e:
        message = f"{name}: FAILED: {e}"
        if not isinstance(e, (Failure, Stopped)):
            message += "\n" + traceback.format_exc()
        if not quiet:
            print(message, file=sys.stderr)
            for note in c.notes:
                print(f"  {note}", file=sys.stderr)
            print(f"  kept in {out_dir}", file=sys.stderr)
        c.stop()
        c.save_failure(message)
        return False
    finally:
        c.stop()
        shutil.rmtree(c.scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--game", required=True, help="the built game")
    parser.add_argument("--close", required=True, help="the window-close helper")
    parser.add_argument("--sheet", required=True, help="the game's own sprite sheet")
    parser.add_argument("--out", required=True, help="where failed cases keep their files")
    parser.add_argument("cases", nargs="+", choices=sorted(CASES))
    args = parser.parse_args()
    args.game = os.path.abspath(args.game)
    args.close = os.path.abspath(args.close)
    args.sheet = os.path.abspath(args.sheet)

    def out_of_time(*_):
        raise Stopped(f"case still running after {CASE_TIMEOUT_S} s")
    signal.signal(signal.SIGALRM, out_of_time)

    def stopped(signum, _):
        raise Stopped(f"stopped by signal {signum}")
    # So that a test runner giving up on us still has the case stop what it started.
    signal.signal(signal.SIGTERM, stopped)
    failed = 0
    for name in args.cases:
        signal.alarm(CASE_TIMEOUT_S)
        ok = run_case(name, CASES[name], args, os.path.join(args.out, name))
        signal.alarm(0)
        print(f"{name}: {'ok' if ok else 'FAILED'}")
        failed += not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
