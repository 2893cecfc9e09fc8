#!/usr/bin/python3
"""Runs the game in a real X window (Xvfb) with the ship moving and firing, and the bare
fill + flip baseline the same way, and reports for each: CPU use (percent of one core,
from /proc/PID/stat), the frame period (from the flips timed by libflipclock.so),
the flip's own duration and the resident size at the start and the end of the run.

    tools/perf/measure.py BUILD_DIR [--seconds 20] [--runtime classic,compat,compat-sw]
                          [--sheet sample.png] [--json out.json]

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

COMPAT_DIR = "/usr/lib/x86_64-linux-gnu/sdl12-compat"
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


def flip_stats(log_path, t0_ns, t1_ns):
    with open(log_path) as f:
        flips = [tuple(map(int, line.split())) for line in f if line.strip()]
    flips = [fl for fl in flips if t0_ns <= fl[0] <= t1_ns]
    periods, restarts, skip_next = [], 0, False
    for (a, _), (b, _) in zip(flips, flips[1:]):
        gap = b - a
        if gap >= RESTART_GAP_NS:
            # The restart pause, and the frame after it, which by design does not wait.
            restarts += 1
            skip_next = True
            continue
        if skip_next:
            skip_next = False
            continue
        periods.append(gap / 1e6)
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


def measure(program, build, sheet, runtime, seconds, display):
    binary = {"game": os.path.join(build, "kromblax"),
              "baseline": os.path.join(build, "tools", "perf", "perf_baseline")}[program]
    work = tempfile.mkdtemp(prefix="kromblax-perf-")
    try:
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
        keys_down = []

        def key(action, name):
            run(["xdotool", action, name], xenv)
            if action == "keydown":
                keys_down.append(name)
            elif name in keys_down:
                keys_down.remove(name)

        try:
            window = find_window(proc.pid, xenv)
            if window is None:
                raise RuntimeError(f"{program} on {runtime}: no window")
            # Classic SDL gets keys only with the focus or the pointer on its window.
            run(["xdotool", "mousemove", "--window", window, "320", "240"], xenv)
            run(["xdotool", "windowfocus", window], xenv)
            time.sleep(FIRST_FRAME_HOLD_S + SETTLE_S)
            key("keydown", "space")
            t0_ns, ticks0, run0 = time.monotonic_ns(), cpu_ticks(proc.pid), run_ns(proc.pid)
            rss0 = rss_kb(proc.pid)
            direction = "Right"
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                key("keydown", direction)
                time.sleep(min(SWING_S, max(0.0, end - time.monotonic())))
                key("keyup", direction)
                direction = "Left" if direction == "Right" else "Right"
            rss1 = rss_kb(proc.pid)
            ticks1, run1, t1_ns = cpu_ticks(proc.pid), run_ns(proc.pid), time.monotonic_ns()
        finally:
            for name in list(keys_down):
                key("keyup", name)
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)  # SDL makes it a quit event
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        wall_s = (t1_ns - t0_ns) / 1e9
        result = {
            "program": program,
            "runtime": runtime,
            "seconds": round(wall_s, 2),
            "cpu_pct": 100.0 * (run1 - run0) / 1e9 / wall_s,
            "cpu_pct_ticks": 100.0 * (ticks1 - ticks0) / CLK_TCK / wall_s,
            "rss_start_kb": rss0[0],
            "rss_end_kb": rss1[0],
            "anon_start_kb": rss0[1],
            "anon_end_kb": rss1[1],
            "exit_status": proc.returncode,
        }
        if os.path.exists(log):
            result.update(flip_stats(log, t0_ns, t1_ns))
        return result
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", help="build directory")
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--runtime", default="classic,compat,compat-sw")
    ap.add_argument("--repeat", type=int, default=1,
                    help="measure game and baseline in turn this many times")
    ap.add_argument("--sheet", help="sprite sheet (default: the one beside the binary)")
    ap.add_argument("--json", help="also write the results here")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    sheet = args.sheet or os.path.join(build, "sample.png")
    if not os.path.exists(sheet):
        sheet = os.path.join(here, "..", "..", "assets", "sample.png")
    runtimes = [r for r in args.runtime.split(",") if r]
    for r in runtimes:
        if r not in RUNTIMES:
            sys.exit(f"unknown runtime {r}; known: {', '.join(RUNTIMES)}")
        if r != "classic" and not os.path.exists(os.path.join(COMPAT_DIR, "libSDL-1.2.so.0")):
            sys.exit(f"{r} needs libsdl1.2-compat")

    xvfb, display = start_xvfb()
    results = []
    try:
        for r in runtimes:
            for _ in range(args.repeat):
                for program in ("game", "baseline"):
                    res = measure(program, build, sheet, r, args.seconds, display)
                    results.append(res)
                    print(f"  measured {program} on {r}: {res['cpu_pct']:.2f} % CPU", flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()

    def fmt(v, spec):
        return format(v, spec) if isinstance(v, (int, float)) else "-"

    print()
    print(f"{'runtime':10} {'program':9} {'cpu %':>7} {'(ticks)':>7} {'period median':>14} {'mean':>7} {'p99':>7} "
          f"{'max':>7} {'flip':>6} {'restarts':>8} {'rss start':>10} {'rss end':>9} {'anon start':>10} "
          f"{'anon end':>9}")
    for res in results:
        print(f"{res['runtime']:10} {res['program']:9} {fmt(res['cpu_pct'], '7.2f')} "
              f"{fmt(res['cpu_pct_ticks'], '7.2f')} {fmt(res.get('period_median_ms'), '11.2f')} ms {fmt(res.get('period_mean_ms'), '7.2f')} "
              f"{fmt(res.get('period_p99_ms'), '7.2f')} "
              f"{fmt(res.get('period_max_ms'), '7.2f')} {fmt(res.get('flip_median_ms'), '6.2f')} "
              f"{res.get('restarts', 0):8d} {res['rss_start_kb']:7d} kB {res['rss_end_kb']:6d} kB "
              f"{res['anon_start_kb']:7d} kB {res['anon_end_kb']:6d} kB")
    print()
    for r in runtimes:
        game = statistics.median(x["cpu_pct"] for x in results
                                 if x["runtime"] == r and x["program"] == "game")
        base = statistics.median(x["cpu_pct"] for x in results
                                 if x["runtime"] == r and x["program"] == "baseline")
        if base > 0:
            print(f"{r}: game CPU {game:.2f} % / baseline CPU {base:.2f} % = {game / base:.3f}"
                  + (f" (medians of {args.repeat} runs each)" if args.repeat > 1 else ""))
    print("(periods leave out each restart pause and the frame after it, which does not wait)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()
