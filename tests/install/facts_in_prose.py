#!/usr/bin/env python3
"""Prose that tells the formation's size must tell the facts' size: every "N invaders"
(in digits or words) and "R by C table" in the documents, the sources and the package's texts as built.
And the summary and blurb, written once in the build, must be what the metainfo, the
manual page and the package's description say.

Usage: facts_in_prose.py SOURCE_DIR BUILD_DIR"""
import glob
import json
import os
import re
import sys

ONES = "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen " \
       "fifteen sixteen seventeen eighteen nineteen".split()
TENS = "_ _ twenty thirty forty fifty sixty seventy eighty ninety".split()
NUMBERS = {w: n for n, w in enumerate(ONES)}
NUMBERS.update({w: 10 * n for n, w in enumerate(TENS) if n >= 2})
NUMBERS.update({f"{TENS[t]}-{ONES[o]}": 10 * t + o for t in range(2, 10) for o in range(1, 10)})

# Logs of what was, which may name an old size truthfully.
HISTORY = {"CHANGELOG.md", "docs/performance-log.md"}
SOURCES = ["*.md", "docs/*.md", "src/**/*.h", "src/**/*.cpp", "bench/**/*.cpp", "bench/**/*.py",
           "web/*.html", "web/*.js", "packaging/**/*.in", "packaging/**/*.cmake", "CMakeLists.txt",
           # the packaging examples, whose descriptions a distribution writes by hand
           "packaging/debian/control", "packaging/*/*.rpmspec", "packaging/*/PKGBUILD"]
BUILT = ["packaging/*.metainfo.xml", "packaging/kromblax.6", "CPackConfig.cmake"]


def words(text):
    return " ".join(text.replace("\\(mu", "×").split())


def main():
    src, build = sys.argv[1:3]
    facts = json.load(open(os.path.join(src, "tests", "facts.json"), encoding="utf-8"))
    size = facts["formation"]["rows"] * facts["formation"]["columns"]
    files = {os.path.relpath(f, src): f for pattern in SOURCES
             for f in glob.glob(os.path.join(src, pattern), recursive=True)}
    files = {name: f for name, f in files.items() if name not in HISTORY}
    files.update({"build/" + os.path.relpath(f, build): f for pattern in BUILT
                  for f in glob.glob(os.path.join(build, pattern))})
    rows, columns = facts["formation"]["rows"], facts["formation"]["columns"]
    failures, seen = 0, 0
    count = re.compile(r"\b(\d+|[a-z]+(?:-[a-z]+)?)\s+invaders\b", re.I)
    table = re.compile(r"\b(\d+) by (\d+) (?:table|formation|grid)\b")
    for name, path in sorted(files.items()):
        text = open(path, encoding="utf-8", errors="replace").read()
        # The metainfo's releases are CHANGELOG.md's history.
        text = text.split("<releases>")[0]
        said = [(m, NUMBERS.get(m[1].lower(), int(m[1]) if m[1].isdigit() else None) == size)
                for m in count.finditer(text) if m[1].isdigit() or m[1].lower() in NUMBERS]
        said += [(m, (int(m[1]), int(m[2])) == (rows, columns)) for m in table.finditer(text)]
        for match, right in said:
            seen += 1
            if not right:
                line = text.count("\n", 0, match.start()) + 1
                print(f"FAIL: {name}:{line} says \"{match[0]}\", the formation is {rows} by {columns}, {size}",
                      file=sys.stderr)
                failures += 1

    summary, blurb = open(os.path.join(build, "packaging", "blurb.txt"), encoding="utf-8").read().split("\n")[:2]
    copies = {"metainfo": [f for f in files if f.endswith(".metainfo.xml")],
              "manual page": ["build/packaging/kromblax.6"], "package description": ["build/CPackConfig.cmake"]}
    for what, names in copies.items():
        for name in names:
            text = words(open(files[name], encoding="utf-8").read())
            for said in (blurb, summary) if what == "metainfo" else (blurb,):
                if words(said) not in text and words(said.replace("×", "x")) not in text:
                    print(f"FAIL: the {what} ({name}) does not say: {said}", file=sys.stderr)
                    failures += 1
    if failures:
        return 1
    print(f"{seen} mentions of the formation's size, all {size}; the blurb in every copy")
    return 0


if __name__ == "__main__":
    sys.exit(main())
