#!/usr/bin/python3
"""Measures the web build in headless Chromium against the native game under Xvfb and
against a canvas page of our own, in one invocation:

- the frame period of the web build against the native game (same keys: Space held,
  the ship steered right and left in turn);
- the CPU of all of Chromium's processes while the game runs, against
  tools/perf/canvas_baseline.html (the same 54 cells a frame with drawImage, the same
  17 ms pacing) in a browser of its own;
- the size of the site's files, plain and gzip -9, and the time from navigation to the
  first frame over a few cold loads.

    tools/perf/web_measure.py [--site DIR] [--build build-bench] [--seconds 20]
                              [--repeat 2] [--loads 5] [--idle] [--copy-baseline]
                              [--together] [--phone [WxH]] [--keys] [--throttle RATE]
                              [--no-pads] [--json FILE]
    tools/perf/web_measure.py --sizes [--site DIR]

The native game and the pages run one after the other, each alone, unless --together
runs them all at the same time. --phone puts both pages on an emulated touch phone
(390x844 CSS pixels at 3 device pixels each unless given), the baseline's canvas scaled
to the screen as the game's page scales its own, and plays the game's page with touches
on its Left, Right and Fire buttons (the baseline gets the same touches where its
buttons would be); --keys plays it with keys all the same. --throttle slows both pages'
CPU (the protocol's Emulation.setCPUThrottlingRate; 4 is a mid-range phone); the native
game is never slowed.

SITE is the built site (tools/web.sh build): build-web/site when the build makes one,
else build-web, where only the page's own files count. Every file of a site folder is
served and measured. BUILD holds the native kromblax and tools/perf/libflipclock.so
(tools/bench.sh builds both). Chromium is found on PATH as chromium, chromium-browser or
google-chrome, or named by KROMBLAX_CHROMIUM.

Chromium is driven over its DevTools protocol on a pipe (--remote-debugging-pipe):
nothing to install but the browser. A script injected before the page's own counts the
frames: each copy of a whole frame onto the page's canvas (web/flip.js draws the frame
with drawImage; putImageData is counted too) is one flip, timed with performance.now().
The same script notes the ship's x in each frame and the inputs the page receives, which
tools/perf/web_input.py reads for latency and the long session.
"""

import argparse
import fcntl
import gzip
import http.server
import json
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402  (the native side: Xvfb, the flip clock, keys, /proc)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SITE_FILES = ("index.html", "page.css", "page.js", "index.js", "index.wasm", "index.data")
CLK_TCK = os.sysconf("SC_CLK_TCK")
FIRST_FRAME_HOLD_S = measure.FIRST_FRAME_HOLD_S
SETTLE_S = measure.SETTLE_S
SWING_S = measure.SWING_S
RESTART_GAP_MS = measure.RESTART_GAP_NS / 1e6

# Runs in every page before its own scripts. A flip is a whole frame landing on a canvas
# of the document: drawImage of a canvas the page canvas's size at 0, 0 (web/flip.js),
# or putImageData of a whole frame. A cell is a drawImage of a part of an image (the
# nine-argument form SDL's blit uses); the ship's cell (the sheet's top left 32x32) gives
# the ship's x in each frame, -1 when it is not drawn, and the shot's cell is counted.
# Pages that draw straight onto the page's canvas call __perfFlip themselves at the end
# of a frame. Inputs are logged with the number of frames flipped when they arrived:
# keys (trusted ones from the protocol, and the page's own synthetic ones), touches with
# the name of the button under each changed finger, and __perf.input for the pad stub.
# take() hands over and empties the logs, so that a long run keeps them small.
HOOK = r"""
(() => {
  const flips = [], cells = [], ship = [], shots = [], inputs = [];
  let since = 0, shipX = -1, shotCells = 0, count = 0;
  function flipped() {
    flips.push(performance.now());
    cells.push(since);
    ship.push(shipX);
    shots.push(shotCells);
    since = 0;
    shipX = -1;
    shotCells = 0;
    count++;
  }
  const proto = CanvasRenderingContext2D.prototype;
  const drawImage = proto.drawImage, putImageData = proto.putImageData;
  proto.drawImage = function (image, sx, sy, sw) {
    const r = drawImage.apply(this, arguments);
    const c = this.canvas;
    if (arguments.length === 9) {
      since++;
      if (sx === 0 && sy === 0 && sw === 32) shipX = arguments[5];
      else if (sx === 64 && sy === 0) shotCells++;
    } else if (arguments.length === 3 && c.isConnected && image.width === c.width &&
               image.height === c.height) flipped();
    return r;
  };
  proto.putImageData = function (data) {
    const r = putImageData.apply(this, arguments);
    const c = this.canvas;
    if (c.isConnected && data.width === c.width && data.height === c.height) flipped();
    return r;
  };
  function input(kind, what, down) {
    inputs.push([kind, what, down ? 1 : 0, count, performance.now()]);
  }
  function buttonName(node) {
    const b = node && node.closest ? node.closest("button") : null;
    return b ? (b.getAttribute("aria-label") || b.textContent).trim() : "";
  }
  const watch = { capture: true, passive: true };
  for (const type of ["keydown", "keyup"]) {
    addEventListener(type, (e) => {
      if (!e.repeat) input(e.isTrusted ? "key" : "page-key", e.keyCode, type === "keydown");
    }, watch);
  }
  for (const type of ["touchstart", "touchend", "touchcancel"]) {
    addEventListener(type, (e) => {
      for (const t of e.changedTouches) input("touch", buttonName(t.target), type === "touchstart");
    }, watch);
  }
  function take() {
    return { flips: flips.splice(0), cells: cells.splice(0), ship: ship.splice(0),
             shots: shots.splice(0), inputs: inputs.splice(0), count };
  }
  Object.defineProperty(window, "__perf", {
    value: { flips, cells, ship, shots, inputs, input, take, get count() { return count; } },
  });
  Object.defineProperty(window, "__perfFlip", { value: flipped });
})();
"""

KEYS = {
    "space": {"key": " ", "code": "Space", "windowsVirtualKeyCode": 32, "text": " "},
    "Right": {"key": "ArrowRight", "code": "ArrowRight", "windowsVirtualKeyCode": 39},
    "Left": {"key": "ArrowLeft", "code": "ArrowLeft", "windowsVirtualKeyCode": 37},
}


# --- Chromium over the DevTools protocol -------------------------------------------------

def find_chromium():
    named = os.environ.get("KROMBLAX_CHROMIUM")
    if named:
        return shutil.which(named) or named
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    sys.exit("no Chromium on PATH (apt-get install chromium), or set KROMBLAX_CHROMIUM")


def high_fd(fd):
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return moved


class Browser:
    """One headless Chromium with a fresh profile, spoken to over fds 3 and 4."""

    def __init__(self, chromium):
        self.profile = tempfile.mkdtemp(prefix="kromblax-chromium-")
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        # The browser's ends above 4, so that moving them onto 3 and 4 overwrites neither
        # (bash, as dash takes single-digit descriptors only).
        to_browser_r = high_fd(to_browser_r)
        from_browser_w = high_fd(from_browser_w)
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--remote-debugging-pipe", f"--user-data-dir={self.profile}",
                 # A viewport that holds the whole page: a canvas partly out of view is
                 # drawn less.
                 "--window-size=1280,1024"]
        if os.getuid() == 0:
            flags.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        # The protocol pipe must be fds 3 (commands in) and 4 (answers out).
        self.proc = subprocess.Popen(
            ["bash", "-c", f'exec "$0" "$@" 3<&{to_browser_r} 4>&{from_browser_w} '
                      f'{to_browser_r}<&- {from_browser_w}>&-',
             chromium, *flags, "about:blank"],
            pass_fds=(to_browser_r, from_browser_w), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._next_id = 0
        self._waiting = {}
        # Events of these methods are kept in events; the others are dropped, but for a
        # heap snapshot's chunks while chunks is a list.
        self.watch = set()
        self.events = []
        self.chunks = None
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        buf = b""
        with os.fdopen(self._from_browser, "rb", buffering=0) as f:
            while True:
                chunk = f.read(1 << 16)
                if not chunk:
                    break
                buf += chunk
                while b"\0" in buf:
                    raw, _, buf = buf.partition(b"\0")
                    msg = json.loads(raw)
                    if "id" in msg:
                        with self._lock:
                            q = self._waiting.pop(msg["id"], None)
                        if q:
                            q.put(msg)
                    elif msg.get("method") == "HeapProfiler.addHeapSnapshotChunk":
                        with self._lock:
                            if self.chunks is not None:
                                self.chunks.append(msg["params"]["chunk"])
                    elif msg.get("method") in self.watch:
                        with self._lock:
                            self.events.append(msg)
        with self._lock:
            for q in self._waiting.values():
                q.put({"error": {"message": "the browser closed its pipe"}})
            self._waiting.clear()

    def call(self, method, params=None, session=None, timeout=30):
        with self._lock:
            self._next_id += 1
            mid = self._next_id
            q = queue.Queue()
            self._waiting[mid] = q
        msg = {"id": mid, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self._to_browser, json.dumps(msg).encode() + b"\0")
        try:
            answer = q.get(timeout=timeout)
        except queue.Empty:
            raise RuntimeError(f"{method}: no answer in {timeout} s") from None
        if "error" in answer:
            raise RuntimeError(f"{method}: {answer['error'].get('message')}")
        return answer.get("result", {})

    def open_page(self, context=None, scripts=()):
        """A new tab with the frame counter and any other scripts injected before the
        page's own; returns its target and session."""
        target = None
        if context:
            target = self.call("Target.createTarget", {"url": "about:blank",
                                                       "browserContextId": context})["targetId"]
        else:
            # The tab the browser opened at start, so no other page is open beside it.
            for t in self.call("Target.getTargets")["targetInfos"]:
                if t["type"] == "page" and not target:
                    target = t["targetId"]
            target = target or self.call("Target.createTarget",
                                         {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget",
                            {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=session)
        for source in (HOOK, *scripts):
            self.call("Page.addScriptToEvaluateOnNewDocument", {"source": source}, session)
        return target, session

    def evaluate(self, session, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                      session)
        if "exceptionDetails" in r:
            raise RuntimeError(f"{expression}: {r['exceptionDetails'].get('text')}")
        return r["result"].get("value")

    def key(self, session, action, name):
        params = dict(KEYS[name], type="keyDown" if action == "keydown" else "keyUp")
        if action != "keydown":
            params.pop("text", None)
        self.call("Input.dispatchKeyEvent", params, session)

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except (RuntimeError, OSError):
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        try:
            os.close(self._to_browser)
        except OSError:
            pass
        shutil.rmtree(self.profile, ignore_errors=True)


# With --no-pads, in every page before its own scripts: the page can neither listen for
# gamepads nor read them, so Chromium does not poll for pads on its behalf; what the
# page's gamepad support costs is then told apart.
NO_PADS = r"""
(() => {
  const add = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type) {
    if (type === "gamepadconnected" || type === "gamepaddisconnected") return;
    return add.apply(this, arguments);
  };
  Object.defineProperty(Navigator.prototype, "getGamepads", { configurable: true, value: () => [] });
})();
"""


# --- inputs: keys, a phone's touches, a gamepad -----------------------------------------
# Each source presses and releases the game's three controls by name: Left, Right, Fire.

# A mid-range phone held upright: 390x844 CSS pixels, 3 device pixels to each.
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}
MAX_TOUCH_POINTS = 5
KEY_OF = {"Left": "Left", "Right": "Right", "Fire": "space"}


def emulate(browser, session, phone=None, throttle=1.0):
    """Before navigating: a touch phone of phone = (width, height) CSS pixels, and the
    page's CPU slowed throttle times (the renderer's main thread only)."""
    if phone:
        browser.call("Emulation.setDeviceMetricsOverride",
                     dict(PHONE, width=phone[0], height=phone[1]), session)
        browser.call("Emulation.setTouchEmulationEnabled",
                     {"enabled": True, "maxTouchPoints": MAX_TOUCH_POINTS}, session)
    if throttle != 1:
        browser.call("Emulation.setCPUThrottlingRate", {"rate": throttle}, session)


class Keys:
    """The keyboard, through the protocol: trusted key events, as a player's."""

    def __init__(self, browser, session):
        self.browser, self.session = browser, session

    def press(self, name):
        self.browser.key(self.session, "keydown", KEY_OF[name])

    def release(self, name):
        self.browser.key(self.session, "keyup", KEY_OF[name])


# The centre of the visible button whose accessible name is the argument, if a touch
# there lands on it.
BUTTON_CENTRE = r"""(name) => {
  for (const b of document.querySelectorAll("button")) {
    if ((b.getAttribute("aria-label") || b.textContent).trim() !== name) continue;
    const r = b.getBoundingClientRect();
    if (!r.width || !r.height) continue;
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    if (hit && hit.closest("button") === b) return [x, y];
  }
  return null;
}"""


def has_button(browser, session, name):
    return bool(browser.evaluate(session, f"({BUTTON_CENTRE})({json.dumps(name)})"))


class Fingers:
    """Touches on the page's buttons, found by name, one finger to a button; a finger
    keeps its id while it is down. A page without the buttons (the baseline) is touched
    where given in `where`, so that it gets the same events."""

    def __init__(self, browser, session, where=None):
        self.browser, self.session = browser, session
        self.where = where or {}
        self.down = {}

    def centre(self, name):
        if name not in self.where:
            found = self.browser.evaluate(self.session,
                                          f"({BUTTON_CENTRE})({json.dumps(name)})")
            if not found:
                raise RuntimeError(f"no button {name!r} to touch on the page")
            self.where[name] = found
        return self.where[name]

    def press(self, name):
        if name in self.down:
            return
        x, y = self.centre(name)
        used = {p["id"] for p in self.down.values()}
        self.down[name] = {"x": x, "y": y, "id": min(set(range(len(used) + 1)) - used)}
        # A touchStart lists every finger down; the new one is the one that starts.
        self.browser.call("Input.dispatchTouchEvent",
                          {"type": "touchStart", "touchPoints": list(self.down.values())},
                          self.session)

    def release(self, name):
        point = self.down.pop(name, None)
        if point:
            # A touchEnd lists the fingers that lift; the others stay down.
            self.browser.call("Input.dispatchTouchEvent",
                              {"type": "touchEnd", "touchPoints": [point]}, self.session)


def phone_spots(phone):
    """Where a page without buttons is touched: along the bottom, Left, Fire, Right."""
    w, h = phone
    return {"Left": [w / 6, h * 0.9], "Fire": [w / 2, h * 0.9], "Right": [w * 5 / 6, h * 0.9]}


# A standard-mapping gamepad under the test's control, for pages of a headless browser,
# which has none: navigator.getGamepads() gives a fresh snapshot of it once connect()
# has announced it with gamepadconnected. Injected by this script only.
PAD_STUB = r"""
(() => {
  const buttons = Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 }));
  const axes = [0, 0, 0, 0];
  let connected = false, timestamp = performance.now();
  const snapshot = () => ({
    id: "Perf pad (STANDARD GAMEPAD)", index: 0, connected, mapping: "standard", timestamp,
    axes: axes.slice(), buttons: buttons.map((b) => Object.assign({}, b)),
  });
  Object.defineProperty(Navigator.prototype, "getGamepads", {
    configurable: true,
    value: function () { return [connected ? snapshot() : null, null, null, null]; },
  });
  function announce(type) {
    const e = new Event(type);
    Object.defineProperty(e, "gamepad", { value: snapshot() });
    dispatchEvent(e);
  }
  function changed(what, down) {
    timestamp = performance.now();
    if (window.__perf) __perf.input("pad", what, down);
  }
  Object.defineProperty(window, "__pad", { value: {
    connect() { connected = true; timestamp = performance.now(); announce("gamepadconnected"); },
    disconnect() { connected = false; announce("gamepaddisconnected"); },
    button(i, down) {
      buttons[i] = { pressed: down, touched: down, value: down ? 1 : 0 };
      changed("button " + i, down);
    },
    axis(i, value) { axes[i] = value; changed("axis " + i, value !== 0); },
  } });
})();
"""

# The standard mapping: d-pad left and right, the bottom face button; the left stick's x.
PAD_BUTTONS = {"Left": 14, "Right": 15, "Fire": 0}
STICK = {"Left": -1.0, "Right": 1.0}


class Pad:
    """The pad stub's d-pad and fire button, or with stick=True its left stick."""

    def __init__(self, browser, session, stick=False):
        self.browser, self.session, self.stick = browser, session, stick

    def connect(self):
        self.browser.evaluate(self.session, "__pad.connect()")

    def _set(self, name, down):
        if self.stick and name in STICK:
            self.browser.evaluate(self.session,
                                  f"__pad.axis(0, {STICK[name] if down else 0})")
        else:
            self.browser.evaluate(self.session,
                                  f"__pad.button({PAD_BUTTONS[name]}, {str(down).lower()})")

    def press(self, name):
        self._set(name, True)

    def release(self, name):
        self._set(name, False)


class PageKeys:
    """Key events made by the page itself, as its touch buttons make them: untrusted
    KeyboardEvents on the canvas, which bubble to the document where the web SDL
    listens."""
    CODES = {"Left": ("ArrowLeft", 37), "Right": ("ArrowRight", 39), "Fire": (" ", 32)}

    def __init__(self, browser, session):
        self.browser, self.session = browser, session

    def _send(self, name, type_):
        key, code = self.CODES[name]
        init = {"key": key, "code": "Space" if code == 32 else key, "keyCode": code,
                "which": code, "bubbles": True}
        self.browser.evaluate(
            self.session, f"(document.getElementById('canvas') || document).dispatchEvent("
                          f"new KeyboardEvent({json.dumps(type_)}, {json.dumps(init)}))")

    def press(self, name):
        self._send(name, "keydown")

    def release(self, name):
        self._send(name, "keyup")


def process_tree(root):
    """Every live process descended from root, root included, with its kind."""
    parents, kinds = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
    tree, frontier = {root}, [root]
    while frontier:
        p = frontier.pop()
        for child, parent in parents.items():
            if parent == p and child not in tree:
                tree.add(child)
                frontier.append(child)
    for pid in tree:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                # Chromium rewrites its children's command lines into one string.
                args = f.read().replace(b"\0", b" ").split()
            kind = "browser" if pid == root else "other"
            for a in args:
                if a.startswith(b"--type="):
                    kind = a[len(b"--type="):].decode()
                if a.startswith(b"--utility-sub-type="):
                    kind = "utility " + a.split(b"=", 1)[1].decode().rsplit(".", 1)[-1]
            kinds[pid] = kind
        except OSError:
            pass
    return kinds


def thread_ticks(pid, tid):
    with open(f"/proc/{pid}/task/{tid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def tree_ticks(root):
    """utime + stime of each live process in the tree, and of a renderer's main thread
    apart: {pid: (kind, ticks, main thread's ticks)}."""
    out = {}
    for pid, kind in process_tree(root).items():
        try:
            main = thread_ticks(pid, pid) if kind == "renderer" else 0
            out[pid] = (kind, measure.cpu_ticks(pid), main)
        except (OSError, ValueError, IndexError):
            pass
    return out


def tree_cpu(before, after, wall_s):
    """Percent of one core over the window, in all and by kind of process, and the
    renderers' main threads apart. A process that appeared in the window counts from
    zero; one that ended in it is lost, and counted in `ended`."""
    total, main, by_kind = 0, 0, {}
    for pid, (kind, ticks, main_ticks) in after.items():
        was = before.get(pid, (kind, 0, 0))
        total += ticks - was[1]
        main += main_ticks - was[2]
        by_kind[kind] = by_kind.get(kind, 0) + ticks - was[1]
    pct = lambda t: 100.0 * t / CLK_TCK / wall_s  # noqa: E731
    return {"cpu_pct": pct(total),
            "cpu_by_kind_pct": {k: round(pct(v), 2) for k, v in sorted(by_kind.items())},
            "renderer_main_pct": pct(main),
            "processes": len(after),
            "ended": len(set(before) - set(after))}


# The page's main-thread time as Chromium itself counts it, in seconds: its tasks, and
# the scripts, layouts and style recalculations inside them.
TASK_METRICS = ("TaskDuration", "ScriptDuration", "LayoutDuration", "RecalcStyleDuration")


def task_times(browser, session):
    metrics = browser.call("Performance.getMetrics", session=session)["metrics"]
    return {m["name"]: m["value"] for m in metrics if m["name"] in TASK_METRICS}


# --- figures ------------------------------------------------------------------------------

def period_stats(times_ms):
    """The frame period from flip times, leaving out each restart pause and the frame
    after it, which by design does not wait (as measure.py does for the native game)."""
    periods, restarts = measure.frame_periods(times_ms, RESTART_GAP_MS)
    periods.sort()
    out = {"flips": len(times_ms), "restarts": restarts}
    if periods:
        out.update({
            "period_median_ms": statistics.median(periods),
            "period_mean_ms": statistics.fmean(periods),
            "period_p99_ms": measure.percentile(periods, 0.99),
            "period_max_ms": periods[-1],
            "period_bins_ms": measure.histogram(periods, 0.25),
        })
    return out


# --- the pages ----------------------------------------------------------------------------

class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".data": "application/octet-stream",
                             ".js": "text/javascript",
                             ".webmanifest": "application/manifest+json"})

    def log_message(self, *args):
        pass


def site_files(site_dir):
    """The files a web host would serve: every file of a site folder, or in a build
    folder (which also holds CMake's files and the browser suite's), the page's own."""
    if not os.path.exists(os.path.join(site_dir, "CMakeCache.txt")):
        return sorted(os.path.relpath(os.path.join(d, f), site_dir)
                      for d, _, files in os.walk(site_dir) for f in files)
    return [name for name in SITE_FILES if os.path.exists(os.path.join(site_dir, name))]


class QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A browser closing while a request is answered is no fault of the page's.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def serve(site_dir):
    """The built page at /, the baseline page at /baseline/, on 127.0.0.1 only."""
    root = tempfile.mkdtemp(prefix="kromblax-site-")
    for name in site_files(site_dir):
        os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
        shutil.copy(os.path.join(site_dir, name), os.path.join(root, name))
    os.mkdir(os.path.join(root, "baseline"))
    shutil.copy(os.path.join(HERE, "canvas_baseline.html"),
                os.path.join(root, "baseline", "index.html"))
    shutil.copy(os.path.join(ROOT, "assets", "sample.png"), os.path.join(root, "baseline"))
    handler = lambda *a, **k: QuietHandler(*a, directory=root, **k)  # noqa: E731
    server = QuietServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, root, f"http://127.0.0.1:{server.server_address[1]}/"


def default_site():
    """build-web/site when the build puts the site in a folder of its own, else
    build-web."""
    build = os.path.join(ROOT, "build-web")
    site = os.path.join(build, "site")
    return site if os.path.exists(os.path.join(site, "index.html")) else build


def wait_first_flip(browser, session, timeout_s=30.0):
    end = time.monotonic() + timeout_s
    while time.monotonic() < end:
        if browser.evaluate(session, "__perf.flips.length") > 0:
            return
        time.sleep(0.05)
    raise RuntimeError("no frame in the page")


class NoInput:
    """The ship left alone."""

    def press(self, name):
        pass

    def release(self, name):
        pass


class NativeKeys:
    """Keys for the native game, with xdotool as measure.py sends them."""

    def __init__(self, target):
        self.target = target

    def press(self, name):
        measure.key(self.target, "keydown", KEY_OF[name])

    def release(self, name):
        measure.key(self.target, "keyup", KEY_OF[name])


def swing(seconds, controls):
    """The ship steered right and left in turn (Fire is already held), as measure.py
    does."""
    direction = "Right"
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        controls.press(direction)
        time.sleep(min(SWING_S, max(0.0, end - time.monotonic())))
        controls.release(direction)
        direction = "Left" if direction == "Right" else "Right"


def measure_page(chromium, url, seconds, idle, label, phone=None, throttle=1.0,
                 touch=False, where=None, scripts=()):
    """One page alone in its browser: Fire held and the ship swung for `seconds`, by keys
    or, on a phone, by touches (on the buttons, or where `where` says)."""
    browser = Browser(chromium)
    try:
        _, session = browser.open_page(scripts=scripts)
        emulate(browser, session, phone, throttle)
        browser.call("Performance.enable", session=session)
        browser.call("Page.navigate", {"url": url}, session)
        wait_first_flip(browser, session)
        time.sleep(FIRST_FRAME_HOLD_S + SETTLE_S)
        played = "none" if idle else "touch" if touch else "keys"
        if idle:
            controls = NoInput()
        elif touch and (where or has_button(browser, session, "Fire")):
            controls = Fingers(browser, session, where)
        else:
            if touch:
                played = "keys (the page shows no buttons)"
            controls = Keys(browser, session)
        controls.press("Fire")
        t0_ms = browser.evaluate(session, "performance.now()")
        a_ns, a = time.monotonic_ns(), tree_ticks(browser.proc.pid)
        a_tasks = task_times(browser, session)
        swing(seconds, controls)
        b_ns, b = time.monotonic_ns(), tree_ticks(browser.proc.pid)
        b_tasks = task_times(browser, session)
        t1_ms = browser.evaluate(session, "performance.now()")
        controls.release("Fire")
        data = browser.evaluate(session, "({flips: __perf.flips, cells: __perf.cells, "
                                         "ship: __perf.ship, shots: __perf.shots})")
        heap = browser.evaluate(session, "performance.memory ? performance.memory.usedJSHeapSize : -1")
    finally:
        browser.close()
    wall_s = (b_ns - a_ns) / 1e9
    inside = [i for i, t in enumerate(data["flips"]) if t0_ms <= t <= t1_ms]
    flips = [data["flips"][i] for i in inside]
    cells = [data["cells"][i] for i in inside]
    res = {"program": label, "seconds": round(wall_s, 2), "js_heap_bytes": heap,
           "throttle": throttle, "phone": list(phone) if phone else None,
           "input": played}
    res.update(tree_cpu(a, b, wall_s))
    for name in TASK_METRICS:
        res[name[:-len("Duration")].lower() + "_pct"] = \
            100.0 * (b_tasks.get(name, 0) - a_tasks.get(name, 0)) / wall_s
    res.update(period_stats(flips))
    if flips:
        res["cells_per_frame"] = statistics.fmean(cells)
        res["cpu_us_per_frame"] = res["cpu_pct"] / 100.0 * wall_s * 1e6 / len(flips)
        # Proof that the input reached the game: frames where the ship moved, frames
        # with a shot in flight.
        ship = [data["ship"][i] for i in inside]
        res["ship_moved_frames"] = sum(1 for x, y in zip(ship, ship[1:])
                                       if x >= 0 and y >= 0 and x != y)
        res["shot_frames"] = sum(1 for i in inside if data["shots"][i])
    return res


def measure_floor(chromium, seconds, phone, throttle):
    """A page that does nothing, emulated and throttled as the measured ones: throttled,
    Chromium's renderer busy-waits in a signal handler on its main thread for all but
    1/rate of the time, idle or not, and the kernel counts that as the page's CPU."""
    browser = Browser(chromium)
    try:
        _, session = browser.open_page()
        emulate(browser, session, phone, throttle)
        browser.call("Page.navigate", {"url": "data:text/html,<title>idle</title>"}, session)
        time.sleep(FIRST_FRAME_HOLD_S + SETTLE_S)
        a_ns, a = time.monotonic_ns(), tree_ticks(browser.proc.pid)
        time.sleep(seconds)
        b_ns, b = time.monotonic_ns(), tree_ticks(browser.proc.pid)
    finally:
        browser.close()
    wall_s = (b_ns - a_ns) / 1e9
    res = {"program": "idle page", "seconds": round(wall_s, 2), "throttle": throttle}
    res.update(tree_cpu(a, b, wall_s))
    return res


def measure_native(build, seconds, idle):
    xvfb, display = measure.start_xvfb()
    sheet = os.path.join(ROOT, "assets", "sample.png")
    target = None
    try:
        target = measure.launch("game", build, sheet, "classic", display)
        window = measure.find_window(target["proc"].pid, target["xenv"])
        if window is None:
            raise RuntimeError("native game: no window")
        measure.run(["xdotool", "mousemove", "--window", window, "320", "240"], target["xenv"])
        measure.run(["xdotool", "windowfocus", window], target["xenv"])
        time.sleep(FIRST_FRAME_HOLD_S + SETTLE_S)
        controls = NoInput() if idle else NativeKeys(target)
        controls.press("Fire")
        a = measure.sample(target)
        xa = measure.cpu_ticks(xvfb.pid)
        swing(seconds, controls)
        b = measure.sample(target)
        xb = measure.cpu_ticks(xvfb.pid)
        measure.stop(target)
        wall_s = (b["ns"] - a["ns"]) / 1e9
        res = {"program": "native", "seconds": round(wall_s, 2),
               "cpu_pct": 100.0 * (b["ticks"] - a["ticks"]) / CLK_TCK / wall_s,
               "xvfb_cpu_pct": 100.0 * (xb - xa) / CLK_TCK / wall_s}
        with open(target["log"]) as f:
            flips = [int(line.split()[0]) / 1e6 for line in f if line.strip()]
        res.update(period_stats([t for t in flips if a["ns"] / 1e6 <= t <= b["ns"] / 1e6]))
        return res
    finally:
        if target:
            measure.stop(target)
            shutil.rmtree(target["work"], ignore_errors=True)
        xvfb.terminate()
        xvfb.wait()


def first_frames(chromium, url, loads, phone=None, throttle=1.0):
    """navigationStart to the first flip, each load in a fresh browser context (empty
    cache) of one browser that has already started."""
    browser = Browser(chromium)
    times = []
    try:
        for _ in range(loads):
            context = browser.call("Target.createBrowserContext")["browserContextId"]
            target, session = browser.open_page(context)
            emulate(browser, session, phone, throttle)
            browser.call("Page.navigate", {"url": url}, session)
            wait_first_flip(browser, session)
            times.append(browser.evaluate(session, "__perf.flips[0]"))
            browser.call("Target.closeTarget", {"targetId": target})
            browser.call("Target.disposeBrowserContext", {"browserContextId": context})
    finally:
        browser.close()
    return times


def together(jobs):
    """Every job at the same time, each in a thread: the same load on the machine for
    all, at the price of their sharing it."""
    results, errors = {}, []

    def work(label, job):
        try:
            results[label] = job()
        except Exception as e:  # noqa: BLE001  (raised again below, in the main thread)
            errors.append(e)

    threads = [threading.Thread(target=work, args=j) for j in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


def sizes(site_dir):
    out = {}
    for name in site_files(site_dir):
        with open(os.path.join(site_dir, name), "rb") as f:
            data = f.read()
        # gzip -9 without a name or time stamp in the header, as a server sends it.
        out[name] = (len(data), len(gzip.compress(data, compresslevel=9, mtime=0)))
    return out


def cpu_affinity():
    cpus = sorted(os.sched_getaffinity(0))
    return f"{len(cpus)} of {os.cpu_count()} cores ({','.join(map(str, cpus))})"


def load_line():
    return (time.strftime("%H:%M:%S UTC", time.gmtime()) + ", load average " +
            " ".join(f"{x:.2f}" for x in os.getloadavg()))


def print_sizes(site_dir):
    site = sizes(site_dir)
    width = max(len(k) for k in site)
    print(f"served files of {site_dir} (bytes, gzip -9):")
    for name, (plain, gz) in site.items():
        print(f"  {name:{width}} {plain:8d} {gz:8d}")
    total = sum(s for s, _ in site.values())
    total_gz = sum(g for _, g in site.values())
    print(f"  {'total':{width}} {total:8d} {total_gz:8d}")
    print(f"total {total} bytes ({total / 1000:.1f} kB, {total / 1024:.1f} KiB; goal at most "
          f"250 KB), gzipped {total_gz} bytes ({total_gz / 1000:.1f} kB, "
          f"{total_gz / 1024:.1f} KiB; goal at most 80 KB)")


def check_site(site):
    for name in ("index.html", "index.js", "index.wasm"):
        if not os.path.exists(os.path.join(site, name)):
            sys.exit(f"{site} has no {name}: build it with tools/web.sh build")


def parse_size(text):
    w, _, h = text.partition("x")
    return int(w), int(h)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--site", default=default_site(),
                    help="the built site (default: build-web/site if there is one, else "
                         "build-web)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--loads", type=int, default=5, help="cold loads for the first frame")
    ap.add_argument("--idle", action="store_true", help="press no keys")
    ap.add_argument("--copy-baseline", action="store_true",
                    help="also the baseline drawing off the page and copying each frame "
                         "onto it, as web/flip.js does")
    ap.add_argument("--together", action="store_true",
                    help="run the native game and the pages at the same time rather than "
                         "one after the other")
    ap.add_argument("--phone", nargs="?", const="390x844", metavar="WxH",
                    help="both pages on a touch phone of this many CSS pixels (390x844 "
                         "unless given), 3 device pixels to each; the game's page then "
                         "played with touches on its buttons")
    ap.add_argument("--keys", action="store_true",
                    help="with --phone: play with keys all the same")
    ap.add_argument("--throttle", type=float, default=1.0, metavar="RATE",
                    help="slow both pages' CPU this many times (4: a mid-range phone)")
    ap.add_argument("--no-pads", action="store_true",
                    help="cut the pages' gamepad support off, to tell what it costs")
    ap.add_argument("--sizes", action="store_true",
                    help="only the sizes of the site's files; no browser, no native game")
    ap.add_argument("--json", help="also write the results here")
    args = ap.parse_args()
    # The native game runs in a folder of its own.
    args.build, args.site = os.path.abspath(args.build), os.path.abspath(args.site)
    check_site(args.site)
    phone = parse_size(args.phone) if args.phone else None
    if args.sizes:
        print_sizes(args.site)
        return
    if not os.path.exists(os.path.join(args.build, "kromblax")):
        sys.exit(f"{args.build} has no kromblax: build it as tools/bench.sh does")
    chromium = find_chromium()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    print(f"start: {load_line()}", flush=True)

    server, root, url = serve(args.site)
    runs = []
    try:
        # On a phone the baseline's canvas is scaled to the screen, as the game's is.
        fit = "fit=1&" if phone else ""
        pages = [("web", url), ("baseline", url + "baseline/?" + fit)]
        if args.copy_baseline:
            pages.append(("baseline-copy", url + "baseline/?" + fit + "copy=1"))
        jobs = [("native", lambda: measure_native(args.build, args.seconds, args.idle))]
        if args.throttle != 1:
            jobs.append(("floor", lambda: measure_floor(chromium, args.seconds, phone,
                                                        args.throttle)))
        touch = bool(phone) and not args.keys
        for label, page in pages:
            # The baseline has no buttons: it is touched at spots along the bottom.
            where = phone_spots(phone) if touch and label != "web" else None
            jobs.append((label, lambda label=label, page=page, where=where:
                         measure_page(chromium, page, args.seconds, args.idle, label, phone,
                                      args.throttle, touch, where,
                                      (NO_PADS,) if args.no_pads else ())))
        for n in range(args.repeat):
            run = together(jobs) if args.together else {label: job() for label, job in jobs}
            run["first_frame_ms"] = first_frames(chromium, url, args.loads, phone,
                                                 args.throttle)
            runs.append(run)
            print(f"  run {n + 1}: native {run['native'].get('period_mean_ms', 0):.2f} ms, "
                  f"web {run['web'].get('period_mean_ms', 0):.2f} ms; browser CPU "
                  f"{run['web']['cpu_pct']:.1f} % / baseline {run['baseline']['cpu_pct']:.1f} %",
                  flush=True)
    finally:
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)

    site = sizes(args.site)
    fmt = lambda v, s: format(v, s) if isinstance(v, (int, float)) else "-"  # noqa: E731
    print()
    device = (f"pages on a {phone[0]}x{phone[1]} touch phone" if phone else
              "pages in a 1280x1024 window")
    if args.throttle != 1:
        device += f", CPU throttled {args.throttle:g}x"
    if args.no_pads:
        device += ", gamepad support cut off"
    played = ("ship idle" if args.idle else
              "Fire held, ship steered" + (" by touch (native by keys)" if touch else " by keys"))
    if any(run["web"].get("input", "").startswith("keys (") for run in runs):
        played += "; the game's page showed no buttons and was played by keys"
    print(f"machine: {cpu_affinity()}, {args.seconds:g} s windows, {device}, {played}; "
          f"{'native and the pages at the same time' if args.together else 'native, then each page, one after the other'}")
    print(f"{'run':>3} {'program':13} {'period mean':>11} {'median':>7} {'p99':>7} {'max':>7} "
          f"{'flips':>6} {'restarts':>8} {'cells':>6} {'moved':>6} {'cpu %':>7} {'us/frame':>8}"
          f" {'main %':>6} {'tasks %':>7}  by process")
    for n, run in enumerate(runs, 1):
        for label in ["native"] + [p for p, _ in pages] + (["floor"] if "floor" in run else []):
            r = run[label]
            extra = (f"xvfb {r['xvfb_cpu_pct']:.2f} %" if label == "native" else
                     ", ".join(f"{k} {v}" for k, v in r["cpu_by_kind_pct"].items()))
            print(f"{n:3d} {label:13} {fmt(r.get('period_mean_ms'), '8.2f')} ms "
                  f"{fmt(r.get('period_median_ms'), '7.2f')} {fmt(r.get('period_p99_ms'), '7.2f')} "
                  f"{fmt(r.get('period_max_ms'), '7.2f')} {fmt(r.get('flips'), '6d')} "
                  f"{fmt(r.get('restarts'), '8d')} "
                  f"{fmt(r.get('cells_per_frame'), '6.1f')} {fmt(r.get('ship_moved_frames'), '6d')} "
                  f"{r['cpu_pct']:7.2f} {fmt(r.get('cpu_us_per_frame'), '8.0f')} "
                  f"{fmt(r.get('renderer_main_pct'), '6.2f')} {fmt(r.get('task_pct'), '7.2f')}  "
                  f"{extra}")
    print()
    for n, run in enumerate(runs, 1):
        nat, web, base = run["native"], run["web"], run["baseline"]
        if "period_mean_ms" in nat and "period_mean_ms" in web:
            d = 100.0 * (web["period_mean_ms"] / nat["period_mean_ms"] - 1)
            print(f"run {n}: web mean period / native = {web['period_mean_ms']:.2f} / "
                  f"{nat['period_mean_ms']:.2f} ms = {d:+.1f} % (goal within 3 %)")
        if base["cpu_pct"] > 0:
            line = (f"run {n}: browser CPU game / baseline = {web['cpu_pct']:.2f} / "
                    f"{base['cpu_pct']:.2f} % = {web['cpu_pct'] / base['cpu_pct']:.3f}")
            if web.get("cpu_us_per_frame") and base.get("cpu_us_per_frame"):
                line += (f"; per frame {web['cpu_us_per_frame']:.0f} / "
                         f"{base['cpu_us_per_frame']:.0f} us = "
                         f"{web['cpu_us_per_frame'] / base['cpu_us_per_frame']:.3f}")
            print(line + " (goal at most 1.2)")
            floor = run.get("floor")
            if floor:
                # What each page costs beyond the throttler's own busy-waiting.
                f = floor["cpu_pct"]
                gw, bw = web["cpu_pct"] - f, base["cpu_pct"] - f
                line = (f"run {n}: above an idle page's {f:.2f} % at the same throttle: "
                        f"{gw:.2f} / {bw:.2f} % = {gw / bw:.3f}" if bw > 0 else "")
                if line and not args.together:
                    line += " (the idle page measured at another moment: use --together)"
                if line and web.get("flips") and base.get("flips"):
                    gf = gw / 100.0 * web["seconds"] * 1e6 / web["flips"]
                    bf = bw / 100.0 * base["seconds"] * 1e6 / base["flips"]
                    line += f"; per frame {gf:.0f} / {bf:.0f} us = {gf / bf:.3f}"
                print(line)
        ff = run["first_frame_ms"]
        print(f"run {n}: navigation to first frame, {len(ff)} cold loads: median "
              f"{statistics.median(ff):.0f} ms (" + ", ".join(f"{t:.0f}" for t in ff) + ")")
    print()
    print_sizes(args.site)
    print(f"end: {load_line()}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": runs, "sizes": site, "affinity": cpu_affinity()}, f, indent=2)


if __name__ == "__main__":
    main()
