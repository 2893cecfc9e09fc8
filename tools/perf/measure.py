#!/usr/bin/python3
"""Runs the game in a real X window (Xvfb) with the ship moving and firing, and beside it,
at the same time on a second Xvfb and with the same keys, the bare fill + flip baseline;
reports for each: CPU use (percent of one core and per frame, from the kernel's own
accounting of the process's threads), the frame period (from the flips timed by
libflipclock.so), the flip's own duration and the resident size at the start and the end.

    tools/perf/measure.py BUILD_DIR [--seconds 20] [--repeat 1]
                          [--runtime classic,compat,compat-sw] [--sheet PNG] [--json FILE]

BUILD_DIR holds kromblax, tools/perf/perf_baseline and tools/perf/libflipclock.so.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def compat_dir():
    """sdl12-compat's own folder beside classic SDL 1.2, as its package lists it."""
    r = subprocess.run(["dpkg", "-L", "libsdl1.2-compat"], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True)
    for line in r.stdout.splitlines():
        if line.endswith("/sdl12-compat/libSDL-1.2.so.0"):
            return os.path.dirname(line)
    return None


COMPAT_DIR = compat_dir() or ""
RUNTIMES = {
    "classic": {},
    "compat": {"LD_LIBRARY_PATH": COMPAT_DIR},
    "compat-sw": {"LD_LIBRARY_PATH": COMPAT_DIR, "SDL_FRAMEBUFFER_ACCELERATION": "0",
                  "SDL_RENDER_DRIVER": "software"},
}
FIRST_FRAME_HOLD_S = 1.0      # the game shows its first frame this long
SETTLE_S = 0.5                # and then a little more, before the measured window opens
SWING_S = 1.5                 # the ship is steered one way this long, then the other
RESTART_GAP_NS = 500_000_000  # a flip interval this long holds a one-second restart pause
CLK_TCK = os.sysconf("SC_CLK_TCK")


def run(cmd, env, check=False):
    return subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True, check=check, timeout=10)


def start_xvfb():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "800x600x24",
                             "-nolisten", "tcp", "-noreset"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        sys.exit("Xvfb did not start")
    return xvfb, ":" + number


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15)


def run_ns(pid):
    """CPU time of every live thread in nanoseconds: the same accounting as utime and
    stime, without their 10 ms ticks."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


def rss_kb(pid):
    """Resident size and its anonymous part (heap, stacks), which leaves out the pages
    of code and files that a first use maps in."""
    found = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key = line.split(":")[0]
            if key in ("VmRSS", "RssAnon"):
                found[key] = int(line.split()[1])
    return found.get("VmRSS", -1), found.get("RssAnon", -1)


def find_window(pid, env, timeout_s=10.0):
    end = time.monotonic() + timeout_s
    while time.monotonic() < end:
        r = run(["xdotool", "search", "--pid", str(pid)], env)
        ids = r.stdout.split()
        if r.returncode == 0 and ids:
            return ids[-1]
        time.sleep(0.05)
    return None


def percentile(sorted_values, q):
    return sorted_values[min(len(sorted_values) - 1, int(q * (len(sorted_values) - 1) + 0.5))]


def histogram(values, width):
    bins = {}
    for v in values:
        b = round(int(v / width) * width, 2)
        bins[b] = bins.get(b, 0) + 1
    return {f"{b:.2f}": round(n / len(values), 4) for b, n in sorted(bins.items())}


def frame_periods(starts, restart_gap):
    """The gaps between successive flip times, and how many restart pauses there were:
    each pause, and the frame after it, which by design does not wait, is left out."""
    periods, restarts, skip_next = [], 0, False
    for a, b in zip(starts, starts[1:]):
        gap = b - a
        if gap >= restart_gap:
            restarts += 1
            skip_next = True
            continue
        if skip_next:
            skip_next = False
            continue
        periods.append(gap)
    return periods, restarts


def flip_stats(log_path, t0_ns, t1_ns):
    with open(log_path) as f:
        flips = [tuple(map(int, line.split())) for line in f if line.strip()]
    flips = [fl for fl in flips if t0_ns <= fl[0] <= t1_ns]
    periods, restarts = frame_periods([s for s, _ in flips], RESTART_GAP_NS)
    periods = [p / 1e6 for p in periods]
    durations = sorted((e - s) / 1e6 for s, e in flips)
    periods.sort()
    if not periods:
        return {"flips": len(flips), "restarts": restarts}
    return {
        "flips": len(flips),
        "restarts": restarts,
        "period_median_ms": statistics.median(periods),
        "period_mean_ms": statistics.fmean(periods),
        "period_p99_ms": percentile(periods, 0.99),
        "period_max_ms": periods[-1],
        "period_top_ms": [round(p, 2) for p in periods[-10:]],
        # Whole-millisecond pacing makes the periods fall into two bands a millisecond
        # apart: the share in each 0.25 ms bin shows them.
        "period_bins_ms": histogram(periods, 0.25),
        "flip_median_ms": statistics.median(durations),
    }


PROGRAMS = ("game", "baseline")


def launch(program, build, sheet, runtime, display):
    binary = {"game": os.path.join(build, "kromblax"),
              "baseline": os.path.join(build, "tools", "perf", "perf_baseline")}[program]
    work = tempfile.mkdtemp(prefix="kromblax-perf-")
    shutil.copy(sheet, os.path.join(work, "sample.png"))
    log = os.path.join(work, "flips.log")
    env = dict(os.environ)
    for k in ("LD_LIBRARY_PATH", "SDL_FRAMEBUFFER_ACCELERATION", "SDL_RENDER_DRIVER"):
        env.pop(k, None)
    xenv = dict(env, DISPLAY=display)
    env.update(RUNTIMES[runtime])
    env.update(DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_VIDEO_WINDOW_POS="0,0",
               LD_PRELOAD=os.path.join(build, "tools", "perf", "libflipclock.so"),
               KROMBLAX_FLIP_LOG=log)
    proc = subprocess.Popen([binary], cwd=work, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    return {"program": program, "runtime": runtime, "proc": proc, "work": work, "log": log,
            "xenv": xenv, "keys_down": []}


def key(target, action, name):
    run(["xdotool", action, name], target["xenv"])
    if action == "keydown":
        target["keys_down"].append(name)
    elif name in target["keys_down"]:
        target["keys_down"].remove(name)


def sample(target):
    pid = target["proc"].pid
    rss = rss_kb(pid)
    return {"ns": time.monotonic_ns(), "ticks": cpu_ticks(pid), "run_ns": run_ns(pid),
            "rss": rss}


def stop(target):
    proc = target["proc"]
    for name in list(target["keys_down"]):
        key(target, "keyup", name)
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)  # SDL makes it a quit event
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def measure_pair(build, sheet, runtime, seconds, displays):
    """The game and the baseline side by side, each on its own X server, driven by the
    same keys at the same moments, so both see the same load on the machine."""
    targets = []
    try:
        for program, display in zip(PROGRAMS, displays):
            targets.append(launch(program, build, sheet, runtime, display))
        for t in targets:
            window = find_window(t["proc"].pid, t["xenv"])
            if window is None:
                raise RuntimeError(f"{t['program']} on {runtime}: no window")
            # Classic SDL gets keys only with the focus or the pointer on its window.
            run(["xdotool", "mousemove", "--window", window, "320", "240"], t["xenv"])
            run(["xdotool", "windowfocus", window], t["xenv"])
        time.sleep(FIRST_FRAME_HOLD_S + SETTLE_S)
        for t in targets:
            key(t, "keydown", "space")
        first = [sample(t) for t in targets]
        direction = "Right"
        end = time.monotonic() + seconds
        middle = None
        while time.monotonic() < end:
            if middle is None and time.monotonic() >= end - seconds / 2:
                middle = [rss_kb(t["proc"].pid) for t in targets]
            for t in targets:
                key(t, "keydown", direction)
            time.sleep(min(SWING_S, max(0.0, end - time.monotonic())))
            for t in targets:
                key(t, "keyup", direction)
            direction = "Left" if direction == "Right" else "Right"
        last = [sample(t) for t in targets]
        for t in targets:
            stop(t)
        results = []
        middle = middle or [b["rss"] for b in last]
        for t, a, m, b in zip(targets, first, middle, last):
            wall_s = (b["ns"] - a["ns"]) / 1e9
            res = {
                "program": t["program"],
                "runtime": runtime,
                "seconds": round(wall_s, 2),
                "cpu_pct": 100.0 * (b["run_ns"] - a["run_ns"]) / 1e9 / wall_s,
                "cpu_pct_ticks": 100.0 * (b["ticks"] - a["ticks"]) / CLK_TCK / wall_s,
                "rss_start_kb": a["rss"][0],
                "rss_mid_kb": m[0],
                "rss_end_kb": b["rss"][0],
                "anon_start_kb": a["rss"][1],
                "anon_mid_kb": m[1],
                "anon_end_kb": b["rss"][1],
                "exit_status": t["proc"].returncode,
            }
            if os.path.exists(t["log"]):
                res.update(flip_stats(t["log"], a["ns"], b["ns"]))
            if res.get("flips"):
                # The game spends its restart pauses asleep: per frame is the fair unit.
                res["cpu_us_per_frame"] = (b["run_ns"] - a["run_ns"]) / 1e3 / res["flips"]
            results.append(res)
        return results
    finally:
        for t in targets:
            stop(t)
            shutil.rmtree(t["work"], ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", help="build directory")
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--runtime", default="classic,compat,compat-sw")
    ap.add_argument("--repeat", type=int, default=1,
                    help="measure game and baseline in turn this many times")
    ap.add_argument("--sheet", help="sprite sheet (default: assets/sample.png)")
    ap.add_argument("--json", help="also write the results here")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    # The committed sheet, not the copy beside the binary, which a build refreshes only
    # when it relinks the game.
    sheet = args.sheet or os.path.join(here, "..", "..", "assets", "sample.png")
    runtimes = [r for r in args.runtime.split(",") if r]
    for r in runtimes:
        if r not in RUNTIMES:
            sys.exit(f"unknown runtime {r}; known: {', '.join(RUNTIMES)}")
        if r != "classic" and not COMPAT_DIR:
            sys.exit(f"{r} needs libsdl1.2-compat")

    # A SIGTERM still stops the program under test and the X server on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    servers = []
    results = []
    try:
        for _ in PROGRAMS:
            servers.append(start_xvfb())
        displays = [d for _, d in servers]
        for r in runtimes:
            for _ in range(args.repeat):
                pair = measure_pair(build, sheet, r, args.seconds, displays)
                results.extend(pair)
                print(f"  measured on {r}: " + ", ".join(
                    f"{x['program']} {x['cpu_pct']:.2f} % CPU" for x in pair), flush=True)
    finally:
        for xvfb, _ in servers:
            xvfb.terminate()
            xvfb.wait()

    def fmt(v, style):
        return format(v, style) if isinstance(v, (int, float)) else "-"

    print()
    print(f"{'runtime':10} {'program':9} {'cpu %':>7} {'(ticks)':>7} {'us/frame':>8} {'period median':>14} {'mean':>7} {'p99':>7} "
          f"{'max':>7} {'flip':>6} {'restarts':>8} {'rss start':>10} {'mid':>9} {'end':>9} "
          f"{'anon start':>10} {'mid':>9} {'end':>9}")
    for res in results:
        print(f"{res['runtime']:10} {res['program']:9} {fmt(res['cpu_pct'], '7.2f')} "
              f"{fmt(res['cpu_pct_ticks'], '7.2f')} {fmt(res.get('cpu_us_per_frame'), '8.0f')} {fmt(res.get('period_median_ms'), '11.2f')} ms {fmt(res.get('period_mean_ms'), '7.2f')} "
              f"{fmt(res.get('period_p99_ms'), '7.2f')} "
              f"{fmt(res.get('period_max_ms'), '7.2f')} {fmt(res.get('flip_median_ms'), '6.2f')} "
              f"{res.get('restarts', 0):8d} {res['rss_start_kb']:7d} kB {res['rss_mid_kb']:6d} kB "
              f"{res['rss_end_kb']:6d} kB {res['anon_start_kb']:7d} kB {res['anon_mid_kb']:6d} kB "
              f"{res['anon_end_kb']:6d} kB")
    print()
    def median_of(r, program, field):
        values = [x[field] for x in results
                  if x["runtime"] == r and x["program"] == program and field in x]
        return statistics.median(values) if values else 0.0

    runs = f" (medians of {args.repeat} runs each)" if args.repeat > 1 else ""
    for r in runtimes:
        game, base = median_of(r, "game", "cpu_pct"), median_of(r, "baseline", "cpu_pct")
        game_f = median_of(r, "game", "cpu_us_per_frame")
        base_f = median_of(r, "baseline", "cpu_us_per_frame")
        if base > 0 and base_f > 0:
            print(f"{r}: CPU game {game:.2f} % / baseline {base:.2f} % = {game / base:.3f}; "
                  f"per frame {game_f:.0f} us / {base_f:.0f} us = {game_f / base_f:.3f}{runs}")
    print("(periods leave out each restart pause and the frame after it, which does not wait)")
    print("load average at the end: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()
