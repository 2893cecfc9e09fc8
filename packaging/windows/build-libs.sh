#!/usr/bin/env bash
# build-libs.sh SOURCES PREFIX: zlib and libpng (static), SDL and SDL_image (DLLs, with
# zlib and libpng linked inside SDL_image.dll) for 64-bit Windows, installed into PREFIX.
# The sources are the checked files of SOURCES; tools/windows.sh checks them first.
# build-libs.sh --strip FILE...: strips programs and DLLs as these DLLs are (the game's
# exe is too).
set -euo pipefail
host=x86_64-w64-mingw32

# No symbols shipped, but libssp's: by those a disassembly shows the stack protector's
# loads of its guard and the calls to the checked functions (tests/install/hardened_pe.sh).
strip_shipped() {
  "$host-strip" --strip-unneeded --wildcard --keep-symbol='__stack_chk_*' \
    --keep-symbol='.refptr.__stack_chk_*' --keep-symbol='__*_chk' --keep-symbol=__chk_fail "$@"
}
if [ "${1:-}" = --strip ]; then
  shift
  strip_shipped "$@"
  exit
fi

sources=$(realpath "$1")
prefix=$(realpath -m "$2")
jobs=${KROMBLAX_JOBS:-6}

work=$(mktemp -d "${prefix}.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix"
cd "$work"

# Hardened as the game itself: a stack protector and checked string calls. Both need
# gcc's libssp; a folder holding only its static archive, searched first, links it into
# each DLL, so no libssp-0.dll ships beside them.
ssp=$work/ssp
mkdir -p "$ssp"
cp "$("$host-gcc" -print-file-name=libssp.a)" "$ssp/"
harden_cflags="-fstack-protector-strong"
harden_cppflags="-D_FORTIFY_SOURCE=2"
# SDL's and SDL_image's libtool keep the protector's flag, and so gcc's -lssp, from the
# DLLs' link: the linker is asked for it directly too.
harden_ldflags="-fstack-protector-strong -L$ssp -Wl,-lssp"

# Debian's zlib has no win32/ makefile: its own configure cross-builds it once told the host.
dpkg-source --no-check -x "$sources/zlib_1.2.13.dfsg-1.dsc" zlib
(cd zlib && CHOST=$host CFLAGS="-O3 $harden_cflags $harden_cppflags" \
   ./configure --static --prefix="$prefix" &&
   make -j"$jobs" libz.a && make install)

dpkg-source --no-check -x "$sources/libpng1.6_1.6.39-2+deb12u5.dsc" libpng
(cd libpng && ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
   CFLAGS="-g -O2 $harden_cflags" CPPFLAGS="-I$prefix/include $harden_cppflags" \
   LDFLAGS="-L$prefix/lib $harden_ldflags" &&
   make -j"$jobs" && make install)

tar xzf "$sources/SDL-1.2.15.tar.gz"
(cd SDL-1.2.15 && ./autogen.sh &&
   ./configure --host=$host --prefix="$prefix" --disable-static \
     CFLAGS="-g -O2 $harden_cflags" CPPFLAGS="$harden_cppflags" LDFLAGS="$harden_ldflags" &&
   make -j"$jobs" && make install)

# libpng 1.6 declares its pointers const where SDL_image 1.2.12 expects none: GCC 14 makes
# those warnings errors, GCC 12 only warns. Ours is the code that calls it, not libpng's.
tar xzf "$sources/SDL_image-1.2.12.tar.gz"
(cd SDL_image-1.2.12 && ./configure --host=$host --prefix="$prefix" --disable-static \
   --with-sdl-prefix="$prefix" --enable-png --disable-png-shared \
   --disable-jpg --disable-tif --disable-webp \
   CPPFLAGS="-I$prefix/include $harden_cppflags" LDFLAGS="-L$prefix/lib $harden_ldflags" \
   CFLAGS="-O2 -Wno-error=incompatible-pointer-types $harden_cflags" LIBPNG_CFLAGS="-I$prefix/include/libpng16" \
   LIBPNG_LIBS="-L$prefix/lib -lpng16 -lz" &&
   make -j"$jobs" && make install)

# The DLLs ship stripped; their licences go beside them.
strip_shipped "$prefix"/bin/*.dll
mkdir -p "$prefix/share/licences"
cp SDL-1.2.15/COPYING "$prefix/share/licences/SDL-COPYING.txt"
cp SDL_image-1.2.12/COPYING "$prefix/share/licences/SDL_image-COPYING.txt"
cp zlib/LICENSE "$prefix/share/licences/zlib-LICENSE.txt"
cp libpng/LICENSE "$prefix/share/licences/libpng-LICENSE.txt"
