#!/usr/bin/python3
"""The Windows build's packages under Wine: the zip and the installer, played as a player
gets them. The same harness and options as cases.py, with --wine-prefix, plus:

usage: windows_cases.py ... --zip ZIP --installer EXE --ico ICO CASE...

The game's own cases run on the Windows build through cases.py; these are the ones only
the packages have.
"""

import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

import pe
from cases import INIT_FAILED, SHIP_START_X, SHIP_Y, formation, FIRST_STEP_XS
from harness import CAPTION_REGEX, CELLS, FACTS, WIDTH, Failure, fixture_sheet, main, poll

# What a player finds in the zip's folder and in the installed one.
SHIPPED = {"kromblax.exe", "SDL.dll", "SDL_image.dll", "sample.png", "LICENSE.txt", "README.txt",
           "licences/SDL-COPYING.txt", "licences/SDL_image-COPYING.txt",
           "licences/zlib-LICENSE.txt", "licences/libpng-LICENSE.txt", "licences/sources.txt"}
INSTALL_DIR = r"AppData\Local\Programs\KROMBLAX"
START_MENU_DIR = r"AppData\Roaming\Microsoft\Windows\Start Menu\Programs\KROMBLAX"
SHORTCUTS = {"KROMBLAX.lnk", "Uninstall.lnk"}
UNINSTALL_ROOT = r"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
UNINSTALL_KEY = UNINSTALL_ROOT + r"\\KROMBLAX"
# Where the installer keeps its folder and Start-menu folder (the vendor's key).
VENDOR_KEY = r"Software\\Kromblax developers"


# The icon's frames: 16 for title bars and lists, 24 and 48 for larger views and
# scaled displays, 32 for Alt+Tab, 256 for tiles.
ICON_SIZES = (16, 24, 32, 48, 256)
# Vista, 7, 8, 8.1, and 10 with 11.
SUPPORTED_OS = {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}
ASM_V1, ASM_V3 = "urn:schemas-microsoft-com:asm.v1", "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
DPI_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
DPI_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
# A folder name no code page holds whole: the game must find its sheet through it too.
FAR_FOLDER = "Spiele \u2013 \u30b2\u30fc\u30e0"


def registry_keys(reg):
    """The keys a Wine registry file holds, as it writes them ("[key] time" lines)."""
    return {line[1:line.index("]")] for line in reg.splitlines()
            if line.startswith("[") and "]" in line}


def files_under(top):
    return {os.path.relpath(os.path.join(d, f), top).replace(os.sep, "/")
            for d, _, names in os.walk(top) for f in names}


def tree(top):
    """Every file and folder under top, as (kind, relative path)."""
    found = set()
    for d, dirs, names in os.walk(top):
        found |= {("dir", os.path.relpath(os.path.join(d, n), top)) for n in dirs}
        found |= {("file", os.path.relpath(os.path.join(d, n), top)) for n in names}
    return found


def unpack_zip(c, where):
    """The zip unpacked into where: the one folder it holds."""
    with zipfile.ZipFile(c.args.zip) as z:
        z.extractall(where)
    tops = os.listdir(where)
    if len(tops) != 1:
        raise Failure(f"the zip holds {tops}, wanted one folder")
    return os.path.join(where, tops[0])


def ship_rgba(c):
    """The ship's cell of the sheet the game ships: (width, height, RGBA bytes)."""
    x, y, w, h = FACTS["cells"]["ship"]
    done = subprocess.run(["/usr/bin/convert", c.args.sheet, "-crop", f"{w}x{h}+{x}+{y}",
                           "+repage", "rgba:-"], capture_output=True, check=True)
    return w, h, done.stdout


def ship_at(ship, size):
    """The ship at size x size, nearest neighbour (each pixel the ship's pixel under its
    centre), as a list of RGBA tuples."""
    w, h, rgba = ship
    out = []
    for y in range(size):
        sy = (2 * y + 1) * h // (2 * size)
        for x in range(size):
            sx = (2 * x + 1) * w // (2 * size)
            out.append(tuple(rgba[(sy * w + sx) * 4:(sy * w + sx) * 4 + 4]))
    return out


def icon_mismatch(got, wanted, size):
    """Where an icon's pixels first differ from the wanted ones, or None. A clear pixel
    matches a clear pixel whatever its colour."""
    if len(got) != len(wanted):
        return f"{len(got)} pixels, wanted {len(wanted)}"
    for n, (a, b) in enumerate(zip(got, wanted)):
        if not (a[3] == b[3] == 0 or a == b):
            return f"pixel ({n % size}, {n // size}) is {a}, the ship's is {b}"
    return None


def frame_rgba(image):
    """An icon frame's pixels as RGBA tuples, from its 32-bit bitmap or its PNG."""
    if image.startswith(b"\x89PNG"):
        done = subprocess.run(["/usr/bin/convert", "png:-", "rgba:-"], input=image,
                              capture_output=True, check=True)
        raw = done.stdout
        return [tuple(raw[n:n + 4]) for n in range(0, len(raw), 4)]
    header, w, h2, _, bits = struct.unpack_from("<IiiHH", image, 0)
    if bits != 32:
        raise Failure(f"a {w} px frame of {bits} bits per pixel, wanted 32 (alpha)")
    h = h2 // 2
    pixels = []
    for y in range(h):  # rows go bottom up
        row = image[header + (h - 1 - y) * w * 4:header + (h - y) * w * 4]
        pixels += [(row[n + 2], row[n + 1], row[n], row[n + 3]) for n in range(0, len(row), 4)]
    return pixels


def real_sheet_drawn(s):
    """The ship and every invader of the first steps drawn, not black: the game found
    sample.png in the folder it was started from."""
    def lit(x, y):
        return any(s.rgb[(row * WIDTH + x) * 3:(row * WIDTH + x + 32) * 3].strip(b"\0")
                   for row in range(y, y + 32))
    return lit(SHIP_START_X, SHIP_Y) and all(lit(x, y) for _, x, y in formation(FIRST_STEP_XS))


def player_text(folder, name, wanted):
    """A text file beside the game, in lines Notepad breaks, naming each of wanted."""
    with open(os.path.join(folder, name), "rb") as f:
        text = f.read()
    lines = text.split(b"\r\n")
    if any(b"\n" in line or b"\r" in line for line in lines):
        raise Failure(f"{name} has lines not ended by CR LF")
    missing = [w.decode() for w in wanted if w not in text]
    if missing:
        raise Failure(f"{name} names no {missing}: {lines[0]!r}")
    return text


def expect_player_licence(folder):
    """The licence beside the game speaks of what the player has (no assets/ folder is
    there)."""
    text = player_text(folder, "LICENSE.txt",
                       (b"kromblax.exe", b"sample.png", b"SDL.dll", b"licences", b"Copyright (C)"))
    if b"assets/" in text:
        raise Failure("LICENSE.txt speaks of assets/, which the player has not")


def expect_player_readme(c, folder):
    """The README beside the game names its version and says how to update the folder
    from a newer zip and an install from a newer installer."""
    player_text(folder, "README.txt", (c.args.version.encode(), b"kromblax.exe",
                                       b"Updating from a zip", b"Updating an installed copy"))


def play_and_fail(c, exe):
    """The game from its folder: it draws the real sheet and Escape ends it with 0; a
    failed start ends with 1 and its message in stdout.txt beside the exe."""
    with c.part("playing"):
        c.start_windows_exe(exe)
        window = c.find_window()
        c.poll_screens(window, "the real sheet drawn", real_sheet_drawn)
        c.quit_by_escape()
    with c.part("a failed start"):
        c.start_windows_exe(exe, env={"SDL_VIDEODRIVER": "kromblax-no-such-driver"})
        status = c.wait_exit()
        out = c.windows_stdout(os.path.dirname(exe))
        if out != INIT_FAILED or status != 1:
            raise Failure(f"status {status}, stdout.txt {out!r}; wanted 1 and {INIT_FAILED!r}")


def case_zip_runs(c):
    """The zip unpacked into a fresh folder holds the game and its licences, and runs."""
    c.start_xvfb()
    folder = unpack_zip(c, os.path.join(c.scratch, "unpacked"))
    if files_under(folder) != SHIPPED:
        raise Failure(f"the zip's folder holds {sorted(files_under(folder))},"
                      f" wanted {sorted(SHIPPED)}")
    expect_player_licence(folder)
    expect_player_readme(c, folder)
    play_and_fail(c, os.path.join(folder, "kromblax.exe"))


def case_any_folder(c):
    """Started from a folder without sample.png (a prompt elsewhere, the Run box, a
    shortcut without "Start in"), the game draws its own sheet from beside the exe, in a
    folder named outside any code page; a sheet in the working folder still comes first."""
    c.start_xvfb()
    exe = os.path.join(unpack_zip(c, os.path.join(c.scratch, FAR_FOLDER)), "kromblax.exe")
    elsewhere = os.path.join(c.scratch, "elsewhere")
    os.mkdir(elsewhere)
    with c.part("from a folder without the sheet"):
        c.start_windows_exe(exe, cwd=elsewhere)
        window = c.find_window()
        c.poll_screens(window, "the real sheet drawn", real_sheet_drawn)
        c.quit_by_escape()
    with c.part("from a folder with a sheet of its own"):
        with open(os.path.join(elsewhere, "sample.png"), "wb") as f:
            f.write(fixture_sheet())
        c.start_windows_exe(exe, cwd=elsewhere)
        window = c.find_window()
        mark = CELLS["ship"][5]
        c.poll_screens(window, "the working folder's sheet drawn",
                       lambda s: s.px(SHIP_START_X, SHIP_Y) == mark)
        c.quit_by_escape()


def case_window_icon(c):
    """The game's window shows the ship as its icon, not Wine's default: Wine hands X the
    window's icons as _NET_WM_ICON (width, height, then ARGB pixels, per frame)."""
    window = c.start()
    ship = ship_rgba(c)

    def icons():
        out = c.x("xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c",
                  "_NET_WM_ICON", check=False) or ""
        if "=" not in out:
            return None
        values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
        frames = {}
        while len(values) >= 2:
            w, h = values[:2]
            argb, values = values[2:2 + w * h], values[2 + w * h:]
            frames[(w, h)] = [((p >> 16) & 255, (p >> 8) & 255, p & 255, p >> 24) for p in argb]
        return frames
    frames = poll("the window's icon", icons, 10)
    c.note(f"window icon frames: {sorted(frames)}")
    if (32, 32) not in frames:
        raise Failure(f"the window's icon has frames {sorted(frames)}, none of 32 px")
    for (w, h), pixels in sorted(frames.items()):
        wrong = (f"a {w}x{h} frame, of no size the icon has" if w != h or w not in ICON_SIZES
                 else icon_mismatch(pixels, ship_at(ship, w), w))
        if wrong:
            raise Failure(f"the window's {w}x{h} icon is not the ship: {wrong}")
    c.quit_by_escape()


def shortcut(path):
    """A shell link's target and working folder (MS-SHLLINK: header, ID list, link info,
    then the counted UTF-16 strings)."""
    with open(path, "rb") as f:
        data = f.read()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4c
    if flags & 0x1:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x2:  # HasLinkInfo
        size, _, info_flags, _, base_offset = struct.unpack_from("<5I", data, at)
        if info_flags & 0x1:
            end = data.index(b"\0", at + base_offset)
            target = data[at + base_offset:end].decode("mbcs" if os.name == "nt" else "latin-1")
        at += size
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "args"),
                      (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            strings[name] = data[at + 2:at + 2 + 2 * count].decode("utf-16-le").rstrip("\0")
            at += 2 + 2 * count
    return target, strings.get("workdir")


class Installed:
    """Where the installer puts things in this case's prefix, for this user."""

    def __init__(self, c, folder=None):
        """folder: where it was told to install (/D=), a Windows path; else the default."""
        self.prefix = c.wine_env()["WINEPREFIX"]
        users = os.path.join(self.prefix, "drive_c", "users")
        user = os.path.join(users, os.environ.get("USER") or "root")
        if not os.path.isdir(user):
            user = os.path.join(users, next(u for u in os.listdir(users) if u != "Public"))
        self.default_dir = os.path.join(user, *INSTALL_DIR.split("\\"))
        self.dir = self.unix(folder) if folder else self.default_dir
        self.exe = os.path.join(self.dir, "kromblax.exe")
        self.menu = os.path.join(user, *START_MENU_DIR.split("\\"))

    def unix(self, windows_path):
        drive, rest = windows_path.split(":\\", 1)
        if drive.lower() != "c":
            raise Failure(f"{windows_path} is not on drive C:")
        return os.path.join(self.prefix, "drive_c", *rest.split("\\"))

    def windows(self, unix_path):
        """A path under the prefix's drive C: as Windows names it."""
        rest = os.path.relpath(unix_path, os.path.join(self.prefix, "drive_c"))
        return "C:\\" + rest.replace("/", "\\")

    def registry(self):
        with open(os.path.join(self.prefix, "user.reg"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def contents(self):
        """Every installed file's bytes, by its path in the folder; not what SDL writes
        there while the game runs."""
        found = {}
        for name in files_under(self.dir) - {"stdout.txt", "stderr.txt"}:
            with open(os.path.join(self.dir, name), "rb") as f:
                found[name] = f.read()
        return found


def registry_values(reg, key):
    """A key's values in a Wine registry file, {name: str or int}, or None without it."""
    values = None
    inside = False
    for line in reg.splitlines():
        if line.startswith("["):
            inside = "]" in line and line[1:line.index("]")] == key
            if inside:
                values = {}
        elif inside and line.startswith('"'):
            match = re.match(r'"((?:[^"\\]|\\.)*)"=(.*)$', line)
            if not match:
                continue
            name, value = match.groups()
            if value.startswith('"'):
                value = re.sub(r"\\(.)", r"\1", value[1:-1])
            elif value.startswith("dword:"):
                value = int(value[6:], 16)
            values[name] = value
    return values


def differing(files, others):
    """The paths whose bytes differ between two Installed.contents(), or that only one
    has."""
    return sorted(n for n in set(files) | set(others) if files.get(n) != others.get(n))


def install(c, installed, expect=0):
    """The installer, silent; every file it installed, for the case to compare."""
    done = c.wine("wine", c.args.installer, "/S", settle=expect == 0)
    if done.returncode != expect:
        raise Failure(f"the installer exited {done.returncode}, wanted {expect}")
    return installed.contents() if os.path.isdir(installed.dir) else {}


def expect_apps_entry(c, installed, version=None):
    """Settings' Apps lists the game once, with its icon, version, publisher, size and
    folder."""
    reg = installed.registry()
    entries = [key for key in registry_keys(reg) if key.startswith(UNINSTALL_ROOT + "\\\\")
               and "KROMBLAX" in str((registry_values(reg, key) or {}).get("DisplayName"))]
    if entries != [UNINSTALL_KEY]:
        raise Failure(f"the Apps entries naming KROMBLAX are {entries}, wanted {UNINSTALL_KEY}")
    values = registry_values(reg, UNINSTALL_KEY)
    version = version or c.args.version
    c.note(f"Apps entry: {values}")
    kb = sum(os.path.getsize(os.path.join(installed.dir, f))
             for f in files_under(installed.dir)) / 1024
    for name, ok, wanted in (
            ("DisplayName", lambda v: v == "KROMBLAX(?)", "KROMBLAX(?)"),
            ("DisplayVersion", lambda v: v == version, version),
            ("Publisher", lambda v: v == "Kromblax developers", "Kromblax developers"),
            ("DisplayIcon", lambda v: isinstance(v, str) and installed.unix(v) == installed.exe,
             "the installed kromblax.exe"),
            ("InstallLocation", lambda v: isinstance(v, str)
             and installed.unix(v).rstrip("/") == installed.dir, "the install folder"),
            ("EstimatedSize", lambda v: isinstance(v, int) and abs(v - kb) <= 4,
             f"about {kb:.0f} (KB, the installed files)"),
            ("UninstallString", lambda v: isinstance(v, str) and installed.unix(v.strip('"'))
             == os.path.join(installed.dir, "Uninstall.exe"), "the installed Uninstall.exe")):
        if not ok(values.get(name)):
            raise Failure(f"the Apps entry's {name} is {values.get(name)!r}, wanted {wanted}")


def case_installer(c):
    """The installer, silent in a fresh prefix, installs for this user alone and lists the
    game in Apps; the game starts from the Start-menu entry's folder; the silent
    uninstaller leaves nothing."""
    c.start_xvfb()
    installed = Installed(c)
    prefix = installed.prefix
    before = tree(os.path.join(prefix, "drive_c"))
    unix = installed.unix
    install_dir, menu_dir = installed.dir, installed.menu
    with c.part("installing"):
        done = c.wine("wine", c.args.installer, "/S")
        if done.returncode != 0:
            raise Failure(f"the installer exited {done.returncode}")
        if not os.path.isdir(install_dir):
            raise Failure(f"nothing installed in {INSTALL_DIR} of the user's folder")
        installed_files = files_under(install_dir)
        if installed_files != SHIPPED | {"Uninstall.exe"}:
            raise Failure(f"installed {sorted(installed_files)}")
        links = set(os.listdir(menu_dir)) if os.path.isdir(menu_dir) else set()
        if links != SHORTCUTS:
            raise Failure(f"the Start menu's KROMBLAX folder holds {sorted(links)},"
                          f" wanted {sorted(SHORTCUTS)}")
        keys = registry_keys(installed.registry())
        if VENDOR_KEY + "\\\\KROMBLAX" not in keys:
            raise Failure(f"no {VENDOR_KEY}\\\\KROMBLAX key for this user (HKCU)")
        expect_apps_entry(c, installed)
        expect_player_licence(install_dir)

    with c.part("the Start-menu entry"):
        target, workdir = shortcut(os.path.join(menu_dir, "KROMBLAX.lnk"))
        c.note(f"shortcut: {target} in {workdir}")
        if (target is None or workdir is None
                or unix(target) != os.path.join(install_dir, "kromblax.exe")
                or unix(workdir).rstrip("/") != install_dir):
            raise Failure(f"the shortcut starts {target} in {workdir}, wanted kromblax.exe"
                          f" in the install folder")
        play_and_fail(c, unix(target))

    with c.part("uninstalling"):
        uninstall_leaves_nothing(c, installed, before)


def uninstall_leaves_nothing(c, installed, before):
    """The silent uninstaller takes away every file, folder and key the installer made:
    before is the prefix's tree (tree()) before the install."""
    prefix = installed.prefix
    done = c.wine("wine", os.path.join(installed.dir, "Uninstall.exe"), "/S")
    if done.returncode != 0:
        raise Failure(f"the uninstaller exited {done.returncode}")
    # NSIS's uninstaller runs from a copy in Temp, which Windows deletes when it next
    # starts: so does Wine's boot. It leaves the copy's folder empty, and the user's
    # Programs folder is Windows' own, there for every per-user program.
    c.wine("wineboot", "-r")
    after = tree(os.path.join(prefix, "drive_c"))

    def may_stay(kind, path):
        full = os.path.join(prefix, "drive_c", path)
        return (kind == "dir" and not os.listdir(full)
                and (os.path.basename(path).startswith("~nsu")
                     or full == os.path.dirname(installed.dir)))
    left = sorted(p for kind, p in after - before if not may_stay(kind, p))
    if left:
        raise Failure(f"left behind: {left}")
    registry = installed.registry()
    if UNINSTALL_KEY in registry_keys(registry):
        raise Failure("the uninstall entry is still there")
    kept = [key for key in registry_keys(registry)
            if key == VENDOR_KEY or key.startswith(VENDOR_KEY + "\\\\")]
    if kept:
        raise Failure(f"the installer's own keys are still there: {kept}")


def case_install_over_running(c):
    """While the game runs, the silent installer and uninstaller end with status 2 and
    every installed file as it was, never a half-updated folder; once the game is closed,
    installing over the earlier install goes on and puts back what it ships, and
    uninstalling still leaves nothing."""
    c.start_xvfb()
    installed = Installed(c)
    before = tree(os.path.join(installed.prefix, "drive_c"))
    licence = os.path.join(installed.dir, "LICENSE.txt")
    with c.part("a first install"):
        shipped = install(c, installed)
        # A file of an earlier install, to tell whether the next one writes over it.
        with open(licence, "ab") as f:
            f.write(b"an earlier version\r\n")
        first = installed.contents()

    def expect_untouched(what):
        changed = differing(installed.contents(), first)
        if changed:
            raise Failure(f"{what} changed {changed}")
    with c.part("installing while the game runs"):
        c.start_windows_exe(installed.exe)
        c.find_window()
        install(c, installed, expect=2)
        expect_untouched("the failed install")
        c.expect_running()
    with c.part("uninstalling while the game runs"):
        # Run in place (_?=), so that its own status comes back, not that of the copy
        # NSIS starts from Temp.
        done = c.wine("wine", os.path.join(installed.dir, "Uninstall.exe"), "/S",
                      "_?=" + installed.windows(installed.dir), settle=False)
        if done.returncode != 2:
            raise Failure(f"the uninstaller exited {done.returncode}, wanted 2")
        expect_untouched("the failed uninstall")
        c.expect_running()
    with c.part("installing once the game is closed"):
        c.quit_by_escape()
        again = install(c, installed)
        changed = differing(again, shipped)
        if changed:
            raise Failure(f"installing over the earlier install left {changed} unlike a fresh one")
        expect_apps_entry(c, installed)
    with c.part("uninstalling"):
        uninstall_leaves_nothing(c, installed, before)


# Where a player put the game, in a folder of their own for games. No spaces: Wine
# quotes an argument that has one, and NSIS then takes no "/D=" from it.
CHOSEN_DIR = r"C:\Games\KROMBLAX"
MOVED_DIR = r"C:\Games\KROMBLAX-next"


def installed_version(installed):
    with open(installed.exe, "rb") as f:
        version = pe.version_info(pe.resources(f.read()))
    return version and version[0]


def run_installer(c, installer, folder=None, expect=0):
    """An installer, silent, into folder (/D=, a Windows path) or where it chooses."""
    done = c.wine("wine", installer, "/S", *([f"/D={folder}"] if folder else []),
                  settle=expect == 0)
    if done.returncode != expect:
        raise Failure(f"{os.path.basename(installer)} exited {done.returncode}, wanted {expect}")


def expect_installed(c, installed, version):
    """This version's files in the folder, and nowhere else: one Apps entry and one
    Start-menu folder, pointing at it."""
    files = set(installed.contents()) if os.path.isdir(installed.dir) else set()
    if files != SHIPPED | {"Uninstall.exe"}:
        raise Failure(f"{installed.windows(installed.dir)} holds {sorted(files)}")
    got = installed_version(installed)
    if got != version + ".0":
        raise Failure(f"the installed kromblax.exe is version {got}, wanted {version}.0")
    if installed.dir != installed.default_dir and os.path.exists(installed.default_dir):
        raise Failure(f"a copy in the default folder too: {sorted(files_under(installed.default_dir))}")
    expect_apps_entry(c, installed, version)
    links = set(os.listdir(installed.menu)) if os.path.isdir(installed.menu) else set()
    if links != SHORTCUTS:
        raise Failure(f"the Start menu's KROMBLAX folder holds {sorted(links)}")
    for link, exe in (("KROMBLAX.lnk", "kromblax.exe"), ("Uninstall.lnk", "Uninstall.exe")):
        target, _ = shortcut(os.path.join(installed.menu, link))
        if target is None or installed.unix(target) != os.path.join(installed.dir, exe):
            raise Failure(f"{link} starts {target}, wanted {exe} in {installed.windows(installed.dir)}")


def upgrade_start(c):
    """This version installed into a folder of the player's choosing; the prefix's tree
    before it, the player's games folder in it."""
    if not c.args.next_installer:
        raise Failure("no --next-installer, the next version's, to upgrade to")
    c.start_xvfb()
    installed = Installed(c, CHOSEN_DIR)
    os.makedirs(os.path.dirname(installed.dir))
    before = tree(os.path.join(installed.prefix, "drive_c"))
    with c.part("installing into a chosen folder"):
        run_installer(c, c.args.installer, CHOSEN_DIR)
        expect_installed(c, installed, c.args.version)
    return installed, before


def case_upgrade(c):
    """The next version's installer, silent and told no folder, upgrades the install in
    the folder the player chose: its files replaced, one Apps entry and the shortcuts
    pointing there; its uninstaller then leaves nothing."""
    installed, before = upgrade_start(c)
    with c.part("upgrading"):
        run_installer(c, c.args.next_installer)
        expect_installed(c, installed, c.args.next_version)
    with c.part("uninstalling the upgrade"):
        uninstall_leaves_nothing(c, installed, before)


def case_upgrade_elsewhere(c):
    """The next version told another folder moves the game there: while a game of the
    earlier install runs, it ends with status 2 and installs nothing; once that game is
    closed, the earlier copy is gone, its uninstaller with it (which would take the new
    install's entry and shortcuts), and the new one's uninstaller leaves nothing."""
    earlier, before = upgrade_start(c)
    moved = Installed(c, MOVED_DIR)
    with c.part("moving while the earlier game runs"):
        c.start_windows_exe(earlier.exe)
        c.find_window()
        run_installer(c, c.args.next_installer, MOVED_DIR, expect=2)
        if os.path.exists(moved.dir):
            raise Failure(f"made {MOVED_DIR}: {sorted(files_under(moved.dir))}")
        expect_installed(c, earlier, c.args.version)
        c.expect_running()
        c.quit_by_escape()
    with c.part("moving"):
        run_installer(c, c.args.next_installer, MOVED_DIR)
        if os.path.exists(earlier.dir):
            raise Failure(f"the earlier copy stays: {sorted(files_under(earlier.dir))}")
        expect_installed(c, moved, c.args.next_version)
    with c.part("uninstalling the moved game"):
        uninstall_leaves_nothing(c, moved, before)


class Grab:
    """A screenshot of any window, whatever its size: RGB rows and the PNG."""

    def __init__(self, c, window):
        xwd = subprocess.run(["xwd", "-silent", "-id", window], env=c.x_env(),
                             capture_output=True, timeout=10, check=True).stdout
        self.width, self.height = struct.unpack_from(">2I", xwd, 16)
        convert = ["/usr/bin/convert", "xwd:-", "-alpha", "off"]
        self.rgb = subprocess.run(convert + ["rgb:-"], input=xwd, capture_output=True,
                                  timeout=10, check=True).stdout
        self.png = subprocess.run(convert + ["png:-"], input=xwd, capture_output=True,
                                  timeout=10, check=True).stdout

    def colours(self, x0, y0, x1, y1):
        """Every colour inside the box."""
        return {self.rgb[(y * self.width + x) * 3:(y * self.width + x) * 3 + 3]
                for y in range(y0, min(y1, self.height)) for x in range(x0, min(x1, self.width))}

    def shows(self, art, where):
        """Whether the picture's own colours are all inside the box (x0, y0, x1, y1).
        Wine's dialogs are a little smaller than Windows', so it shows the pictures a
        little shrunk: pixel by pixel they match nowhere, but nearest neighbour keeps
        their colours."""
        return art <= self.colours(*where)


def art_colours(path):
    """The colours a BMP draws with, black aside, each where it covers enough pixels to
    show at a smaller size too."""
    rgb = subprocess.run(["/usr/bin/convert", path, "rgb:-"], capture_output=True, timeout=10,
                         check=True).stdout
    counts = {}
    for n in range(0, len(rgb), 3):
        counts[rgb[n:n + 3]] = counts.get(rgb[n:n + 3], 0) + 1
    return {colour for colour, count in counts.items() if count >= 24 and colour != b"\0\0\0"}


def case_installer_pages(c):
    """The installer as a player clicks through it, Enter on each page: the welcome and
    finish pages show the game's picture, the others its header; "Run KROMBLAX" on the
    last page starts the game. Run again while that game plays, it stops on a prompt to
    close the game, and once the game is closed, Retry goes on to the end. Each page is
    kept as a picture."""
    c.start_xvfb()
    installed = Installed(c)
    header, welcome = art_colours(c.args.header_bmp), art_colours(c.args.welcome_bmp)
    # MUI puts the welcome picture down the left edge, the header picture in the top band
    # (the welcome picture is told by its lower part, where pages with a header have none).
    welcome_box, header_box = (0, 70, 170, 320), (0, 0, 1000, 62)

    def welcome_page(p):
        return p.shows(welcome, welcome_box)

    def inner_page(p):
        return p.shows(header, header_box) and not welcome_page(p)
    pages = os.path.join(c.out_dir, "pages")
    os.makedirs(pages, exist_ok=True)
    kept = []

    def setup_windows():
        # MUI adds a space to the caption past the first page.
        found = c.x("xdotool", "search", "--onlyvisible", "--name", "^KROMBLAX Setup ?$",
                    check=False) or ""
        return found.split()

    def page(label, accept, previous=None):
        """The installer's main window once it shows what accept wants (and something
        else than previous), kept as a picture under label."""
        last = []

        def attempt():
            for window in setup_windows():
                try:
                    pic = Grab(c, window)
                except subprocess.CalledProcessError:
                    continue
                last[:] = [pic]
                if accept(pic) and (previous is None or pic.rgb != previous.rgb):
                    return window, pic
            return None
        try:
            window, pic = poll(f"the installer's {label} page", attempt, 30)
        except Failure:
            c.note(f"X windows when it gave up: {c.x('xwininfo', '-root', '-tree', check=False)}")
            if last:
                with open(os.path.join(pages, f"{len(kept):02d}-{label}-not-seen.png"), "wb") as f:
                    f.write(last[0].png)
            raise
        kept.append(f"{len(kept):02d}-{label}.png")
        with open(os.path.join(pages, kept[-1]), "wb") as f:
            f.write(pic.png)
        return window, pic

    def enter(window):
        c.x("xdotool", "windowfocus", "--sync", window)
        c.x("xdotool", "key", "Return")

    def click_through(run):
        """Welcome, licence, folder and Start-menu pages, Enter on each."""
        window, pic = page(f"{run}-welcome", welcome_page)
        for label in ("licence", "folder", "start-menu"):
            enter(window)
            window, pic = page(f"{run}-{label}", inner_page, pic)
        enter(window)
        return window, pic

    def game_window():
        found = c.x("xdotool", "search", "--onlyvisible", "--name", CAPTION_REGEX,
                    check=False) or ""
        return found.split()

    def close_game():
        # By its close button: the installer's prompt may keep the keyboard's focus.
        window = poll("the game's window", lambda: (game_window() or [None])[0], 15)
        c.x(*c.args.close_command, window)
        poll("the game to end", lambda: not game_window(), 15)

    def start_installer():
        return subprocess.Popen(["wine", c.args.installer], env=c.wine_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    # Drawn straight to X, as the prefix has it, the installer's dialogs show nothing in
    # a screenshot; through Wine's own buffer they do, and pages hold still, so the
    # frames it copies out of step do not matter here.
    c.wine("wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v",
           "ClientSideGraphics", "/t", "REG_SZ", "/d", "Y", "/f")
    installer = None
    try:
        with c.part("a first install"):
            installer = start_installer()
            window, pic = click_through("install")
            window, pic = page("install-finish", welcome_page, pic)
            enter(window)  # "Run KROMBLAX" is ticked
            installer.wait(30)
            if installer.returncode != 0:
                raise Failure(f"the installer exited {installer.returncode}")
        with c.part("Run KROMBLAX"):
            window = poll("the game started by the last page",
                          lambda: (game_window() or [None])[0], 20)
            # The installer started it: no process of ours to watch, only its window.
            poll("the real sheet drawn", lambda: real_sheet_drawn(c.screenshot(window)), 20)
            first = installed.contents()
            if set(first) != SHIPPED | {"Uninstall.exe"}:
                raise Failure(f"installed {sorted(first)}")
        with c.part("installing while the game runs"):
            installer = start_installer()
            window, pic = click_through("again")
            prompt = poll("the prompt to close the game",
                          lambda: [w for w in setup_windows() if w != window], 30)[0]
            shot = Grab(c, prompt)
            kept.append(f"{len(kept):02d}-again-game-running.png")
            with open(os.path.join(pages, kept[-1]), "wb") as f:
                f.write(shot.png)
            close_game()
            enter(prompt)  # Retry
            window, pic = page("again-finish", welcome_page, pic)
            enter(window)
            installer.wait(30)
            if installer.returncode != 0:
                raise Failure(f"the installer exited {installer.returncode} after Retry")
            if installed.contents() != first:
                raise Failure("installing again after Retry left files unlike the first install")
            close_game()
        c.note(f"installer pages kept in {pages}: {', '.join(kept)}")
    finally:
        if installer is not None and installer.poll() is None:
            installer.kill()
            installer.wait(5)


def case_exe_resources(c):
    """kromblax.exe carries the ship's icon, under the name SDL gives its window, at each
    size, each frame the ship's own pixels; and a version resource."""
    with open(c.args.game, "rb") as f:
        exe = f.read()
    found = pe.resources(exe)
    group = pe.icon_group(found, "SDL_app")
    if group is None:
        raise Failure("no icon named SDL_app: SDL gives the window Windows' default")
    sizes = sorted(w for w, _, _, _ in group)
    if sizes != sorted(ICON_SIZES) or any(w != h for w, h, _, _ in group):
        raise Failure(f"the icon's frames are {[(w, h) for w, h, _, _ in group]},"
                      f" wanted {ICON_SIZES} square")
    groups = [n for k, n, _ in found if k == pe.RT_GROUP_ICON]
    if len(groups) != 1:
        raise Failure(f"icon groups {groups}: Explorer shows the first, the window SDL_app,"
                      f" and they should be the same ship")
    ship = ship_rgba(c)
    for w, _, _, image in group:
        wrong = icon_mismatch(frame_rgba(image), ship_at(ship, w), w)
        if wrong:
            raise Failure(f"the {w} px frame is not the ship drawn nearest-neighbour: {wrong}")
    version = pe.version_info(found)
    if version is None or version[0] != c.args.version + ".0":
        raise Failure(f"the exe's version resource is {version}, wanted {c.args.version}.0")
    with open(c.args.ico, "rb") as f:
        ico = f.read()
    _, _, count = struct.unpack_from("<3H", ico, 0)
    for n in range(count):
        w, h, _, _, _, _, size, offset = struct.unpack_from("<4B2H2I", ico, 6 + 16 * n)
        if ico[offset:offset + size] not in exe:
            raise Failure(f"the icon's {w or 256}x{h or 256} image is not in the exe")
    for key, value in (("ProductName", "KROMBLAX(?)"), ("OriginalFilename", "kromblax.exe"),
                       ("ProductVersion", c.args.version)):
        pattern = (key + "\0").encode("utf-16-le")
        at = exe.find(pattern)
        if at < 0 or value.encode("utf-16-le") not in exe[at:at + 200]:
            raise Failure(f"no version resource naming {key} {value}")


def case_installer_resources(c):
    """The installer carries a version resource naming the game, its version and the
    installer's own file name, as the game's exe does."""
    with open(c.args.installer, "rb") as f:
        version = pe.version_info(pe.resources(f.read()))
    if version is None:
        raise Failure("the installer has no version resource")
    fixed, _, strings = version
    wanted = {"ProductName": "KROMBLAX(?)", "ProductVersion": c.args.version,
              "FileVersion": c.args.version, "CompanyName": "Kromblax developers",
              "OriginalFilename": os.path.basename(c.args.installer)}
    wrong = {k: strings.get(k) for k, v in wanted.items() if strings.get(k) != v}
    if fixed != c.args.version + ".0" or wrong:
        raise Failure(f"the installer's version is {fixed}, its strings wrong: {wrong};"
                      f" wanted {c.args.version}.0 and {wanted}")
    if not strings.get("FileDescription", "").startswith("KROMBLAX(?)"):
        raise Failure(f"the installer's description is {strings.get('FileDescription')!r}")


def case_manifest(c):
    """kromblax.exe carries one well-formed application manifest: it runs as the user who
    starts it, names Windows Vista to 11 (10 and 11 share an ID) and is DPI-aware per
    monitor, so its pixels stay sharp."""
    with open(c.args.game, "rb") as f:
        found = pe.resources(f.read())
    manifests = [n for k, n, _ in found if k == pe.RT_MANIFEST]
    if manifests != [1]:
        raise Failure(f"manifest resources {manifests}, wanted the one of ID 1")
    try:
        root = ElementTree.fromstring(pe.first(found, pe.RT_MANIFEST, 1))
    except ElementTree.ParseError as e:
        raise Failure(f"the manifest is not well-formed XML: {e}") from None
    if root.tag != f"{{{ASM_V1}}}assembly" or root.get("manifestVersion") != "1.0":
        raise Failure(f"the manifest's root is {root.tag} {root.attrib}")
    identity = root.find(f"{{{ASM_V1}}}assemblyIdentity")
    if identity is None or identity.get("version") != c.args.version + ".0":
        raise Failure(f"the manifest's identity is {identity and identity.attrib},"
                      f" wanted version {c.args.version}.0")
    levels = [e.attrib for e in root.iter(f"{{{ASM_V3}}}requestedExecutionLevel")]
    if levels != [{"level": "asInvoker", "uiAccess": "false"}]:
        raise Failure(f"execution levels {levels}, wanted asInvoker alone")
    systems = {e.get("Id").lower() for e in root.iter(f"{{{COMPATIBILITY}}}supportedOS")}
    if systems != SUPPORTED_OS:
        raise Failure(f"supportedOS {sorted(systems)}, wanted {sorted(SUPPORTED_OS)}")
    dpi = {tag: [e.text for e in root.iter(f"{{{ns}}}{tag}")]
           for ns, tag in ((DPI_2005, "dpiAware"), (DPI_2016, "dpiAwareness"))}
    if dpi != {"dpiAware": ["true/pm"], "dpiAwareness": ["PerMonitorV2, PerMonitor"]}:
        raise Failure(f"DPI settings {dpi}")


CASES = {
    "zip_runs": case_zip_runs,
    "any_folder": case_any_folder,
    "window_icon": case_window_icon,
    "installer_resources": case_installer_resources,
    "manifest": case_manifest,
    "installer": case_installer,
    "installer_pages": case_installer_pages,
    "install_over_running": case_install_over_running,
    "exe_resources": case_exe_resources,
    "upgrade": case_upgrade,
    "upgrade_elsewhere": case_upgrade_elsewhere,
}


def package_options(parser):
    parser.add_argument("--zip", required=True, help="the Windows zip")
    parser.add_argument("--installer", required=True, help="the Windows installer")
    parser.add_argument("--ico", required=True, help="the icon the exe was built with")
    parser.add_argument("--version", required=True, help="the game's version")
    parser.add_argument("--header-bmp", required=True, help="the installer's header picture")
    parser.add_argument("--welcome-bmp", required=True,
                        help="the installer's welcome and finish picture")
    parser.add_argument("--next-installer", help="the next version's installer, to upgrade to")
    parser.add_argument("--next-version", help="the next version")


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__.splitlines()[0], extra_options=package_options))
