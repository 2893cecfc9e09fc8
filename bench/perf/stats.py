"""What the window measurements count and how: a process's CPU and resident size from
the kernel's own accounting, and the frame period from the flips libflipclock.so timed.
"""

import os
import statistics

CLK_TCK = os.sysconf("SC_CLK_TCK")
RESTART_GAP_NS = 500_000_000  # a flip interval this long holds a one-second restart pause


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
    """The flips libflipclock.so logged between t0 and t1: their periods and durations."""
    with open(log_path) as f:
        flips = [tuple(map(int, line.split())) for line in f if line.strip()]
    flips = [fl for fl in flips if t0_ns <= fl[0] <= t1_ns]
    periods, restarts = frame_periods([s for s, _ in flips], RESTART_GAP_NS)
    periods = sorted(p / 1e6 for p in periods)
    durations = sorted((e - s) / 1e6 for s, e in flips)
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
