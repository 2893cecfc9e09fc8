#!/usr/bin/env python3
"""The guard against SDL_image, file by file: every sheet the guard passes, SDL_image
finishes with (loaded or failed); every sheet it refuses, SDL_image fails on or never
returns from. Files: the given folders (the loader tests' sheets, a fuzzer's corpus) and,
of each PNG among them, its cuts at and inside every chunk and a flipped byte in each
field of every chunk.

    guard_check.py PROBE DIR... [--jobs N] [--keep WRONG_DIR]

PROBE is the sheet_probe tool of the build; LD_LIBRARY_PATH picks the SDL it runs on."""
import argparse
import concurrent.futures
import hashlib
import os
import pathlib
import resource
import signal
import struct
import subprocess
import sys

SIGNATURE = b"\x89PNG\r\n\x1a\n"
MAX_BYTES = 1 << 16  # bigger sheets are checked as they are, not cut and flipped
# A sheet of this size loads in milliseconds. A passed sheet's limit is CPU seconds,
# which a busy machine does not stretch as it stretches the wall clock: only what spins
# spends them. A refused sheet may fail or never return alike, so a wall limit is safe.
PASSED_LIMIT_S = 20   # a passed sheet that takes longer counts as never returning
REFUSED_LIMIT_S = 1   # a refused sheet still going by then is one that spins
# Only for a passed sheet's probe that blocks without spending CPU: wall seconds per CPU second.
WALL_PER_CPU_S = 10
# A guard that passes what spins would make every such file wait for the full limit.
MAX_WRONG = 10


def chunks(data):
    """(offset, length, type) of each chunk from the signature on, up to IEND."""
    at = len(SIGNATURE)
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        yield at, length, kind
        at += 12 + length
        if kind == b"IEND":
            return


def mutations(data):
    """Of a whole PNG only: the cut ones among the files are cuts of whole ones already."""
    if not data.startswith(SIGNATURE) or len(data) > MAX_BYTES:
        return
    walk = list(chunks(data))
    if not walk or walk[-1][2] != b"IEND" or walk[-1][0] + 12 > len(data):
        return
    for at, length, _ in walk:
        body = at + 8
        for cut in (at, at + 2, at + 6, body + length // 2, body + length + 2):
            if cut < len(data):
                yield data[:cut]
        for i in (at + 3, at + 5, body + length // 2, body + length + 1):
            if i < len(data):
                yield data[:i] + bytes([data[i] ^ 0x41]) + data[i + 1:]


def collect(dirs, out):
    files, seen = [], set()

    def add(data, name):
        digest = hashlib.sha1(data).hexdigest()
        if digest in seen:
            return
        seen.add(digest)
        path = out / f"{len(files):06d}-{name}"
        path.write_bytes(data)
        files.append(path)

    for d in dirs:
        for src in sorted(pathlib.Path(d).iterdir()):
            if not src.is_file():
                continue
            data = src.read_bytes()
            add(data, src.name[:40])
            for m in mutations(data):
                add(m, src.name[:40])
    return files


def verdicts(probe, files):
    passed = {}
    for i in range(0, len(files), 500):
        batch = [str(f) for f in files[i:i + 500]]
        out = subprocess.run([probe, "verdict", *batch], check=True, capture_output=True,
                             text=True).stdout.splitlines()
        for line in out:
            word, path = line.split(" ", 1)
            passed[path] = word == "pass"
    return passed


def load(probe, path, passed):
    # The spinning case writes gigabytes of warnings and shrugs off SIGTERM: no stderr,
    # SIGKILL at the limit, and a CPU limit (SIGXCPU, then SIGKILL) that ends it should
    # this script be stopped.
    cpu_s = PASSED_LIMIT_S if passed else REFUSED_LIMIT_S + 2
    wall_s = PASSED_LIMIT_S * WALL_PER_CPU_S if passed else REFUSED_LIMIT_S

    def cpu_limit():
        resource.setrlimit(resource.RLIMIT_CPU, (cpu_s, cpu_s + 1))
    try:
        r = subprocess.run([probe, "load", str(path)], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=wall_s, text=True,
                           preexec_fn=cpu_limit)
    except subprocess.TimeoutExpired:
        return "never returned"
    if r.returncode in (-signal.SIGXCPU, -signal.SIGKILL):
        return "never returned"
    if r.returncode == 0 and r.stdout.startswith("loaded"):
        return "loaded"
    if r.returncode == 1 and r.stdout.startswith("failed"):
        return "failed"
    return f"crashed (status {r.returncode})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("dirs", nargs="+")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--work", required=True, help="an empty folder for the files")
    ap.add_argument("--keep", help="where to copy files found on the wrong side")
    a = ap.parse_args()

    files = collect(a.dirs, pathlib.Path(a.work))
    passed = verdicts(a.probe, files)
    counts, wrong = {}, []
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        jobs = {pool.submit(load, a.probe, f,
                            passed[str(f)]): f
                for f in files}
        for job in concurrent.futures.as_completed(jobs):
            f, outcome = jobs[job], job.result()
            verdict = "passed" if passed[str(f)] else "refused"
            counts[(verdict, outcome)] = counts.get((verdict, outcome), 0) + 1
            if verdict == "passed" and outcome not in ("loaded", "failed"):
                wrong.append((f, f"passed, but SDL_image {outcome}"))
            elif verdict == "refused" and outcome == "loaded":
                wrong.append((f, f"refused, but SDL_image {outcome}"))
            if len(wrong) >= MAX_WRONG:
                print(f"stopped at {MAX_WRONG} on the wrong side")
                pool.shutdown(cancel_futures=True)
                break

    n_passed = sum(passed.values())
    print(f"{len(files)} files: {n_passed} passed, {len(files) - n_passed} refused")
    for (verdict, what), n in sorted(counts.items()):
        print(f"  {verdict:8} {what:16} {n}")
    if a.keep and wrong:
        os.makedirs(a.keep, exist_ok=True)
    for f, why in sorted(wrong):
        print(f"WRONG SIDE: {f.name}: {why}")
        if a.keep:
            (pathlib.Path(a.keep) / f.name).write_bytes(f.read_bytes())
    print(f"{len(wrong)} on the wrong side")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
