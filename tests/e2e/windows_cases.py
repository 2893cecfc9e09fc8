#!/usr/bin/python3
"""The Windows build's packages under Wine: the zip and the installer, played as a player
gets them. The same harness and options as cases.py, with --wine-prefix, plus:

usage: windows_cases.py ... --zip ZIP --installer EXE --ico ICO CASE...

The game's own cases run on the Windows build through cases.py; these are the ones only
the packages have.
"""

import os
import struct
import sys
import zipfile

from cases import INIT_FAILED, SHIP_START_X, SHIP_Y, formation, FIRST_STEP_XS
from harness import WIDTH, Failure, main

# What a player finds in the zip's folder and in the installed one.
SHIPPED = {"kromblax.exe", "SDL.dll", "SDL_image.dll", "sample.png", "LICENSE.txt",
           "licences/SDL-COPYING.txt", "licences/SDL_image-COPYING.txt",
           "licences/zlib-LICENSE.txt", "licences/libpng-LICENSE.txt", "licences/sources.txt"}
INSTALL_DIR = r"AppData\Local\Programs\KROMBLAX"
START_MENU_DIR = r"AppData\Roaming\Microsoft\Windows\Start Menu\Programs\KROMBLAX"
SHORTCUTS = {"KROMBLAX.lnk", "Uninstall.lnk"}
UNINSTALL_KEY = r"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KROMBLAX"
# Where the installer keeps its folder and Start-menu folder (the vendor's key).
VENDOR_KEY = r"Software\\Kromblax developers"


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


def real_sheet_drawn(s):
    """The ship and every invader of the first steps drawn, not black: the game found
    sample.png in the folder it was started from."""
    def lit(x, y):
        return any(s.rgb[(row * WIDTH + x) * 3:(row * WIDTH + x + 32) * 3].strip(b"\0")
                   for row in range(y, y + 32))
    return lit(SHIP_START_X, SHIP_Y) and all(lit(x, y) for _, x, y in formation(FIRST_STEP_XS))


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
    unpacked = os.path.join(c.scratch, "unpacked")
    with zipfile.ZipFile(c.args.zip) as z:
        z.extractall(unpacked)
    tops = os.listdir(unpacked)
    if len(tops) != 1:
        raise Failure(f"the zip holds {tops}, wanted one folder")
    folder = os.path.join(unpacked, tops[0])
    if files_under(folder) != SHIPPED:
        raise Failure(f"the zip's folder holds {sorted(files_under(folder))},"
                      f" wanted {sorted(SHIPPED)}")
    play_and_fail(c, os.path.join(folder, "kromblax.exe"))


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


def case_installer(c):
    """The installer, silent in a fresh prefix, installs for this user alone; the game
    starts from the Start-menu entry's folder; the silent uninstaller leaves nothing."""
    c.start_xvfb()
    prefix = c.wine_env()["WINEPREFIX"]
    user = os.path.join(prefix, "drive_c", "users", os.environ.get("USER") or "root")
    if not os.path.isdir(user):
        user = os.path.join(prefix, "drive_c", "users",
                            next(u for u in os.listdir(os.path.join(prefix, "drive_c", "users"))
                                 if u != "Public"))
    before = tree(os.path.join(prefix, "drive_c"))

    def unix(windows_path):
        drive, rest = windows_path.split(":\\", 1)
        if drive.lower() != "c":
            raise Failure(f"{windows_path} is not on drive C:")
        return os.path.join(prefix, "drive_c", *rest.split("\\"))

    install_dir = os.path.join(user, *INSTALL_DIR.split("\\"))
    menu_dir = os.path.join(user, *START_MENU_DIR.split("\\"))
    with c.part("installing"):
        done = c.wine("wine", c.args.installer, "/S")
        if done.returncode != 0:
            raise Failure(f"the installer exited {done.returncode}")
        if not os.path.isdir(install_dir):
            raise Failure(f"nothing installed in {INSTALL_DIR} of the user's folder")
        installed = files_under(install_dir)
        if installed != SHIPPED | {"Uninstall.exe"}:
            raise Failure(f"installed {sorted(installed)}")
        links = set(os.listdir(menu_dir)) if os.path.isdir(menu_dir) else set()
        if links != SHORTCUTS:
            raise Failure(f"the Start menu's KROMBLAX folder holds {sorted(links)},"
                          f" wanted {sorted(SHORTCUTS)}")
        with open(os.path.join(prefix, "user.reg"), encoding="utf-8", errors="replace") as f:
            keys = registry_keys(f.read())
        if UNINSTALL_KEY not in keys:
            raise Failure("no uninstall entry for this user (HKCU)")
        if VENDOR_KEY + "\\\\KROMBLAX" not in keys:
            raise Failure(f"no {VENDOR_KEY}\\\\KROMBLAX key for this user (HKCU)")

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
        done = c.wine("wine", os.path.join(install_dir, "Uninstall.exe"), "/S")
        if done.returncode != 0:
            raise Failure(f"the uninstaller exited {done.returncode}")
        # NSIS's uninstaller runs from a copy in Temp, which Windows deletes when it
        # next starts: so does Wine's boot. It leaves the copy's folder empty, and the
        # user's Programs folder is Windows' own, there for every per-user program.
        c.wine("wineboot", "-r")
        after = tree(os.path.join(prefix, "drive_c"))

        def may_stay(kind, path):
            full = os.path.join(prefix, "drive_c", path)
            return (kind == "dir" and not os.listdir(full)
                    and (os.path.basename(path).startswith("~nsu")
                         or full == os.path.dirname(install_dir)))
        left = sorted(p for kind, p in after - before if not may_stay(kind, p))
        if left:
            raise Failure(f"left behind: {left}")
        with open(os.path.join(prefix, "user.reg"), encoding="utf-8", errors="replace") as f:
            registry = f.read()
        if UNINSTALL_KEY in registry_keys(registry):
            raise Failure("the uninstall entry is still there")
        kept = [key for key in registry_keys(registry)
                if key == VENDOR_KEY or key.startswith(VENDOR_KEY + "\\\\")]
        if kept:
            raise Failure(f"the installer's own keys are still there: {kept}")


def case_exe_resources(c):
    """kromblax.exe carries the ship's icon and a version resource."""
    with open(c.args.game, "rb") as f:
        exe = f.read()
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


CASES = {
    "zip_runs": case_zip_runs,
    "installer": case_installer,
    "exe_resources": case_exe_resources,
}


def package_options(parser):
    parser.add_argument("--zip", required=True, help="the Windows zip")
    parser.add_argument("--installer", required=True, help="the Windows installer")
    parser.add_argument("--ico", required=True, help="the icon the exe was built with")
    parser.add_argument("--version", required=True, help="the game's version")


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__.splitlines()[0], extra_options=package_options))
