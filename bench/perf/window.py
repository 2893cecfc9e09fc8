#!/usr/bin/python3
"""Runs the game in a real X window (Xvfb) with the ship moving and firing, and beside it,
at the same time on a second Xvfb and with the same keys, the bare fill + flip baseline;
reports for each: CPU use (percent of one core and per frame, from the kernel's own
accounting of the process's threads), the frame period (from the flips timed by
libflipclock.so), the flip's own duration and the resident size at the start, middle and
end. Xvfb, the program, its window and its keys come from the real-window suite's
harness (tests/e2e/harness.py).

    bench/perf/window.py BUILD_DIR [--seconds 20] [--repeat 1]
                         [--runtime classic,compat,compat-sw] [--sheet PNG] [--json FILE]
    bench/perf/window.py BUILD_DIR --alone [--seconds 20] [--idle] --json FILE

--alone runs the game by itself on classic SDL, its CPU in the kernel's ticks beside its
X server's, for bench/perf/web.js to set beside the browser build's figures.
BUILD_DIR holds kromblax, bench/perf/perf_baseline and bench/perf/libflipclock.so.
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness  # noqa: E402
import stats  # noqa: E402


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
# The game shows its first frame this long,
FIRST_FRAME_HOLD_S = harness.FACTS["timing"]["first_frame_hold_ms"] / 1000
SETTLE_S = 0.5                # and then a little more, before the measured window opens
SWING_S = 1.5                 # the ship is steered one way this long, then the other
PROGRAMS = ("game", "baseline")
# The goals the summary judges by (docs/performance.md, Goals).
GOAL_CPU_RATIO = 1.1
GOAL_PERIOD_MEAN_MS = (17.0, 17.2)
GOAL_PERIOD_P99_MS = 18.5


def launch(program, build, sheet, runtime):
    """The program on an X server of its own, its window found and focused, its flips
    logged by the flip clock preloaded into it."""
    binary = {"game": os.path.join(build, "kromblax"),
              "baseline": os.path.join(build, "bench", "perf", "perf_baseline")}[program]
    out = tempfile.mkdtemp(prefix="kromblax-perf-")
    # The suite's own options, so that whatever a case reads of them is there; no case
    # here closes its window, so the close helper is named but never run.
    args = harness.case_args(["--game", binary, "--sheet", sheet, "--out", out,
                              "--close", os.path.join(build, "tests", "e2e", "e2e_close")])
    c = harness.Case(program, args, out)
    c.log = os.path.join(c.scratch, "flips.log")
    c.runtime = runtime
    env = dict(RUNTIMES[runtime], SDL_VIDEO_WINDOW_POS="0,0", KROMBLAX_FLIP_LOG=c.log,
               LD_PRELOAD=os.path.join(build, "bench", "perf", "libflipclock.so"))
    try:
        c.start(sheet="project", env=env)
    except harness.Failure as e:
        stop(c)
        raise RuntimeError(f"{program} on {runtime}: {e}") from None
    return c


def stop(c):
    c.stop()
    for folder in (c.scratch, c.out_dir):
        shutil.rmtree(folder, ignore_errors=True)


def sample(c):
    pid = c.game.pid
    return {"ns": time.monotonic_ns(), "ticks": stats.cpu_ticks(pid),
            "run_ns": stats.run_ns(pid), "rss": stats.rss_kb(pid)}


def swing(cases, seconds, at_middle=None):
    """The ship steered right and left in turn (Fire already held) in every case at once;
    at_middle() is called once, half way."""
    direction = "Right"
    end = time.monotonic() + seconds
    middle = None
    while time.monotonic() < end:
        if middle is None and at_middle and time.monotonic() >= end - seconds / 2:
            middle = at_middle()
        for c in cases:
            c.key("keydown", direction)
        time.sleep(min(SWING_S, max(0.0, end - time.monotonic())))
        for c in cases:
            c.key("keyup", direction)
        direction = "Left" if direction == "Right" else "Right"
    return middle


def measure_pair(build, sheet, runtime, seconds):
    """The game and the baseline side by side, each on its own X server, driven by the
    same keys at the same moments, so both see the same load on the machine."""
    cases = []
    try:
        for program in PROGRAMS:
            cases.append(launch(program, build, sheet, runtime))
        time.sleep(FIRST_FRAME_HOLD_S + SETTLE_S)
        for c in cases:
            c.key("keydown", "space")
        first = [sample(c) for c in cases]
        middle = swing(cases, seconds, lambda: [stats.rss_kb(c.game.pid) for c in cases])
        last = [sample(c) for c in cases]
        for c in cases:
            c.stop()
        results = []
        middle = middle or [b["rss"] for b in last]
        for c, a, m, b in zip(cases, first, middle, last):
            wall_s = (b["ns"] - a["ns"]) / 1e9
            res = {
                "program": c.name,
                "runtime": runtime,
                "seconds": round(wall_s, 2),
                "cpu_pct": 100.0 * (b["run_ns"] - a["run_ns"]) / 1e9 / wall_s,
                "cpu_pct_ticks": 100.0 * (b["ticks"] - a["ticks"]) / stats.CLK_TCK / wall_s,
                "rss_start_kb": a["rss"][0],
                "rss_mid_kb": m[0],
                "rss_end_kb": b["rss"][0],
                "anon_start_kb": a["rss"][1],
                "anon_mid_kb": m[1],
                "anon_end_kb": b["rss"][1],
                "exit_status": c.game.returncode,
            }
            if os.path.exists(c.log):
                res.update(stats.flip_stats(c.log, a["ns"], b["ns"]))
            if res.get("flips"):
                # The game spends its restart pauses asleep: per frame is the fair unit.
                res["cpu_us_per_frame"] = (b["run_ns"] - a["run_ns"]) / 1e3 / res["flips"]
            results.append(res)
        return results
    finally:
        for c in cases:
            stop(c)


def measure_alone(build, sheet, seconds, idle):
    """The game alone on classic SDL, as the browser build's figures set it beside them:
    CPU in the kernel's ticks, its X server's too."""
    c = launch("game", build, sheet, "classic")
    try:
        time.sleep(FIRST_FRAME_HOLD_S + SETTLE_S)
        if not idle:
            c.key("keydown", "space")
        a, xa = sample(c), stats.cpu_ticks(c.xvfb.pid)
        if idle:
            time.sleep(seconds)
        else:
            swing([c], seconds)
        b, xb = sample(c), stats.cpu_ticks(c.xvfb.pid)
        c.stop()
        wall_s = (b["ns"] - a["ns"]) / 1e9
        res = {"program": "native", "seconds": round(wall_s, 2),
               "cpu_pct": 100.0 * (b["ticks"] - a["ticks"]) / stats.CLK_TCK / wall_s,
               "xvfb_cpu_pct": 100.0 * (xb - xa) / stats.CLK_TCK / wall_s}
        res.update(stats.flip_stats(c.log, a["ns"], b["ns"]))
        return res
    finally:
        stop(c)


def verdict(met):
    return "met" if met else "MISSED"


def fmt(v, style):
    return format(v, style) if isinstance(v, (int, float)) else "-"


def print_table(results, runtimes, repeat):
    print()
    print(f"{'runtime':10} {'program':9} {'cpu %':>7} {'(ticks)':>7} {'us/frame':>8} "
          f"{'period median':>14} {'mean':>7} {'p99':>7} {'max':>7} {'flip':>6} "
          f"{'restarts':>8} {'rss start':>10} {'mid':>9} {'end':>9} "
          f"{'anon start':>10} {'mid':>9} {'end':>9}")
    for res in results:
        print(f"{res['runtime']:10} {res['program']:9} {fmt(res['cpu_pct'], '7.2f')} "
              f"{fmt(res['cpu_pct_ticks'], '7.2f')} {fmt(res.get('cpu_us_per_frame'), '8.0f')} "
              f"{fmt(res.get('period_median_ms'), '11.2f')} ms "
              f"{fmt(res.get('period_mean_ms'), '7.2f')} {fmt(res.get('period_p99_ms'), '7.2f')} "
              f"{fmt(res.get('period_max_ms'), '7.2f')} {fmt(res.get('flip_median_ms'), '6.2f')} "
              f"{res.get('restarts', 0):8d} {res['rss_start_kb']:7d} kB {res['rss_mid_kb']:6d} kB "
              f"{res['rss_end_kb']:6d} kB {res['anon_start_kb']:7d} kB {res['anon_mid_kb']:6d} kB "
              f"{res['anon_end_kb']:6d} kB")
    print()

    def median_of(r, program, field):
        values = [x[field] for x in results
                  if x["runtime"] == r and x["program"] == program and field in x]
        return statistics.median(values) if values else 0.0

    runs = f" (medians of {repeat} runs each)" if repeat > 1 else ""
    for r in runtimes:
        game, base = median_of(r, "game", "cpu_pct"), median_of(r, "baseline", "cpu_pct")
        game_f = median_of(r, "game", "cpu_us_per_frame")
        base_f = median_of(r, "baseline", "cpu_us_per_frame")
        if base > 0 and base_f > 0:
            print(f"{r}: CPU game {game:.2f} % / baseline {base:.2f} % = {game / base:.3f}; "
                  f"per frame {game_f:.0f} us / {base_f:.0f} us = {game_f / base_f:.3f}{runs} "
                  f"(goal at most {GOAL_CPU_RATIO}: {verdict(game_f / base_f <= GOAL_CPU_RATIO)}; "
                  "the machine's load moves it, the instruction count does not)")
        else:
            print(f"{r}: CPU game / baseline n/a: the baseline's process counted no CPU "
                  "or flipped no frame in the window")
        mean = median_of(r, "game", "period_mean_ms")
        p99 = median_of(r, "game", "period_p99_ms")
        if mean > 0:
            low, high = GOAL_PERIOD_MEAN_MS
            print(f"{r}: game period mean {mean:.2f} ms (goal {low}-{high}: "
                  f"{verdict(low <= mean <= high)}), p99 {p99:.2f} ms (goal at most "
                  f"{GOAL_PERIOD_P99_MS}: {verdict(p99 <= GOAL_PERIOD_P99_MS)}){runs}")
        else:
            print(f"{r}: game period n/a: the game flipped fewer than two frames in the window")
    print("(periods leave out each restart pause and the frame after it, which does not wait)")
    print("load average at the end: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", help="build directory")
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--runtime", default="classic,compat,compat-sw")
    ap.add_argument("--repeat", type=int, default=1,
                    help="measure game and baseline in turn this many times")
    ap.add_argument("--alone", action="store_true",
                    help="the game alone on classic SDL, for the browser build's figures")
    ap.add_argument("--idle", action="store_true", help="with --alone: press no keys")
    ap.add_argument("--sheet", help="sprite sheet (default: assets/sample.png)")
    ap.add_argument("--json", help="also write the results here")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    # The committed sheet, not the copy beside the binary, which a build refreshes only
    # when it relinks the game.
    sheet = os.path.abspath(args.sheet or os.path.join(HERE, "..", "..", "assets", "sample.png"))
    # A SIGTERM still stops the program under test and its X server on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if args.alone:
        results = measure_alone(build, sheet, args.seconds, args.idle)
    else:
        runtimes = [r for r in args.runtime.split(",") if r]
        for r in runtimes:
            if r not in RUNTIMES:
                sys.exit(f"unknown runtime {r}; known: {', '.join(RUNTIMES)}")
            if r != "classic" and not COMPAT_DIR:
                sys.exit(f"{r} needs libsdl1.2-compat")
        results = []
        for r in runtimes:
            for _ in range(args.repeat):
                pair = measure_pair(build, sheet, r, args.seconds)
                results.extend(pair)
                print(f"  measured on {r}: " + ", ".join(
                    f"{x['program']} {x['cpu_pct']:.2f} % CPU" for x in pair), flush=True)
        print_table(results, runtimes, args.repeat)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()
