"""What a Windows program carries in its resources, read straight from the PE file: no
Windows tool needed, and the same reader for the game and its installer."""

import struct

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class NotPE(Exception):
    pass


def resources(data):
    """{(type, name, language): bytes}; a name or type is an int, or a str when named."""
    if data[:2] != b"MZ":
        raise NotPE("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3c)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise NotPE("no PE header")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + {0x10b: 96, 0x20b: 112}[magic]
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if not rsrc_size:
        return {}
    table = optional + optional_size

    def offset(rva):
        for n in range(sections):
            vsize, vaddr, raw_size, raw_at = struct.unpack_from("<4I", data, table + 40 * n + 8)
            if vaddr <= rva < vaddr + max(vsize, raw_size):
                return raw_at + rva - vaddr
        raise NotPE(f"RVA {rva:#x} is in no section")
    top = offset(rsrc_rva)

    def entries(at):
        named, numbered = struct.unpack_from("<HH", data, top + at + 12)
        for n in range(named + numbered):
            name, target = struct.unpack_from("<II", data, top + at + 16 + 8 * n)
            if name & 0x80000000:
                length = struct.unpack_from("<H", data, top + (name & 0x7fffffff))[0]
                start = top + (name & 0x7fffffff) + 2
                name = data[start:start + 2 * length].decode("utf-16-le")
            yield name, target

    found = {}
    for kind, names in entries(0):
        for name, languages in entries(names & 0x7fffffff):
            for language, leaf in entries(languages & 0x7fffffff):
                rva, size = struct.unpack_from("<II", data, top + leaf)
                start = offset(rva)
                found[(kind, name, language)] = data[start:start + size]
    return found


def first(found, kind, name=None):
    """The first resource of a type (and name), whatever its language, or None. Names
    match as Windows matches them, in any case (windres stores them upper-case)."""
    def same(n):
        return n == name or (isinstance(n, str) and isinstance(name, str)
                             and n.upper() == name.upper())
    for (k, n, _), body in found.items():
        if k == kind and (name is None or same(n)):
            return body
    return None


def icon_group(found, name):
    """An icon group's frames: [(width, height, bits per pixel, image bytes)]."""
    group = first(found, RT_GROUP_ICON, name)
    if group is None:
        return None
    _, _, count = struct.unpack_from("<3H", group, 0)
    frames = []
    for n in range(count):
        w, h, _, _, _, bits, _, icon_id = struct.unpack_from("<4B2HIH", group, 6 + 14 * n)
        frames.append((w or 256, h or 256, bits, first(found, RT_ICON, icon_id)))
    return frames


def version_info(found):
    """The version resource: (file version, product version, {string: value})."""
    body = first(found, RT_VERSION)
    if body is None:
        return None
    strings = {}
    fixed = [None]

    def align(at):
        return (at + 3) & ~3

    def block(at):
        length, value_length, text = struct.unpack_from("<3H", body, at)
        end = at + length
        key_end = body.index(b"\0\0", at + 6)
        while (key_end - at) % 2:
            key_end = body.index(b"\0\0", key_end + 1)
        key = body[at + 6:key_end].decode("utf-16-le")
        value_at = align(key_end + 2)
        if key == "VS_VERSION_INFO" and value_length >= 52:
            ms, ls, pms, pls = struct.unpack_from("<4I", body, value_at + 8)
            fixed[0] = (f"{ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}",
                        f"{pms >> 16}.{pms & 0xffff}.{pls >> 16}.{pls & 0xffff}")
        value_bytes = value_length * 2 if text else value_length
        if text and value_length:
            value = body[value_at:value_at + value_bytes].decode("utf-16-le").rstrip("\0")
            strings[key] = value
        child = align(value_at + value_bytes)
        while child < end:
            child = align(block(child))
        return end
    block(0)
    if fixed[0] is None:
        return None
    return fixed[0][0], fixed[0][1], strings
