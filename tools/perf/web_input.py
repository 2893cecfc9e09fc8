#!/usr/bin/python3
"""Measures the web build's touch and gamepad input in headless Chromium, on an emulated
touch phone, in two modes:

- latency: in one page, presses from four sources taken in turn: a key (the protocol's
  key events), a touch on the page's Right or Left button, the d-pad of a stubbed
  standard gamepad and its left stick. For each press, the frames from the frame on
  screen when the input reached the page to the first frame that shows the ship moved,
  and for each release, to the first frame that shows it stopped; min, median and max
  per source.
- session: a long session of FRAMES frames, with fingers on Right, Left and Fire held
  and released every few seconds, in turn alone and two at a time. Every minute, after
  a garbage collection: the JS heap, the WebAssembly memory, the page's DOM nodes and
  listeners, the resident size of all of Chromium's processes. After every phase the
  ship must move as the fingers say (still once they are all up) and once all are up the
  game's key state must be empty. --snapshots also takes a heap snapshot after the first
  minute and at the end, and says what kind of memory grew between them.

    tools/perf/web_input.py latency [--site DIR] [--presses 20] [--phone WxH]
                                    [--throttle RATE] [--sources key,touch,pad,stick]
                                    [--json FILE]
    tools/perf/web_input.py session [--site DIR] [--frames 100000] [--phone WxH]
                                    [--input touch|page-keys|keys] [--sample-s 60]
                                    [--snapshots] [--json FILE]

SITE is the built site as for web_measure.py, whose browser, hook, phone, touch and
gamepad helpers this script uses. The gamepad stub (web_measure.PAD_STUB) is injected
by this script only; the page ships none.
"""

import argparse
import json
import os
import random
import shutil
import signal
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_measure as wm  # noqa: E402

# The game: the ship moves this far each frame Left or Right is held, between these x.
SHIP_STEP = 10
SHIP_MIN_X, SHIP_MAX_X = 20, 590
SHIP_MIDDLE_X = 300
# The web SDL's key-state array, read by the game each frame: Space, Right, Left, by the
# DOM key codes that the web SDL maps into it.
KEY_STATE = ("[32, 39, 37].map((k) => HEAP8[SDL.keyboardState + (SDL.keyCodes[k] || k)])")
# The WebAssembly memory, as emscripten's glue holds it.
WASM_BYTES = "wasmMemory.buffer.byteLength"
GAP_MS = wm.RESTART_GAP_MS
FRAME_S = 0.017


class Frames:
    """What the hook saw, taken from the page in pieces so that its logs stay small: for
    each frame its flip time, the ship's x (-1 when not drawn) and the shot cells; the
    inputs with the number of frames flipped when each arrived."""

    def __init__(self, browser, session):
        self.browser, self.session = browser, session
        self.flips, self.ship, self.shots, self.inputs = [], [], [], []

    def take(self):
        d = self.browser.evaluate(self.session, "__perf.take()")
        self.flips += d["flips"]
        self.ship += d["ship"]
        self.shots += d["shots"]
        self.inputs += d["inputs"]
        if len(self.flips) != d["count"]:
            raise RuntimeError("frames went missing between two takes")
        return d["count"]

    def wait(self, count, timeout_s=30.0):
        """Until at least `count` frames have been flipped."""
        end = time.monotonic() + timeout_s
        while self.take() < count:
            if time.monotonic() > end:
                raise RuntimeError(f"the page stopped at frame {len(self.flips)}")
            time.sleep(0.005)

    def restarted(self, i):
        """Frame i follows a restart pause (or is the first): the ship is back at its
        start."""
        return i == 0 or self.flips[i] - self.flips[i - 1] >= GAP_MS


def open_game(browser, url, phone, throttle):
    _, session = browser.open_page(scripts=(wm.PAD_STUB,))
    wm.emulate(browser, session, phone, throttle)
    browser.call("Page.navigate", {"url": url}, session)
    wm.wait_first_flip(browser, session)
    frames = Frames(browser, session)
    frames.take()
    # Past the first frame's hold.
    frames.wait(len(frames.flips) + 1, timeout_s=10)
    frames.wait(len(frames.flips) + 5)
    return session, frames


def wait_for(pred, timeout_s, what):
    end = time.monotonic() + timeout_s
    while not pred():
        if time.monotonic() > end:
            raise RuntimeError(f"no {what} in {timeout_s:g} s")
        time.sleep(0.02)


# --- latency ------------------------------------------------------------------------------

# How each source's press shows in the hook's input log: (kind, what) for Right / Left.
def log_key(source, name):
    if source == "key":
        return ("key", {"Right": 39, "Left": 37}[name])
    if source == "touch":
        return ("touch", name)
    if source == "pad":
        return ("pad", f"button {wm.PAD_BUTTONS[name]}")
    return ("pad", "axis 0")


PAGE_KEY = {"Right": 39, "Left": 37}
PRESS_HOLD_FRAMES = 8        # long enough to see the move, short enough to stay mid-screen
WAIT_FRAMES = 40             # a press or release that shows nothing by then did not arrive


def find_input(frames, since, kind, what, down):
    for i in range(since, len(frames.inputs)):
        k, w, d, count, t = frames.inputs[i]
        if k == kind and w == what and d == down:
            return i, count, t
    return None


def first_change(frames, on_screen, moving):
    """The first frame after on_screen where the ship has moved (moving=True) or stood
    still against the frame before it (moving=False); None if the ship is not drawn or
    the wave restarts on the way."""
    for i in range(on_screen + 1, min(len(frames.ship), on_screen + 1 + WAIT_FRAMES)):
        if frames.ship[i] < 0 or frames.ship[i - 1] < 0 or frames.restarted(i):
            return None
        if (frames.ship[i] != frames.ship[i - 1]) == moving:
            return i
    return None


def latency(args):
    phone = wm.parse_size(args.phone)
    sources = args.sources.split(",")
    chromium = wm.find_chromium()
    server, root, url = wm.serve(args.site)
    browser = wm.Browser(chromium)
    rng = random.Random(16)
    samples = {s: {"press": [], "release": [], "press_ms": [], "page_key": [],
                   "lost": 0, "discarded": 0} for s in sources}
    try:
        session, frames = open_game(browser, url, phone, args.throttle)
        controls = {"key": wm.Keys(browser, session),
                    "touch": wm.Fingers(browser, session),
                    "pad": wm.Pad(browser, session),
                    "stick": wm.Pad(browser, session, stick=True)}
        controls["pad"].connect()
        if "touch" in sources and not wm.has_button(browser, session, "Right"):
            print("the page shows no touch buttons: no touch presses", flush=True)
            sources.remove("touch")
            del samples["touch"]
        rounds = 0

        def wanted(s):
            # A source whose first presses all came to nothing is given up.
            r = samples[s]
            return len(r["press"]) < args.presses and not (r["lost"] >= 3 and not r["press"])

        while any(wanted(s) for s in sources):
            rounds += 1
            if rounds > 3 * args.presses:
                raise RuntimeError("too many presses lost or discarded")
            # Each source in turn, starting one further each round, so none always
            # follows the same one.
            order = sources[rounds % len(sources):] + sources[:rounds % len(sources)]
            for source in order:
                if wanted(source):
                    one_press(frames, controls[source], source, samples[source], rng)
    finally:
        browser.close()
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)

    print(f"latency: {wm.load_line()}; {phone[0]}x{phone[1]} touch phone"
          + (f", CPU throttled {args.throttle:g}x" if args.throttle != 1 else ""))
    print("frames from the frame on screen at the input to the first frame showing the "
          "ship moved (press) or stopped (release)")
    print(f"{'source':7} {'presses':>7} {'press min/median/max':>21} {'release min/median/max':>23}"
          f" {'press ms median':>15} {'page key frames':>15} {'lost':>5} {'discarded':>9}"
          f"  press distribution")
    out = {}
    for s in sources:
        r = samples[s]
        out[s] = dict(r, press_summary=summary(r["press"]), release_summary=summary(r["release"]))
        pk = summary(r["page_key"]) if r["page_key"] else None
        dist = ", ".join(f"{v}: {r['press'].count(v)}" for v in sorted(set(r["press"])))
        ms = f"{statistics.median(r['press_ms']):12.1f} ms" if r["press_ms"] else f"{'-':>15}"
        print(f"{s:7} {len(r['press']):7d} {fmt3(r['press']):>21} {fmt3(r['release']):>23}"
              f" {ms} {fmt3(r['page_key']) if pk else '-':>15}"
              f" {r['lost']:5d} {r['discarded']:9d}  {dist}")
    medians = {s: statistics.median(samples[s]["press"]) for s in sources
               if samples[s]["press"]}
    same = len(medians) == len(sources) and len(set(medians.values())) == 1
    print("median press latency in frames: " + ", ".join(f"{s} {m:g}" for s, m in medians.items())
          + (" (the same for all: goal met)" if same else " (not the same)"))
    print(f"end: {wm.load_line()}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"phone": phone, "throttle": args.throttle, "samples": out}, f, indent=2)


def summary(values):
    return {"min": min(values), "median": statistics.median(values), "max": max(values),
            "n": len(values)} if values else {}


def fmt3(values):
    return (f"{min(values)} / {statistics.median(values):g} / {max(values)}" if values else "-")


def one_press(frames, control, source, out, rng):
    frames.take()
    here = frames.ship[-1]
    name = "Right" if here < 0 or here <= SHIP_MIDDLE_X else "Left"
    kind, what = log_key(source, name)
    # Inputs at any moment within a frame.
    time.sleep(rng.uniform(0, FRAME_S))
    since = len(frames.inputs)
    control.press(name)
    frames.wait(len(frames.flips) + PRESS_HOLD_FRAMES)
    control.release(name)
    frames.wait(len(frames.flips) + 3)
    wait_until_still(frames)
    pressed = find_input(frames, since, kind, what, 1)
    released = find_input(frames, since, kind, what, 0)
    if not pressed or not released:
        raise RuntimeError(f"{source}: the page saw no {what} {kind} event")
    moved = first_change(frames, pressed[1] - 1, True)
    stopped = first_change(frames, released[1] - 1, False)
    if moved is None or stopped is None:
        # A frame without the ship or a restart on the way says nothing about the press;
        # a ship there all along that never moved means the press was lost.
        window = range(pressed[1] - 1, len(frames.flips))
        if all(frames.ship[i] >= 0 for i in window) and \
                not any(frames.restarted(i) for i in window[1:]) and \
                len(set(frames.ship[i] for i in window)) == 1:
            out["lost"] += 1
        else:
            out["discarded"] += 1
        return
    step = frames.ship[moved] - frames.ship[moved - 1]
    if step != (SHIP_STEP if name == "Right" else -SHIP_STEP):
        out["discarded"] += 1
        return
    out["press"].append(moved - (pressed[1] - 1))
    out["release"].append(stopped - (released[1] - 1))
    out["press_ms"].append(round(frames.flips[moved] - pressed[2], 1))
    if source != "key":
        page = find_input(frames, pressed[0], "page-key", PAGE_KEY[name], 1)
        if page:
            out["page_key"].append(page[1] - pressed[1])


def wait_until_still(frames, still=3, timeout_s=10.0):
    """Until the ship has stood still (or not been drawn) for `still` frames, and a few
    more frames have passed so that any gap after them is random."""
    end = time.monotonic() + timeout_s
    while True:
        frames.take()
        tail = frames.ship[-still - 1:]
        if len(tail) == still + 1 and len(set(tail)) == 1:
            break
        if time.monotonic() > end:
            raise RuntimeError("the ship does not stop")
        time.sleep(0.01)
    frames.wait(len(frames.flips) + 2 + int(random.random() * 4))


# --- the long session -----------------------------------------------------------------------

# Phases of fingers, each held this many seconds: one finger, then two, released in
# either order (Right and Left together hold the ship; lifting one must leave the other).
PATTERNS = [
    [(["Right"], 3.0)],
    [(["Left"], 2.5)],
    [(["Fire"], 3.0)],
    [(["Fire"], 0.7), (["Fire", "Right"], 2.0), (["Fire"], 0.7)],
    [(["Left"], 1.0), (["Left", "Fire"], 1.5), (["Fire"], 1.0)],
    [(["Left"], 1.0), (["Left", "Right"], 1.0), (["Right"], 1.5)],
    [(["Right"], 1.0), (["Right", "Left"], 1.0), (["Left"], 1.5)],
]
RELEASED_S = (1.0, 2.0)      # all fingers up between two patterns, this long
# A key or touch arriving while frame n is on screen shows in frame n + 2 (the game reads
# the key state drained after its flip): from the frame after the arrival on, the ship
# must follow the fingers.
SETTLE_FRAMES = 1
STILL_FRAMES = 60            # at the end, all fingers up: the ship still this long


def expected_step(held):
    right, left = "Right" in held, "Left" in held
    return SHIP_STEP if right and not left else -SHIP_STEP if left and not right else 0


def check_phase(frames, start, end, held):
    """Frames start..end (after the settling frames) move the ship as `held` says:
    None if they do, else the first wrong frame."""
    want = expected_step(held)
    for i in range(start + SETTLE_FRAMES, end):
        if frames.ship[i] < 0 or frames.ship[i - 1] < 0 or frames.restarted(i):
            continue
        step = frames.ship[i] - frames.ship[i - 1]
        at_wall = (want > 0 and frames.ship[i - 1] == SHIP_MAX_X) or \
                  (want < 0 and frames.ship[i - 1] == SHIP_MIN_X)
        # The last step to a wall may be shorter.
        if step == want or (at_wall and step == 0) or (
                want and step and (step > 0) == (want > 0) and
                frames.ship[i] in (SHIP_MIN_X, SHIP_MAX_X)):
            continue
        return i
    return None


def memory_sample(browser, session, frames, t0):
    browser.call("HeapProfiler.collectGarbage", session=session)
    heap = browser.call("Runtime.getHeapUsage", session=session)
    metrics = {m["name"]: m["value"] for m in
               browser.call("Performance.getMetrics", session=session)["metrics"]}
    wasm = browser.evaluate(session, WASM_BYTES)
    rss, anon = 0, {}
    for pid, kind in wm.process_tree(browser.proc.pid).items():
        got = resident_kb(pid)
        if got:
            rss += got[0]
            anon[kind] = anon.get(kind, 0) + got[1]
    return {"s": round(time.monotonic() - t0, 1), "frames": len(frames.flips),
            "js_heap_used": heap["usedSize"], "js_heap_total": heap["totalSize"],
            "wasm_bytes": wasm, "nodes": int(metrics.get("Nodes", -1)),
            "listeners": int(metrics.get("JSEventListeners", -1)),
            "rss_kb": rss, "anon_kb": sum(anon.values()), "anon_kb_by_kind": anon}


def heap_snapshot(browser, session):
    """A heap snapshot after a garbage collection, as self sizes by kind of node and by
    kind and name."""
    browser.call("HeapProfiler.collectGarbage", session=session)
    with browser._lock:
        browser.chunks = []
    browser.call("HeapProfiler.takeHeapSnapshot", {"reportProgress": False}, session,
                 timeout=300)
    with browser._lock:
        text, browser.chunks = "".join(browser.chunks), None
    snap = json.loads(text)
    meta = snap["snapshot"]["meta"]
    fields, kinds, names = meta["node_fields"], meta["node_types"][0], snap["strings"]
    width = len(fields)
    kind_at, name_at, size_at = (fields.index(f) for f in ("type", "name", "self_size"))
    nodes = snap["nodes"]
    by_kind, by_name = {}, {}
    for i in range(0, len(nodes), width):
        kind, size = kinds[nodes[i + kind_at]], nodes[i + size_at]
        by_kind[kind] = by_kind.get(kind, 0) + size
        key = f"{kind}: {names[nodes[i + name_at]][:60]}"
        by_name[key] = by_name.get(key, 0) + size
    return {"by_kind": by_kind, "by_name": by_name}


def snapshot_growth(first, last):
    kinds = sorted(set(first["by_kind"]) | set(last["by_kind"]),
                   key=lambda k: last["by_kind"].get(k, 0) - first["by_kind"].get(k, 0),
                   reverse=True)
    names = {k: last["by_name"].get(k, 0) - first["by_name"].get(k, 0)
             for k in set(first["by_name"]) | set(last["by_name"])}
    moved = sorted(names.items(), key=lambda kv: abs(kv[1]), reverse=True)[:12]
    return {"by_kind": {k: (first["by_kind"].get(k, 0), last["by_kind"].get(k, 0))
                        for k in kinds},
            "most_moved": moved}


def resident_kb(pid):
    """Resident size and its anonymous part (heaps, stacks; not the code and files that
    other Chromiums on the machine share and whose proportional share moves with them),
    in kB."""
    found = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key = line.split(":")[0]
                if key in ("Rss", "Anonymous"):
                    found[key] = int(line.split()[1])
    except OSError:
        return None
    return (found["Rss"], found["Anonymous"]) if len(found) == 2 else None


def session_run(args):
    phone = wm.parse_size(args.phone)
    chromium = wm.find_chromium()
    server, root, url = wm.serve(args.site)
    browser = wm.Browser(chromium)
    failures = {"Runtime.exceptionThrown", "Inspector.targetCrashed"}
    browser.watch = failures
    snapshots = []
    rng = random.Random(100000)
    phases, faults, stuck, samples = [], [], [], []
    checked = {"phases": 0, "frames": 0, "moving_frames": 0}
    start_load = wm.load_line()
    try:
        session, frames = open_game(browser, url, phone, 1.0)
        browser.call("Runtime.enable", session=session)
        browser.call("Performance.enable", session=session)
        browser.call("HeapProfiler.enable", session=session)
        if args.input == "touch" and not wm.has_button(browser, session, "Fire"):
            print("the page shows no touch buttons: played by keys", flush=True)
            args.input = "keys"
        controls = {"touch": lambda: wm.Fingers(browser, session),
                    "page-keys": lambda: wm.PageKeys(browser, session),
                    "keys": lambda: wm.Keys(browser, session)}[args.input]()
        t0 = time.monotonic()
        next_sample = t0 + args.sample_s
        samples.append(dict(memory_sample(browser, session, frames, t0), at="start"))
        held = []
        pattern = 0
        while len(frames.flips) < args.frames:
            for fingers, hold_s in PATTERNS[pattern % len(PATTERNS)]:
                mark = len(frames.inputs)
                for name in [h for h in held if h not in fingers]:
                    controls.release(name)
                for name in [f for f in fingers if f not in held]:
                    controls.press(name)
                held = list(fingers)
                phases.append((arrival(frames, mark), list(held)))
                time.sleep(hold_s)
            pattern += 1
            mark = len(frames.inputs)
            for name in held:
                controls.release(name)
            held = []
            phases.append((arrival(frames, mark), []))
            time.sleep(rng.uniform(*RELEASED_S))
            frames.take()
            keys = browser.evaluate(session, KEY_STATE)
            if any(keys):
                stuck.append({"frame": len(frames.flips), "space_right_left": keys})
            check_phases(frames, phases, faults, checked)
            if time.monotonic() >= next_sample:
                if args.snapshots and not snapshots:
                    snapshots.append(heap_snapshot(browser, session))
                samples.append(memory_sample(browser, session, frames, t0))
                next_sample += args.sample_s
                s = samples[-1]
                print(f"  {s['s']:7.0f} s  frame {s['frames']:6d}  JS heap {s['js_heap_used']:9d}"
                      f"  wasm {s['wasm_bytes']}  nodes {s['nodes']}  listeners {s['listeners']}"
                      f"  anonymous {s['anon_kb']} kB  faults {len(faults)}  stuck {len(stuck)}",
                      flush=True)
            if any(e["method"] in failures for e in browser.events):
                break
        # All fingers up: the ship still from a few frames on.
        end_at = len(frames.flips)
        frames.wait(end_at + SETTLE_FRAMES + STILL_FRAMES, timeout_s=60)
        phases.append((len(frames.flips), None))
        check_phases(frames, phases, faults, checked)
        still = check_phase(frames, end_at, len(frames.flips), [])
        end_keys = browser.evaluate(session, KEY_STATE)
        if args.snapshots and snapshots:
            snapshots.append(heap_snapshot(browser, session))
        samples.append(dict(memory_sample(browser, session, frames, t0), at="end"))
        restarts = sum(1 for i in range(1, len(frames.flips)) if frames.restarted(i))
        wall_s = time.monotonic() - t0
    finally:
        browser.close()
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)

    first_minute = next((s for s in samples if s["s"] >= args.sample_s), samples[0])
    last = samples[-1]
    print()
    print(f"session: start {start_load}; end {wm.load_line()}")
    print(f"{len(frames.flips)} frames in {wall_s:.0f} s ({restarts} restarts), input "
          f"{args.input} on a {phone[0]}x{phone[1]} phone; {checked['phases']} phases checked, "
          f"{checked['frames']} frames in them ({checked['moving_frames']} with the ship to "
          f"move), {pattern} patterns")
    print(f"{'s':>7} {'frames':>7} {'JS heap used':>12} {'total':>9} {'wasm':>9} {'nodes':>6} "
          f"{'listeners':>9} {'RSS kB':>8} {'anon kB':>8}  anonymous by process")
    for s in samples:
        print(f"{s['s']:7.0f} {s['frames']:7d} {s['js_heap_used']:12d} {s['js_heap_total']:9d} "
              f"{s['wasm_bytes']:9d} {s['nodes']:6d} {s['listeners']:9d} {s['rss_kb']:8d} "
              f"{s['anon_kb']:8d}  "
              + ", ".join(f"{k} {v}" for k, v in sorted(s["anon_kb_by_kind"].items())))
    for key in ("js_heap_used", "wasm_bytes", "nodes", "listeners", "rss_kb", "anon_kb"):
        print(f"{key}: after the first minute {first_minute[key]}, at the end {last[key]} "
              f"({last[key] - first_minute[key]:+d})")
    print(f"phases where the ship did not follow the fingers: {len(faults)}"
          + (f" (first: {faults[:3]})" if faults else ""))
    print(f"key state not empty with all fingers up: {len(stuck)} times"
          + (f" (first: {stuck[:3]})" if stuck else ""))
    print(f"at the end: key state {end_keys}, ship "
          + ("still" if still is None else f"moving at frame {still}")
          + f" for {STILL_FRAMES} frames")
    growth = snapshot_growth(*snapshots) if len(snapshots) == 2 else None
    if growth:
        print("heap snapshots, self sizes after the first minute and at the end (bytes):")
        for kind, (a, b) in growth["by_kind"].items():
            print(f"  {kind:20} {a:9d} {b:9d} {b - a:+8d}")
        print("  most moved: " + "; ".join(f"{k} {v:+d}" for k, v in growth["most_moved"]))
    for e in browser.events:
        print("browser event:", json.dumps(e)[:400])
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"frames": len(frames.flips), "seconds": wall_s, "restarts": restarts,
                       "input": args.input, "phone": phone, "samples": samples,
                       "checked": checked, "faults": faults, "stuck": stuck, "end_keys": end_keys,
                       "end_still": still is None, "snapshot_growth": growth,
                       "events": browser.events}, f, indent=2)


def arrival(frames, mark):
    """The frame count when the first input since the mark reached the page: a phase
    starts there, and the one before ends there."""
    count = frames.take()
    return min((i[3] for i in frames.inputs[mark:]), default=count)


def check_phases(frames, phases, faults, checked):
    """Checks each phase that has ended since the last call, and keeps the last one."""
    while len(phases) >= 2:
        (start, held), (end, _) = phases[0], phases[1]
        wrong = check_phase(frames, start, end, held)
        checked["phases"] += 1
        checked["frames"] += max(0, end - start - SETTLE_FRAMES)
        if expected_step(held):
            checked["moving_frames"] += max(0, end - start - SETTLE_FRAMES)
        if wrong is not None:
            faults.append({"frame": wrong, "held": held, "ship": frames.ship[wrong - 1:wrong + 1]})
        phases.pop(0)
    # The phases list keeps only the phase still running.


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("mode", choices=("latency", "session"))
    ap.add_argument("--site", default=wm.default_site())
    ap.add_argument("--phone", default="390x844", metavar="WxH")
    ap.add_argument("--throttle", type=float, default=1.0, metavar="RATE",
                    help="latency: slow the page's CPU this many times")
    ap.add_argument("--presses", type=int, default=20, help="latency: presses per source")
    ap.add_argument("--sources", default="key,touch,pad,stick",
                    help="latency: of key, touch, pad, stick")
    ap.add_argument("--frames", type=int, default=100000, help="session: its length")
    ap.add_argument("--input", default="touch", choices=("touch", "page-keys", "keys"),
                    help="session: fingers on the buttons, the page's own key events as "
                         "the buttons make them, or the protocol's keys")
    ap.add_argument("--sample-s", type=float, default=60.0,
                    help="session: seconds between memory samples")
    ap.add_argument("--snapshots", action="store_true",
                    help="session: heap snapshots after the first minute and at the end, "
                         "and what grew between them")
    ap.add_argument("--json", help="also write the results here")
    args = ap.parse_args()
    args.site = os.path.abspath(args.site)
    wm.check_site(args.site)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    print(f"start: {wm.load_line()}", flush=True)
    if args.mode == "latency":
        latency(args)
    else:
        session_run(args)


if __name__ == "__main__":
    main()
