#!/usr/bin/env python3
"""Changes each rule of tests/facts.json alone in the game's source, on a scratch copy of
the tree, builds, runs the suites and says which tests fail and whether each failing
test's message names the rule (its key in the facts, as `formation.columns`).

    tests/rules/mutate.py                         every rule, every suite
    tests/rules/mutate.py formation.columns bombs.speed --suites unit,e2e
    tests/rules/mutate.py formation.columns --with-facts
    tests/rules/mutate.py --list

A rule is changed in src/ only, as a fault would change it: every test that fails should
say which rule no longer holds. With --with-facts tests/facts.json changes too, as a
deliberate change of the rule would: then only the recorded determinism hashes should
fail ("the rules changed"). The window, the caption and the sheet's cells are the game's
fixed interface and are not changed here.

The real checkout is never touched: the tree is copied (build folders, output and .git
left out) into a scratch folder, built there once, and each rule rebuilds only what it
changed. The browser suite needs emscripten and the suite's node packages: they are
taken from build-web/web-tests/node_modules of the checkout when there, else installed
into the scratch copy with npm ci. Over every rule and suite the run takes about 45 minutes
(the in-process and real-window suites alone, about 10).
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# key: (file under src/, pattern whose one group is the value, the changed value). Each
# pattern must match exactly once, so a renamed constant stops the run instead of
# silently changing nothing. The changed values keep the game playable.
RULES = {
    "timing.frame_period_ms": ("main.cpp", r"frame_period_ms = static_cast<uint32_t>\(1000\.0f / (60)\.0f", "50"),
    "timing.first_frame_hold_ms": ("main.cpp", r"first_frame_hold_ms = (1000);", "700"),
    "timing.restart_pause_ms": ("main.cpp", r"restart_pause_ms = (1000);", "700"),
    "ship.start_x": ("player.cpp", r"ship_start_x = (300);", "280"),
    "ship.y": ("player.cpp", r"ship_row_y = (440);", "424"),
    "ship.min_x": ("player.cpp", r"ship_min_x = (20);", "36"),
    "ship.max_x": ("player.cpp", r"ship_max_x = (590);", "570"),
    "ship.speed": ("player.cpp", r"ship_speed = (10);", "8"),
    "ship.explosion_offset": ("player.cpp", r"explosion_offset = (32);", "24"),
    "shot.speed": ("shot.cpp", r"shot_speed = (16);", "20"),
    "shot.top_y": ("shot.cpp", r"shot_top_y = (20);", "36"),
    # The fire period is cooldown_ready - cooldown_start frames.
    "shot.fire_period_frames": ("shot.cpp", r"cooldown_ready = (10);", "13"),
    "formation.columns": ("invaders.h", r"INVADER_COLS = (10);", "8"),
    "formation.rows": ("invaders.h", r"INVADER_ROWS = (5);", "4"),
    "formation.left_x": ("invaders.cpp", r"formation_left_x = (20);", "36"),
    "formation.pitch": ("invaders.cpp", r"invader_pitch = (48);", "44"),
    "formation.step": ("invaders.cpp", r"step_size = (16);", "12"),
    # Not past left_x: a start outside its own side line would change the first move too.
    "formation.side_left_x": ("invaders.cpp", r"side_left_x = (20);", "4"),
    "formation.side_right_x": ("invaders.cpp", r"side_right_x = (590);", "560"),
    "bombs.slots": ("bombs.h", r"BOMB_SLOTS = (3);", "2"),
    "bombs.drop_below": ("bombs.cpp", r"drop_below = (16);", "24"),
    "bombs.speed": ("bombs.cpp", r"bomb_speed = (4);", "6"),
    "bombs.floor_y": ("bombs.cpp", r"bomb_floor_y = (440);", "420"),
    "bombs.drop_odds": ("bombs.cpp", r"drop_odds = (180);", "120"),
    "hit_box.reach_x": ("collide.cpp", r"reach_x = (16);", "12"),
    "hit_box.reach_above": ("collide.cpp", r"reach_above = (16);", "12"),
    "hit_box.reach_below": ("collide.cpp", r"reach_below = (32);", "24"),
}
# Facts whose value in facts.json is not the constant changed in src/.
FACT_VALUE = {
    "timing.frame_period_ms": lambda v: int(1000 / int(v) + 0.5),
    "shot.fire_period_frames": lambda v: int(v) - 1,
}
LEFT_OUT = ("window", "cells")
SUITES = {
    "unit": ("native", ["-L", "unit"]),
    "e2e": ("native", ["-L", "e2e"]),
    # The site built twice for the same bytes (label release) holds no rule.
    "web": ("web", ["-L", "web", "-LE", "release"]),
}
# What the determinism test says when its recorded state hash no longer holds.
RULES_CHANGED = "the rules changed"
COPY_IGNORE = shutil.ignore_patterns(".git", "build", "build-*", "node_modules", "output", "__pycache__")


def fact_keys():
    with open(os.path.join(ROOT, "tests", "facts.json")) as f:
        facts = json.load(f)
    return [f"{g}.{k}" for g, members in facts.items() if not g.startswith("_") and g not in LEFT_OUT
            for k in members if not k.startswith("_")]


def run(cmd, cwd, log, check=True):
    with open(log, "a") as out:
        out.write("$ " + " ".join(cmd) + "\n")
        out.flush()
        r = subprocess.run(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT)
    if check and r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed in {cwd}; see {log}")
    return r.returncode


def mutate(tree, key, with_facts):
    """Changes the rule in the scratch tree; returns the files to put back afterwards."""
    name, pattern, value = RULES[key]
    path = os.path.join(tree, "src", name)
    with open(path) as f:
        text = f.read()
    found = list(re.finditer(pattern, text))
    if len(found) != 1:
        sys.exit(f"{key}: /{pattern}/ matches {len(found)} times in src/{name}, not once: update RULES in {__file__}")
    m = found[0]
    with open(path, "w") as f:
        f.write(text[:m.start(1)] + value + text[m.end(1):])
    touched = [os.path.join("src", name)]
    if with_facts:
        facts_path = os.path.join(tree, "tests", "facts.json")
        with open(facts_path) as f:
            facts = json.load(f)
        group, member = key.split(".")
        facts[group][member] = FACT_VALUE.get(key, int)(value)
        with open(facts_path, "w") as f:
            json.dump(facts, f, indent=2)
            f.write("\n")
        touched.append(os.path.join("tests", "facts.json"))
    return touched


def restore(tree, files):
    # Copied with a new time, so the build sees the file changed again, back.
    for rel in files:
        shutil.copyfile(os.path.join(ROOT, rel), os.path.join(tree, rel))
        os.utime(os.path.join(tree, rel))


def failures(junit):
    """(test, its output) for every test that failed; skipped ones are not failures."""
    out = []
    for case in ET.parse(junit).getroot().iter("testcase"):
        if case.get("status") == "fail" or case.find("failure") is not None:
            text = "".join(e.text or "" for e in case.iter("system-out"))
            failure = case.find("failure")
            if failure is not None:
                text += failure.get("message", "") + (failure.text or "")
            out.append((case.get("name"), text))
    return out


def run_suites(builds, suites, jobs, tag, work):
    result = {}
    for suite in suites:
        build, args = SUITES[suite]
        junit = os.path.join(work, f"{tag}-{suite}.xml")
        log = os.path.join(work, f"{tag}-{suite}.log")
        if os.path.exists(junit):
            os.remove(junit)
        run(["ctest", "-j", str(jobs), "--output-junit", junit, "--test-output-size-failed", "200000"] + args,
            builds[build], log, check=False)
        if not os.path.exists(junit):
            sys.exit(f"ctest wrote no results for {suite}; see {log}")
        result.update({name: (suite, text) for name, text in failures(junit)})
    return result


def named_facts(text, keys):
    return [k for k in keys if re.search(r"(?<![\w.])" + re.escape(k) + r"(?![\w])", text)]


def first_named_line(text, key):
    for line in text.splitlines():
        if key in line or RULES_CHANGED in line:
            return line.strip()[:160]
    for line in text.splitlines():
        if re.search(r"Failure|Error|FAIL|fail", line):
            return line.strip()[:160]
    return ""


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("rules", nargs="*", help="keys of the facts to change (all unless given)")
    ap.add_argument("--suites", default="unit,e2e,web", help="of unit, e2e, web (default all three)")
    ap.add_argument("--with-facts", action="store_true", help="change tests/facts.json too")
    ap.add_argument("-j", "--jobs", type=int, default=6, help="build and test jobs (default 6)")
    ap.add_argument("--scratch", help="folder for the copy and the logs (a new temporary one unless given)")
    ap.add_argument("--report", help="also write the table, as Markdown, to this file")
    ap.add_argument("--list", action="store_true", help="print the rules and how each is changed")
    a = ap.parse_args()

    keys = fact_keys()
    missing = [k for k in keys if k not in RULES]
    if missing:
        sys.exit(f"tests/facts.json has rules this script cannot change yet: {', '.join(missing)}")
    if a.list:
        for k in keys:
            name, pattern, value = RULES[k]
            print(f"{k:28} src/{name}: /{pattern}/ -> {value}")
        return 0
    rules = a.rules or keys
    unknown = [r for r in rules if r not in RULES]
    if unknown:
        sys.exit(f"not a rule of tests/facts.json: {', '.join(unknown)} (--list names them)")
    suites = a.suites.split(",")
    if any(s not in SUITES for s in suites):
        sys.exit(f"--suites takes some of {', '.join(SUITES)}")

    work = os.path.abspath(a.scratch or tempfile.mkdtemp(prefix="kromblax-rules-"))
    tree = os.path.join(work, "tree")
    if not os.path.isdir(tree):
        shutil.copytree(ROOT, tree, ignore=COPY_IGNORE, symlinks=True)
    print(f"scratch copy and logs in {work}", flush=True)
    builds = {"native": os.path.join(work, "build"), "web": os.path.join(work, "build-web")}
    log = os.path.join(work, "build.log")

    def build():
        if any(SUITES[s][0] == "native" for s in suites):
            run(["cmake", "--build", builds["native"], "-j", str(a.jobs)], tree, log)
        if "web" in suites:
            run(["cmake", "--build", builds["web"], "-j", str(a.jobs)], tree, log)

    if any(SUITES[s][0] == "native" for s in suites):
        run(["cmake", "-S", tree, "-B", builds["native"], "-DBUILD_TESTING=ON"], tree, log)
    if "web" in suites:
        run(["emcmake", "cmake", "-S", os.path.join(tree, "web"), "-B", builds["web"],
             "-DCMAKE_BUILD_TYPE=Release"], tree, log)
        modules = os.path.join(builds["web"], "web-tests", "node_modules")
        have = os.path.join(ROOT, "build-web", "web-tests", "node_modules")
        if not os.path.exists(modules):
            if os.path.isdir(have):
                os.symlink(have, modules)
            else:
                run(["npm", "ci", "--prefix", os.path.join(builds["web"], "web-tests")], tree, log)

    build()
    print("the unchanged tree first", flush=True)
    base = run_suites(builds, suites, a.jobs, "unchanged", work)
    for name in sorted(base):
        print(f"  fails unchanged, left out below: {name}")

    rows = []
    for key in rules:
        touched = mutate(tree, key, a.with_facts)
        try:
            build()
            failed = run_suites(builds, suites, a.jobs, key, work)
        finally:
            restore(tree, touched)
        failed = {n: v for n, v in failed.items() if n not in base}
        named = sum(1 for suite, text in failed.values() if key in named_facts(text, keys) or RULES_CHANGED in text)
        print(f"{key} -> {RULES[key][2]}: {len(failed)} fail, {named} name it", flush=True)
        for name in sorted(failed):
            suite, text = failed[name]
            names = named_facts(text, keys)
            if key in names:
                verdict = "names it"
            elif RULES_CHANGED in text:
                verdict = "says the rules changed"
            else:
                verdict = "names " + ", ".join(names) if names else "names no fact"
            rows.append((key, suite, name, verdict, first_named_line(text, key)))
            print(f"  {suite:4} {name}: {verdict}", flush=True)
        if not failed:
            rows.append((key, "", "(none fails)", "", ""))
    build()

    table = ["| rule | suite | failing test | message | first line |", "|---|---|---|---|---|"]
    table += ["| " + " | ".join(c.replace("|", "\\|") for c in r) + " |" for r in rows]
    if a.report:
        with open(a.report, "w") as f:
            f.write("\n".join(table) + "\n")
    if a.with_facts:
        # A deliberate change: only the recorded whole-run values may disagree.
        wrong = [r for r in rows if r[3] and RULES_CHANGED not in r[4]]
        print(f"{len(wrong)} failing tests fail on more than the recorded hashes" if wrong
              else "only the recorded hashes disagree, as they should after a change of a rule")
        return 1 if wrong else 0
    unnamed = [r for r in rows if r[3] and r[3] not in ("names it", "says the rules changed")]
    print(f"{len(unnamed)} failing tests do not name their rule" if unnamed else "every failing test names its rule")
    return 1 if unnamed else 0


if __name__ == "__main__":
    sys.exit(main())
