#!/usr/bin/env python3
"""Wraps a PNG in an ICO file of one image, as browsers ask for /favicon.ico by
themselves: the same ship as the other icons, not a drawing of its own.

  python3 web/ico.py icon.png favicon.ico
"""
import struct
import sys

PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
ICO_HEADER = 6
ICO_ENTRY = 16


def main(source, target):
    with open(source, "rb") as f:
        png = f.read()
    if png[:8] != PNG_MAGIC or png[12:16] != b"IHDR":
        sys.exit(f"{source}: not a PNG")
    width, height = struct.unpack(">II", png[16:24])
    if not (0 < width <= 256 and 0 < height <= 256):
        sys.exit(f"{source}: {width}x{height}, an icon is at most 256x256")
    # 0 stands for 256; one plane, 32 bits a pixel; the PNG as it is, after the one entry.
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png),
                        ICO_HEADER + ICO_ENTRY)
    with open(target, "wb") as f:
        f.write(header + entry + png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: ico.py icon.png favicon.ico")
    main(sys.argv[1], sys.argv[2])
