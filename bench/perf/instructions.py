#!/usr/bin/python3
"""Counts the instructions per frame of the game's loop pass and of the bare fill + flip
beside it (bench/bench_instructions under valgrind's callgrind, Ir), over the same frames
on the fake clock with the same keys: on SDL's dummy driver and in a real X window on an
Xvfb of its own. A figure the machine's load cannot move, set beside the window's CPU
ratio (bench/perf/window.py), which load moves by tens of percent.

    bench/perf/instructions.py BUILD_DIR [--frames 1200] [--drivers dummy,x11] [--json FILE]
"""

import argparse
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness  # noqa: E402

# The goal on the game's own share, as for the window's CPU ratio (docs/performance.md).
GOAL_RATIO = 1.1
DRIVERS = ("dummy", "x11")


def phase_counts(out_dir):
    """The Ir of each phase the program marked, by the name it dumped it under."""
    counts = {}
    marked = "desc: Trigger: Client Request: "
    for path in glob.glob(os.path.join(out_dir, "callgrind.*")):
        name = summary = None
        with open(path) as f:
            for line in f:
                if line.startswith(marked):
                    name = line[len(marked):].strip()
                elif line.startswith("summary: "):
                    summary = int(line.split()[1])
        if name and summary is not None:
            counts[name] = summary
    return counts


def count(build, frames, driver):
    program = os.path.join(build, "bench", "bench_instructions")
    out_dir = tempfile.mkdtemp(prefix="kromblax-instructions-")
    case = None
    env = dict(os.environ, SDL_VIDEODRIVER=driver)
    try:
        if driver == "x11":
            case = harness.Case("instructions", None, out_dir)
            case.start_xvfb()
            env = dict(case.x_env(), SDL_VIDEODRIVER=driver)
        done = subprocess.run(
            ["valgrind", "--tool=callgrind", "--quiet",
             "--callgrind-out-file=" + os.path.join(out_dir, "callgrind.%p"), program, str(frames)],
            env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"bench_instructions on {driver} exited {done.returncode}: "
                               f"{done.stderr.strip()}")
        counts = phase_counts(out_dir)
        if "game" not in counts or "floor" not in counts:
            raise RuntimeError(f"callgrind wrote no count of the game and the floor on {driver}")
        return {"driver": driver, "frames": frames,
                "game_ir_per_frame": counts["game"] / frames,
                "floor_ir_per_frame": counts["floor"] / frames,
                "ratio": counts["game"] / counts["floor"]}
    finally:
        if case:
            case.stop()
            shutil.rmtree(case.scratch, ignore_errors=True)
        shutil.rmtree(out_dir, ignore_errors=True)


def print_table(results):
    print(f"{'driver':8} {'frames':>6} {'game Ir/frame':>14} {'floor Ir/frame':>15} "
          f"{'game / floor':>12}  goal at most {GOAL_RATIO}")
    for r in results:
        met = "met" if r["ratio"] <= GOAL_RATIO else "MISSED (known: SDL's blits of the cells)"
        print(f"{r['driver']:8} {r['frames']:6d} {r['game_ir_per_frame']:14.0f} "
              f"{r['floor_ir_per_frame']:15.0f} {r['ratio']:12.3f}  {met}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", help="build directory")
    ap.add_argument("--frames", type=int, default=1200)
    ap.add_argument("--drivers", default=",".join(DRIVERS))
    ap.add_argument("--json", help="also write the results here")
    args = ap.parse_args()
    if not shutil.which("valgrind"):
        sys.exit("instructions.py needs valgrind")
    drivers = [d for d in args.drivers.split(",") if d]
    for d in drivers:
        if d not in DRIVERS:
            sys.exit(f"unknown driver {d}; known: {', '.join(DRIVERS)}")
    # A SIGTERM still stops the X server on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    results = [count(os.path.abspath(args.build), args.frames, d) for d in drivers]
    print_table(results)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()
