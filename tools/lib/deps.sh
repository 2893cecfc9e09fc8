#!/usr/bin/env bash
# Installs those of the named Debian packages that are not installed yet; does
# nothing (and needs no network) when all are there. Where there is no apt-get or
# dpkg, it installs nothing: it names the packages to install for Fedora, Arch or
# openSUSE (by the package manager on PATH) and fails.
#
# With KROMBLAX_DEPS_CHECK=1 (as the tests run it) it never installs: what is missing is
# named and it exits 77, which a test passes on as its skip.
#
#   tools/lib/deps.sh PACKAGE...
. "$(dirname "$0")/help.sh"
set -euo pipefail
check_only=${KROMBLAX_DEPS_CHECK:-0}

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  # Each Debian name the scripts pass, as the other systems call it; "" where the
  # system has none. Only Debian 12 and 13 are tested: these names are not.
  # shellcheck disable=SC2034  # read through the name reference in say
  declare -A fedora=(
    [g++]=gcc-c++ [make]=make [cmake]=cmake [pkg-config]=pkgconf-pkg-config
    [libsdl1.2-dev]=sdl12-compat-devel [libsdl-image1.2-dev]=SDL_image-devel
    [libsdl1.2-compat]=sdl12-compat [libgtest-dev]=gtest-devel
    [libbenchmark-dev]=google-benchmark-devel [xvfb]=xorg-x11-server-Xvfb
    [xauth]=xorg-x11-xauth [xdotool]=xdotool [x11-apps]=xwd [x11-utils]="xwininfo xprop"
    [imagemagick]=ImageMagick [libx11-dev]=libX11-devel
    [desktop-file-utils]=desktop-file-utils [appstream]=appstream [dpkg-dev]=dpkg-dev
    [file]=file [python3]=python3 [zlib1g-dev]=zlib-devel [lintian]=lintian
    [emscripten]=emscripten [chromium]=chromium [nodejs]=nodejs [npm]=npm [git]=git [devscripts]= [gnupg]=gnupg2 [valgrind]=valgrind
  )
  # shellcheck disable=SC2034
  declare -A arch=(
    [g++]=gcc [make]=make [cmake]=cmake [pkg-config]=pkgconf
    [libsdl1.2-dev]=sdl12-compat [libsdl-image1.2-dev]=sdl_image
    [libsdl1.2-compat]=sdl12-compat [libgtest-dev]=gtest [libbenchmark-dev]=benchmark
    [xvfb]=xorg-server-xvfb [xauth]=xorg-xauth [xdotool]=xdotool [x11-apps]=xorg-xwd
    [x11-utils]="xorg-xwininfo xorg-xprop" [imagemagick]=imagemagick [libx11-dev]=libx11
    [desktop-file-utils]=desktop-file-utils [appstream]=appstream [dpkg-dev]=dpkg
    [file]=file [python3]=python [zlib1g-dev]=zlib [lintian]=
    [emscripten]=emscripten [chromium]=chromium [nodejs]=nodejs [npm]=npm [git]=git [devscripts]= [gnupg]=gnupg [valgrind]=valgrind
  )
  # shellcheck disable=SC2034
  declare -A opensuse=(
    [g++]=gcc-c++ [make]=make [cmake]=cmake [pkg-config]=pkgconf-pkg-config
    [libsdl1.2-dev]=sdl12_compat-devel [libsdl-image1.2-dev]=libSDL_image-devel
    [libsdl1.2-compat]=libSDL-1_2-0 [libgtest-dev]=gtest [libbenchmark-dev]=benchmark-devel
    [xvfb]=xorg-x11-server-Xvfb [xauth]=xauth [xdotool]=xdotool [x11-apps]=xwd
    [x11-utils]="xwininfo xprop" [imagemagick]=ImageMagick [libx11-dev]=libX11-devel
    [desktop-file-utils]=desktop-file-utils [appstream]=AppStream [dpkg-dev]=dpkg
    [file]=file [python3]=python3 [zlib1g-dev]=zlib-devel [lintian]=
    [emscripten]=emscripten [chromium]=chromium [nodejs]=nodejs [npm]=npm [git]=git [devscripts]= [gnupg]=gpg2 [valgrind]=valgrind
  )

  # say SYSTEM "COMMAND": one line naming that system's packages for the arguments.
  say() {
    local -n names=$1
    local p q out=() none=() unknown=()
    for p in "${deb[@]}"; do
      if [ -z "${names[$p]+set}" ]; then
        unknown+=("$p")
      elif [ -z "${names[$p]}" ]; then
        none+=("$p")
      else
        for q in ${names[$p]}; do
          [[ " ${out[*]} " == *" $q "* ]] || out+=("$q")
        done
      fi
    done
    echo "  $2 ${out[*]}${none[*]:+ (no package for: ${none[*]})}${unknown[*]:+ (Debian names, not known here: ${unknown[*]})}"
  }
  deb=("$@")
  echo "No apt-get here, so nothing was installed (only Debian 12 and 13 are tested). What is needed, by this system's names:" >&2
  if command -v dnf >/dev/null; then
    say fedora "sudo dnf install"
  elif command -v zypper >/dev/null; then
    say opensuse "sudo zypper install"
  elif command -v pacman >/dev/null; then
    say arch "sudo pacman -S --needed"
  else
    say fedora "Fedora: sudo dnf install"
    say arch "Arch: sudo pacman -S --needed"
    say opensuse "openSUSE: sudo zypper install"
  fi >&2
  [ "$check_only" = 1 ] && exit 77
  exit 1
fi

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$check_only" = 1 ]; then
  echo "SKIP: not installed: ${missing[*]} (apt-get install ${missing[*]})"
  exit 77
fi
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "Installing: ${missing[*]}"
# Another apt-get may hold the lock (a parallel build, unattended upgrades): wait for it.
apt=(apt-get -o DPkg::Lock::Timeout=600)
$sudo "${apt[@]}" update -q
$sudo env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
