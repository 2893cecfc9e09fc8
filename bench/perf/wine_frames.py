#!/usr/bin/python3
"""The Windows build under Wine against the native game, at the same time, each on an
Xvfb of its own with the ship moving and firing: the frame period as the X server sees
it (a DAMAGE event per picture the game puts into its window, the same method for
both) and the CPU each costs per frame (the kernel's accounting of every thread; under
Wine also of the wineserver and the other Wine processes of the game's prefix).

    bench/perf/wine_frames.py --native build/kromblax --windows build-win/kromblax.exe
                              --wine-prefix build-win/wine-template [--seconds 20]

The prefix is one the Windows tests made (ctest -L windows in the Windows build).
"""

import argparse
import ctypes
import os
import select
import shutil
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
import harness  # noqa: E402
import stats  # noqa: E402

# The game's restart pause (a second) and the frame after it are not frame periods.
RESTART_GAP_S = 0.5
# Pictures put closer together than this are one frame put in parts.
SAME_FRAME_S = 0.004
X_DAMAGE_REPORT_RAW_RECTANGLES = 0


class Damage:
    """Times every damage the X server reports on one window, on a thread of its own."""

    def __init__(self, display, window):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xd = ctypes.CDLL("libXdamage.so.1")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise SystemExit(f"cannot open display {display}")
        base, err = ctypes.c_int(), ctypes.c_int()
        self.xd.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.c_void_p,
                                                  ctypes.c_void_p]
        if not self.xd.XDamageQueryExtension(self.dpy, ctypes.byref(base), ctypes.byref(err)):
            raise SystemExit("the X server has no DAMAGE extension")
        self.xd.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.xd.XDamageCreate.restype = ctypes.c_ulong
        self.xd.XDamageCreate(self.dpy, int(window), X_DAMAGE_REPORT_RAW_RECTANGLES)
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XFlush(self.dpy)
        self.x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.fd = self.x11.XConnectionNumber(self.dpy)
        self.x11.XPending.argtypes = [ctypes.c_void_p]
        self.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.times = []
        self.recording = False
        self.done = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        event = ctypes.create_string_buffer(192)
        while not self.done:
            select.select([self.fd], [], [], 0.1)
            while self.x11.XPending(self.dpy):
                self.x11.XNextEvent(self.dpy, event)
                now = time.monotonic()
                if self.recording and (not self.times or now - self.times[-1] > SAME_FRAME_S):
                    self.times.append(now)

    def stop(self):
        self.done = True
        self.thread.join()


def cpu_s(pids):
    total = 0
    for pid in pids:
        try:
            total += stats.run_ns(pid)
        except OSError:  # ended since it was found
            pass
    return total / 1e9


def prefix_pids(prefix):
    """Every process running in this Wine prefix (the game, wineserver, explorer...)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"WINEPREFIX={prefix}".encode() in f.read().split(b"\0"):
                    found.append(pid)
        except OSError:
            pass
    # The prefix's wineserver works in a folder named by the prefix's device and inode.
    st = os.stat(prefix)
    server_dir = f"server-{st.st_dev:x}-{st.st_ino:x}"
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if (pid not in found and os.path.basename(os.readlink(f"/proc/{pid}/cwd")) == server_dir):
                found.append(pid)
        except OSError:
            pass
    return found


def summary(name, times, cpu, cpu_all, seconds):
    p = sorted(1000 * gap for gap in stats.frame_periods(times, RESTART_GAP_S)[0])
    frames = len(times) - 1
    line = (f"{name}: {frames} frames in {seconds:.1f} s, period mean {statistics.mean(p):.2f} ms,"
            f" p50 {p[len(p) // 2]:.2f}, p99 {p[min(len(p) - 1, int(0.99 * len(p)))]:.2f},"
            f" max {p[-1]:.2f}; CPU {100 * cpu / seconds:.1f} % of a core,"
            f" {1000 * cpu / frames:.3f} ms per frame")
    if cpu_all is not None:
        line += (f"; with the prefix's other Wine processes {100 * cpu_all / seconds:.1f} %,"
                 f" {1000 * cpu_all / frames:.3f} ms per frame")
    return line


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--native", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--wine-prefix", required=True)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--sheet", default=os.path.join(os.path.dirname(__file__), "..", "..",
                                                        "assets", "sample.png"))
    opts = parser.parse_args()

    def case_args(game, prefix):
        # No case here closes its window: the close helper is named, never run.
        return harness.case_args(["--game", game, "--sheet", opts.sheet, "--out", "",
                                  "--close", "", "--wine-prefix", prefix or ""])
    cases = {"native": harness.Case("measure-native", case_args(opts.native, None), ""),
             "wine": harness.Case("measure-wine", case_args(opts.windows, opts.wine_prefix), "")}
    try:
        watch = {}
        for name, c in cases.items():
            window = c.start(sheet="project")
            watch[name] = (window, Damage(c.display, window))
        for name, c in cases.items():
            c.key("keydown", "Right")
            c.key("keydown", "space")
        time.sleep(2)  # past the first frame's hold and the first steps
        prefix = cases["wine"].wine_env()["WINEPREFIX"]
        wine_all = prefix_pids(prefix)
        start = {n: cpu_s([c.game.pid]) for n, c in cases.items()}
        start_all = cpu_s(wine_all)
        t0 = time.monotonic()
        for _, d in watch.values():
            d.recording = True
        time.sleep(opts.seconds)
        for _, d in watch.values():
            d.recording = False
        took = time.monotonic() - t0
        end = {n: cpu_s([c.game.pid]) for n, c in cases.items()}
        end_all = cpu_s(wine_all)
        print(f"Wine processes of the prefix: {len(wine_all)}")
        for name, c in cases.items():
            print(summary(name, watch[name][1].times, end[name] - start[name],
                          end_all - start_all if name == "wine" else None, took))
        for _, d in watch.values():
            d.stop()
    finally:
        for c in cases.values():
            c.stop()
            shutil.rmtree(c.scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
