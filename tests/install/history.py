#!/usr/bin/env python3
"""The installed package's history against CHANGELOG.md: the Debian changelog (read by
dpkg-parsechangelog), the metainfo's <releases> and the manual page's date must give
every entry, newest first, with its version, its date and its text, and the newest
must be the version built. The files are those cmake --install puts in a scratch
prefix, with the Debian-only ones our package adds.

Usage: history.py CMAKE BUILD_DIR CHANGELOG.md VERSION DOCDIR DATADIR MANDIR
       history.py --installed ROOT CHANGELOG.md VERSION    the package installed in ROOT"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from email.utils import parsedate_to_datetime


def words(text):
    """Text as a reader sees it: Markdown's code marks and line breaks dropped."""
    return " ".join(text.replace("`", "").split())


def changelog_md(path):
    entries, entry, item = [], None, None
    for line in open(path, encoding="utf-8").read().splitlines():
        head = re.fullmatch(r"## (\S+) \((\d{4}-\d\d-\d\d)\)", line)
        if line.startswith("## ") and not head:
            sys.exit(f"FAIL: CHANGELOG.md: {line!r} is not '## VERSION (YYYY-MM-DD)'")
        if head:
            entry = {"version": head[1], "date": head[2], "items": []}
            entries.append(entry)
            item = None
        elif entry is None or not line.strip():
            item = None
        elif line.startswith("- ") or item is None:
            item = [line[2:] if line.startswith("- ") else line]
            entry["items"].append(item)
        else:
            item.append(line)
    for entry in entries:
        entry["items"] = [words(" ".join(i)) for i in entry["items"]]
    return entries


def fail(what):
    print(f"FAIL: {what}", file=sys.stderr)
    return 1


def main():
    if not shutil.which("dpkg-parsechangelog"):
        print("SKIP: dpkg-parsechangelog is not installed (apt-get install dpkg-dev)")
        return 77
    if sys.argv[1] == "--installed":
        root, md, version = sys.argv[2:5]
        usr = os.path.join(root, "usr", "share")
        return check(md, version, os.path.join(usr, "doc", "kromblax", "changelog.gz"),
                     os.path.join(usr, "metainfo", "org.kromblax.kromblax.metainfo.xml"),
                     os.path.join(usr, "man", "man6", "kromblax.6.gz"))
    cmake, build, md, version, docdir, datadir, mandir = sys.argv[1:8]
    scratch = tempfile.mkdtemp()
    try:
        for component in ([], ["--component", "debian"]):
            subprocess.run([cmake, "--install", build, "--prefix", scratch, *component],
                           check=True, stdout=subprocess.DEVNULL, timeout=120)
        return check(md, version, os.path.join(scratch, docdir, "changelog.gz"),
                     os.path.join(scratch, datadir, "metainfo", "org.kromblax.kromblax.metainfo.xml"),
                     os.path.join(scratch, mandir, "man6", "kromblax.6.gz"))
    finally:
        shutil.rmtree(scratch)


def check(md, version, debian, metainfo, manpage):
    entries = changelog_md(md)
    failures = 0
    if not entries:
        sys.exit("FAIL: CHANGELOG.md has no entry")
    if entries[0]["version"] != version:
        failures += fail(f"CHANGELOG.md's newest entry is {entries[0]['version']}, the build {version}")

    with tempfile.NamedTemporaryFile(suffix=".changelog") as plain:
        plain.write(gzip.open(debian).read())
        plain.flush()
        return check_debian(entries, version, plain.name, metainfo, manpage, failures)


def check_debian(entries, version, debian, metainfo, manpage, failures):
    parsed = subprocess.run(["dpkg-parsechangelog", "-l", debian, "--all", "--format", "rfc822"],
                            capture_output=True, text=True, check=True).stdout
    debs = []
    for fields in filter(str.strip, parsed.split("\n\n")):
        v = re.search(r"^Version: (.*)$", fields, re.M)[1]
        date = re.search(r"^Date: (.*)$", fields, re.M)[1]
        changes = fields.split("\nChanges:\n", 1)[1].split("\n", 2)[2]
        changes = re.split(r"^\S", changes, flags=re.M)[0]
        items = [words(i) for i in re.split(r"^ +\* ", changes, flags=re.M)[1:]]
        debs.append({"version": v, "date": parsedate_to_datetime(date).date().isoformat(),
                     "items": [re.sub(r" \.$", "", i) for i in items]})

    releases = []
    for release in ET.parse(metainfo).getroot().iter("release"):
        desc = release.find("description")
        items = [words("".join(e.itertext())) for e in (desc.iter() if desc is not None else [])
                 if e.tag in ("p", "li")]
        releases.append({"version": release.get("version"), "date": release.get("date"), "items": items})

    for name, got in (("the Debian changelog", debs), ("the metainfo's <releases>", releases)):
        if [e["version"] for e in got] != [e["version"] for e in entries]:
            failures += fail(f"{name} has versions {[e['version'] for e in got]}, "
                             f"CHANGELOG.md {[e['version'] for e in entries]}")
            continue
        for mine, theirs in zip(got, entries):
            if mine["date"] != theirs["date"]:
                failures += fail(f"{name} dates {mine['version']} {mine['date']}, CHANGELOG.md {theirs['date']}")
            if mine["items"] != theirs["items"]:
                failures += fail(f"{name}'s notes for {mine['version']} are not CHANGELOG.md's:\n"
                                 f"  {mine['items']}\n  {theirs['items']}")

    th = re.search(r'^\.TH \S+ \S+ "([^"]*)" "kromblax ([^"]*)"', gzip.open(manpage).read().decode(), re.M)
    if not th:
        failures += fail("the manual page has no .TH line with a date and the version")
    elif (th[1], th[2]) != (entries[0]["date"], version):
        failures += fail(f"the manual page says {th[2]} of {th[1]}, "
                         f"CHANGELOG.md {entries[0]['version']} of {entries[0]['date']}")
    if not failures:
        print(f"{len(entries)} releases, the newest {version} of {entries[0]['date']}: "
              "the Debian changelog, the metainfo and the manual page agree with CHANGELOG.md")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
