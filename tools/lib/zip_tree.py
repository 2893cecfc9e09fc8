#!/usr/bin/python3
"""zip_tree.py DIR ZIP FOLDER: DIR's files as ZIP, under FOLDER/, the same bytes for the
same files however and whenever they were made: in name order, each with the time
SOURCE_DATE_EPOCH names (1980 at the earliest, as zip has no earlier) and mode 0644."""
import os
import sys
import time
import zipfile

ZIP_EPOCH = 315532800  # 1980-01-01, zip's first time


def main():
    usage = "usage: tools/lib/zip_tree.py DIR ZIP FOLDER"
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print(usage)
        return
    if len(sys.argv) != 4:
        sys.exit(usage)
    tree, zip_path, folder = sys.argv[1:]
    stamp = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), ZIP_EPOCH))[:6]
    files = sorted(os.path.relpath(os.path.join(d, f), tree)
                   for d, _, names in os.walk(tree) for f in names)
    with zipfile.ZipFile(zip_path, "w") as z:
        for f in files:
            info = zipfile.ZipInfo(f"{folder}/{f}", stamp)
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(tree, f), "rb") as data:
                z.writestr(info, data.read(), compresslevel=9)


main()
