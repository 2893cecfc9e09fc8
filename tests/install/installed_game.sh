#!/usr/bin/env bash
# Installs the game into a scratch prefix, moves that prefix, and starts the moved
# launcher from an unrelated directory under a private X server: the ship must be
# drawn, which it is only if the launcher found the sheet. Also validates the desktop
# entry, the AppStream metainfo and, as our package adds it, the licence in Debian's
# form; installs once more into /usr (under DESTDIR), as a package does, where the
# launcher goes to the build's BINDIR too.
# A cross build names its emulator after the other arguments: the installed game then
# runs through it.
# Usage: installed_game.sh CMAKE BUILD_DIR BINDIR LIBEXEC_GAME DATADIR DOCDIR WITH_ICONS LICENSE [EMULATOR...]
set -euo pipefail
cmake=$1 build=$2 bindir=$3 libexec_game=$4 datadir=$5 docdir=$6 with_icons=$7 license=$8
emulator=("${@:9}")
here=$(dirname "$(readlink -f "$0")")

# What the checks run, each with the Debian package it comes in: without one, none runs.
missing=()
for need in desktop-file-validate:desktop-file-utils appstreamcli:appstream Xvfb:xvfb \
            xwd:x11-apps xwininfo:x11-utils /usr/bin/convert:imagemagick; do
  command -v "${need%%:*}" >/dev/null || missing+=("${need%%:*} (${need#*:})")
done
[ ${#missing[@]} -eq 0 ] || { echo "SKIP: not installed: ${missing[*]}"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Bash runs no EXIT trap when a signal ends it: make those an ordinary exit.
trap 'exit 143' TERM INT HUP
fail() { echo "FAIL: $*" >&2; exit 1; }

# The launcher execs whatever lies at the game's path. For a cross build a shell script
# there hands the installed binary, moved beside it, to the emulator: the launcher is
# tested as it is, and no binfmt_misc handler is needed for the target's binary.
through_emulator() {
  [ ${#emulator[@]} -gt 0 ] || return 0
  mv "$1" "$1.target"
  { echo '#!/bin/sh'; printf 'exec'; printf " '%s'" "${emulator[@]}"; echo ' "$0.target" "$@"'; } >"$1"
  chmod 755 "$1"
}

# Spaces in the prefix: the desktop entry must quote Exec=, the launcher its paths.
prefix="$scratch/game prefix"
timeout -k 5 60 "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install"; }

# What a desktop and a software centre read.
desktop=$prefix/share/applications/kromblax.desktop
timeout -k 5 30 desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qxF "Exec=\"$prefix/$bindir/kromblax\"" "$desktop" || fail "Exec= is not the launcher"
grep -qxF "Path=$prefix/$datadir/kromblax" "$desktop" || fail "Path= is not the data directory"
# The summary the build writes once, as the menu shows it.
grep -qxF "Comment=$(head -n1 "$build/packaging/blurb.txt")" "$desktop" || fail "Comment= is not the game's summary"
metainfo=("$prefix"/share/metainfo/*.metainfo.xml)
[ -f "${metainfo[0]}" ] || fail "no metainfo installed"
timeout -k 5 30 appstreamcli validate --no-net "${metainfo[0]}" || fail "appstreamcli validate"
grep -qE '^ *<metadata_license>CC0-1\.0</metadata_license>$' "${metainfo[0]}" ||
  fail "the metainfo is not under CC0-1.0"
grep -qE '^ *<project_license>Zlib</project_license>$' "${metainfo[0]}" ||
  fail "the metainfo does not name the game's licence, Zlib"

# A plain install is any distribution's: nothing in Debian's own formats.
for debian_only in changelog.gz copyright; do
  [ ! -e "$prefix/$docdir/$debian_only" ] || fail "cmake --install installed Debian's $docdir/$debian_only"
done
timeout -k 5 60 "$cmake" --install "$build" --prefix "$prefix" --component debian >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install --component debian"; }

# The licence in Debian's machine-readable form: the header, then one paragraph for
# all files with LICENSE's notice and text, the text one space in and " ." for a
# blank line (an empty line, or one of spaces, would end the paragraph there).
copyright=$prefix/$docdir/copyright
[ -f "$copyright" ] || fail "no copyright file at $docdir/copyright"
[ "$(head -n1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file does not start with the machine-readable Format: line"
for field in "Upstream-Name: kromblax" "Files: *" "License: Zlib" \
             "Copyright: $(sed -n 's/^Copyright (C) //p' "$license")"; do
  grep -qxF "$field" "$copyright" || fail "the copyright file has no line \"$field\""
done
! grep -qE '^[[:space:]]+$' "$copyright" || fail "the copyright file has a line of nothing but spaces"
diff <(awk 'f && !/^ /{exit} f{print} /^License: Zlib$/{f=1}' "$copyright" | sed 's/^ //; s/^\.$//') \
     <(sed -n '/^This software/,$p' "$license") ||
  fail "the copyright file's licence text is not LICENSE's"
if [ "$with_icons" = 1 ]; then
  for size in 32 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/kromblax.png
    [ "$(/usr/bin/convert "$icon" -format '%wx%h' info:)" = "${size}x${size}" ] ||
      fail "icon $icon is not ${size}x${size}"
  done
fi

# Under /usr, as in a package, the launcher goes to BINDIR there, and the desktop
# entry follows it.
root=$scratch/root
DESTDIR=$root timeout -k 5 60 "$cmake" --install "$build" --prefix /usr >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install --prefix /usr"; }
through_emulator "$prefix/$libexec_game"
through_emulator "$root/usr/$libexec_game"
usr_launcher=$root/usr/$bindir/kromblax
[ -x "$usr_launcher" ] || fail "no launcher at /usr/$bindir/kromblax"
for other in bin games; do
  [ "$other" = "$bindir" ] || [ ! -e "$root/usr/$other/kromblax" ] || fail "a launcher in /usr/$other too"
done
usr_desktop=$root/usr/share/applications/kromblax.desktop
timeout -k 5 30 desktop-file-validate "$usr_desktop" || fail "desktop-file-validate under /usr"
grep -qxF "Exec=/usr/$bindir/kromblax" "$usr_desktop" || fail "Exec= under /usr is not the launcher"
grep -qxF "Path=/usr/$datadir/kromblax" "$usr_desktop" || fail "Path= under /usr is not the data directory"

# The launcher finds the game and the sheet relative to itself, so a moved prefix
# still plays; a symlink to the launcher, as a distribution's games directory would
# hold, resolves to it.
mv "$prefix" "$scratch/moved prefix"
prefix="$scratch/moved prefix"
launcher=$prefix/$bindir/kromblax
elsewhere=$scratch/elsewhere
mkdir "$elsewhere"
ln -s "$launcher" "$scratch/linked-kromblax"
cd "$elsewhere"

# With no video the game prints its start-up message and ends; through the launcher
# the same bytes and the same exit status must come out.
run_status() { local rc=0; SDL_VIDEODRIVER=bogus timeout -k 5 20 "$@" >"$scratch/out" 2>/dev/null || rc=$?; echo "$rc"; }
direct_rc=$(run_status "$prefix/$libexec_game")
cp "$scratch/out" "$scratch/direct.out"
for start in "$launcher" "$scratch/linked-kromblax" "$usr_launcher"; do
  rc=$(run_status "$start" some arguments)
  [ "$rc" = "$direct_rc" ] || fail "$start exited $rc, the game itself $direct_rc"
  cmp -s "$scratch/out" "$scratch/direct.out" || fail "$start printed something else than the game"
done

# The moved launcher, started from elsewhere, must draw the ship.
"$here/launcher_draws_ship.sh" "$launcher" some arguments || fail "the moved launcher drew no ship"
