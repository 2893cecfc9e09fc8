"""What the real-window cases stand on: a private X server, the game in it, its
screenshots, key presses, and a runner that gives each case its own of all of these.
The cases themselves, and the command that runs them, are in cases.py.

Every case starts its own Xvfb on a display it picks with -displayfd, runs the game in
a scratch directory of its own holding the chosen sprite sheet, finds the window by its
caption, focuses it, acts through xdotool and checks exit status, standard output and
screenshot pixels. No wait rests on a bare sleep: each polls for the state it expects
and gives up at a bound, and everything started is stopped by its process id.
When a case fails, the screenshots it checked (and the pictures it expected) are kept
in DIR/CASE, beside the game's output and a note of what went wrong.

Nothing here rests on what else runs on the machine: displays come from -displayfd,
files go to fresh scratch directories, and a display meant to have no server is held
for the case (NoServerDisplay).

Standard library only; needs Xvfb, xdotool, xwininfo, xprop, xwd and ImageMagick.
"""

import argparse
import contextlib
import json
import os
import re
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zlib

# The game's facts as every suite states them.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "facts.json")) as _f:
    FACTS = json.load(_f)
WIDTH, HEIGHT = FACTS["window"]["width"], FACTS["window"]["height"]
CAPTION = FACTS["window"]["caption"]
# xdotool takes a regular expression, and the caption is not a valid one as it stands.
CAPTION_REGEX = "^" + re.escape(CAPTION) + "$"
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
    # the game's cell (sx, sy, w, h), then    body      mark
    "ship":      (*FACTS["cells"]["ship"],      0xff0000, 0xff00ff),
    "invader":   (*FACTS["cells"]["invader"],   0x00ff00, 0x00ffff),
    "shot":      (*FACTS["cells"]["shot"],      0x0000ff, 0x8080ff),
    "explosion": (*FACTS["cells"]["explosion"], 0xffff00, 0xff8000),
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


class Stopped(Exception):
    """The case ran out of time or was told to stop: it still stops what it started."""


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


# --- a display no server answers on -------------------------------------------------

X_SOCKET_DIR = "/tmp/.X11-unix"
X_TCP_PORT = 6000
HOLD_ATTEMPTS = 50


class NoServerDisplay:
    """A display no X server can answer on while this is held, whatever else runs.

    It is "unix:N", which has Xlib try display N's Unix sockets only: ":N" would go on to
    TCP port 6000 + N when they are missing, and wait for good on whatever listens there
    (:2000 is port 8000, a web server's). N's abstract socket name is bound here, so no X
    server can take N and a client is refused at once, and N's socket file was checked
    absent. Port 6000 + N is held here as well, listening on loopback, so that a client
    falling back to TCP after all is caught at it (expect_no_fallback) rather than hanging.
    """

    def __init__(self):
        self.sockets = []
        for _ in range(HOLD_ATTEMPTS):
            if self.hold():
                return
            self.close()
        raise Failure(f"no display number could be held in {HOLD_ATTEMPTS} tries")

    def hold(self):
        tcp = self.open(socket.AF_INET)
        # Any free port: the display number follows from it.
        tcp.bind(("127.0.0.1", 0))
        self.port = tcp.getsockname()[1]
        self.number = self.port - X_TCP_PORT
        name = f"{X_SOCKET_DIR}/X{self.number}"
        if self.number <= 0 or os.path.exists(name):
            return False
        try:
            self.open(socket.AF_UNIX).bind("\0" + name)
        except OSError:  # an X server is there
            return False
        tcp.listen()
        self.listeners = [tcp]
        # "localhost" may mean the IPv6 loopback first; not every machine has one.
        try:
            tcp6 = self.open(socket.AF_INET6)
            tcp6.bind(("::1", self.port))
            tcp6.listen()
            self.listeners.append(tcp6)
        except OSError:
            pass
        self.display = f"unix:{self.number}"
        return True

    def open(self, family):
        s = socket.socket(family, socket.SOCK_STREAM)
        self.sockets.append(s)
        return s

    def expect_no_fallback(self):
        if select.select(self.listeners, [], [], 0)[0]:
            raise Failure(f"the game fell back to TCP: it connected to port {self.port},"
                          f" display {self.number}'s, though DISPLAY was {self.display}")

    def close(self):
        for s in self.sockets:
            s.close()
        self.sockets = []

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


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
        command = self.args.game_command
        if self.windows:
            command = self.windows_game(game_env)
        game_env.update(env or {})
        self.launch(command, game_env)

    def launch(self, command, game_env, cwd=None):
        """The game's process, in the game's folder (or cwd), its output kept in the
        scratch folder."""
        stdout = open(os.path.join(self.scratch, "game.stdout"), "wb")
        stderr = open(os.path.join(self.scratch, "game.stderr"), "wb")
        # Our own parent may ignore SIGINT (a background job does); SDL then leaves it
        # ignored too, and Ctrl-C would not reach the game.
        self.game = subprocess.Popen(
            command, cwd=cwd or self.game_dir, env=game_env, stdin=subprocess.DEVNULL,
            stdout=stdout, stderr=stderr,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        stdout.close()
        stderr.close()

    def game_stdout(self):
        if self.windows:
            return self.windows_stdout()
        with open(os.path.join(self.scratch, "game.stdout"), "rb") as f:
            return f.read()

    def game_stderr(self):
        with open(os.path.join(self.scratch, "game.stderr"), "rb") as f:
            return f.read().decode(errors="replace").strip()

    def expect_running(self):
        status = self.game.poll()
        if status is not None:
            raise Failure(f"the game ended with status {status}; stderr: {self.game_stderr()}")

    def wait_exit(self, timeout=EXIT_TIMEOUT_S, watch=None):
        """The game's exit status once it ends; watch(), if given, is called while
        waiting and may fail the case sooner."""
        deadline = time.monotonic() + timeout
        while True:
            status = self.game.poll()
            if status is not None:
                return status
            if watch:
                watch()
            if time.monotonic() > deadline:
                raise Failure(f"the game was still running {timeout} s later")
            time.sleep(POLL_S)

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
        with self.part("start"):
            self.start_xvfb()
            self.start_game(sheet, env)
            window = self.find_window()
            self.note(f"SDL runtime: {self.sdl_library()}")
        return window

    def sdl_library(self):
        """Which SDL 1.2 the game loaded: classic or sdl12-compat lie in different folders."""
        with open(f"/proc/{self.game.pid}/maps") as f:
            paths = {line.split()[-1] for line in f
                     if "libSDL-1.2" in line or line.rstrip().endswith("/SDL.dll")}
        return ", ".join(sorted(paths)) or "none found"

    def screenshot(self, window):
        # Through a pipe: a file written for every screenshot waits on the disk whenever
        # the machine writes much, and holds the polls up.
        done = subprocess.run(["xwd", "-silent", "-id", window],
                              env=self.x_env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=EXIT_TIMEOUT_S)
        taken = time.monotonic()
        if done.returncode != 0:
            self.expect_running()
            raise Failure(f"xwd failed: {done.stderr.decode(errors='replace').strip()}")
        return Screenshot(done.stdout, taken)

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
        with self.part("Escape at the end"):
            self.key("keydown", "Escape")
            took = self.expect_clean_exit()
            self.key("keyup", "Escape")
        return took

    # -- checks

    @contextlib.contextmanager
    def part(self, label):
        """Names the part of the case a failure inside comes from, unless its message
        already starts with that name."""
        try:
            yield
        except (Failure, Stopped) as e:
            if str(e).startswith(label):
                raise
            raise type(e)(f"{label}: {e}") from None

    def note(self, text):
        """What a case saw, for the log and for the failure note."""
        self.notes.append(text)
        print(f"{self.name}: {text}")

    def keep(self, label, pic):
        # One per label, the latest: a poll checks hundreds under one label.
        self.kept.pop(label, None)
        self.kept[label] = pic

    def expect_picture(self, label, pic, items, drawn_from=""):
        """The screenshot is exactly the screen drawn from these (cell, x, y), in order;
        drawn_from names the facts that placed them, for the message."""
        self.keep(label, pic)
        expected = render(items)
        count, first = mismatches(pic, expected)
        if count:
            self.expected.append((label, expected))
            raise Failure(f"{label}: {count} pixels differ from the expected picture, "
                          f"first {', '.join(first)}" + (f"; it shows {drawn_from}" if drawn_from else ""))

    def expect(self, ok, label, pic, message):
        if pic is not None:
            self.keep(label, pic)
        if not ok:
            raise Failure(f"{label}: {message}")

    # -- cleaning up

    def stop(self):
        for proc in (self.game, self.xvfb):
            if proc is self.xvfb and self.windows:
                self.stop_wine()
            if proc is None or proc.poll() is not None:
                continue
            proc.terminate()
            try:
                proc.wait(3)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(3)

    # -- the Windows build under Wine

    @property
    def windows(self):
        return bool(getattr(self.args, "wine_prefix", None))

    def wine_env(self, env=None):
        """Wine in this case's own prefix, a copy of the run's template made on first use."""
        env = dict(env if env is not None else self.x_env())
        prefix = os.path.join(self.scratch, "wine")
        if not os.path.isdir(prefix):
            copy_wine_prefix(self.args.wine_prefix, prefix)
        # Wine's own errors only, in the game's stderr, for a failure to show.
        env.update(WINEPREFIX=prefix, WINEDEBUG="-all,err+all",
                   WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d")
        return env

    def windows_game(self, game_env):
        """The exe and its DLLs copied into the game's folder: SDL writes stdout.txt
        beside the exe, so each case needs an exe of its own."""
        exe_dir = os.path.dirname(self.args.game)
        for name in os.listdir(exe_dir):
            if name.lower().endswith(".dll"):
                shutil.copyfile(os.path.join(exe_dir, name), os.path.join(self.game_dir, name))
        exe = os.path.join(self.game_dir, os.path.basename(self.args.game))
        shutil.copyfile(self.args.game, exe)
        return self.wine_command(exe, game_env)

    def wine_command(self, exe, game_env):
        """The command that runs exe under Wine in this case's prefix; game_env gains
        what that takes."""
        game_env.update(self.wine_env(game_env))
        # Windows' own drivers; SDL there has no x11.
        game_env["SDL_VIDEODRIVER"] = "windib"
        return shlex.split(self.args.launcher or "wine") + [exe]

    def start_windows_exe(self, exe, env=None, cwd=None):
        """An exe where it lies (unpacked or installed), run from its own folder or from
        cwd, as a prompt elsewhere or a shortcut without "Start in" would."""
        self.game_dir = os.path.dirname(exe)
        game_env = self.x_env()
        command = self.wine_command(exe, game_env)
        game_env.update(env or {})
        self.launch(command, game_env, cwd)

    def windows_stdout(self, folder=None):
        """What the game wrote to standard output: SDL's stdout.txt beside the exe, which
        it removes at exit when it stayed empty."""
        path = os.path.join(folder or self.game_dir, "stdout.txt")
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as f:
            return f.read()

    def wine(self, *argv, timeout=EXIT_TIMEOUT_S * 6, settle=True):
        """Runs a Wine command in this case's prefix to its end, and (settle) everything
        else it started; not while the game runs, which would be waited for too."""
        env = self.wine_env()
        done = subprocess.run(list(argv), env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
        if settle:
            subprocess.run(["wineserver", "-w"], env=env, timeout=timeout)
        return done

    def save_windows_output(self):
        """SDL's stdout.txt and stderr.txt from beside the exe, as game-stdout.txt..."""
        for name in ("stdout.txt", "stderr.txt"):
            path = os.path.join(self.game_dir or "", name)
            if self.game_dir and os.path.exists(path):
                shutil.copyfile(path, os.path.join(self.out_dir, "game-" + name))

    def stop_wine(self):
        """Ends the prefix's wineserver and what it still runs, then waits for them."""
        prefix = os.path.join(self.scratch, "wine")
        if not os.path.isdir(prefix):
            return
        env = self.wine_env()
        for argv in (["wineserver", "-k"], ["wineserver", "-w"]):
            try:
                subprocess.run(argv, env=env, capture_output=True, timeout=EXIT_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                pass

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
        if self.windows:
            self.save_windows_output()
        with open(os.path.join(self.out_dir, "failure.txt"), "w") as f:
            f.write(message + "\n")
            f.writelines(note + "\n" for note in self.notes)


def slug(label):
    return "".join(c if c.isalnum() else "-" for c in label.lower()).strip("-")[:60]


# Wine's own programs and libraries, nine tenths of a prefix, which nothing writes to
# once the prefix is made.
WINE_IMAGES = (".dll", ".exe", ".drv", ".sys", ".ocx", ".acm", ".nls", ".tlb")


def copy_wine_prefix(template, prefix):
    """A prefix of the case's own, its Wine images hard links to the template's: copying
    them wrote 700 MB for each case, and the disk's stalls then held screenshots up for
    seconds, in this case and in every other."""
    system32 = os.path.join(template, "drive_c", "windows", "system32")

    def link_or_copy(src, dst):
        if src.startswith(system32 + os.sep) and src.lower().endswith(WINE_IMAGES):
            try:
                return os.link(src, dst)
            except OSError:  # another file system
                pass
        shutil.copy2(src, dst)
    shutil.copytree(template, prefix, symlinks=True, copy_function=link_or_copy)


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


def add_launcher_options(parser):
    parser.add_argument("--launcher", default="",
                        help="a command the game runs under, e.g. 'qemu-aarch64-static -L /'")
    parser.add_argument("--close-launcher", default="",
                        help="the same for the window-close helper")


def set_commands(args):
    """The game's and the close helper's command lines: a cross build's programs run
    through the emulator named, not through whatever binfmt_misc may hold."""
    args.game_command = shlex.split(args.launcher) + [args.game]
    args.close_command = shlex.split(args.close_launcher) + [args.close]


def add_wine_options(parser):
    parser.add_argument("--wine-prefix", default="",
                        help="the game is a Windows program: run it under Wine (or the"
                             " launcher), each case in a copy of this Wine prefix")


def case_parser(description, extra_options=None):
    """The options every case runs with: the command line of cases.py, less the cases;
    extra_options(parser) adds a table's own options."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--game", required=True, help="the built game")
    parser.add_argument("--close", required=True, help="the window-close helper")
    parser.add_argument("--sheet", required=True, help="the game's own sprite sheet")
    parser.add_argument("--out", required=True, help="where failed cases keep their files")
    add_launcher_options(parser)
    add_wine_options(parser)
    if extra_options:
        extra_options(parser)
    return parser


def settle_args(args):
    """What the cases read that follows from the options: absolute paths, the commands."""
    args.game = os.path.abspath(args.game)
    args.close = os.path.abspath(args.close)
    set_commands(args)
    if args.wine_prefix:
        args.wine_prefix = os.path.abspath(args.wine_prefix)
    args.sheet = os.path.abspath(args.sheet)
    return args


def case_args(argv):
    """A case's args from options as cases.py takes them, for a tool that runs cases of
    its own (the measurements): what the cases read, it has too."""
    return settle_args(case_parser("").parse_args(argv))


# What the cases run beside the game, and the Debian package each comes in.
PROGRAMS = (("Xvfb", "xvfb"), ("xdotool", "xdotool"), ("xwd", "x11-apps"),
            ("xwininfo", "x11-utils"), ("xprop", "x11-utils"), ("/usr/bin/convert", "imagemagick"))
SKIPPED = 77


def main(cases, description, extra_options=None):
    """Runs the named cases of the table one after another: the command line of cases.py.
    Without the programs they stand on, none runs: the skip names what to install."""
    parser = case_parser(description, extra_options)
    parser.add_argument("cases", nargs="+", choices=sorted(cases))
    args = settle_args(parser.parse_args())
    missing = [(name, package) for name, package in PROGRAMS if not shutil.which(name)]
    if missing:
        print("SKIP: not installed: " + ", ".join(f"{n} ({p})" for n, p in missing))
        return SKIPPED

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
        ok = run_case(name, cases[name], args, os.path.join(args.out, name))
        signal.alarm(0)
        print(f"{name}: {'ok' if ok else 'FAILED'}")
        failed += not ok
    return 1 if failed else 0
