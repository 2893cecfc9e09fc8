#!/usr/bin/env bash
# build-libs.sh SOURCES PREFIX: zlib and libpng (static), SDL and SDL_image (DLLs, with
# zlib and libpng linked inside SDL_image.dll) for 64-bit Windows, installed into PREFIX.
# The sources are the checked files of SOURCES; tools/windows.sh checks them first.
set -euo pipefail
sources=$(realpath "$1")
prefix=$(realpath -m "$2")
host=x86_64-w64-mingw32
jobs=${KROMBLAX_JOBS:-6}

work=$(mktemp -d "${prefix}.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix"
cd "$work"

# Debian's zlib has no win32/ makefile: its own configure cross-builds it once told the host.
dpkg-source --no-check -x "$sources/zlib_1.2.13.dfsg-1.dsc" zlib
(cd zlib && CHOST=$host ./configure --static --prefix="$prefix" &&
   make -j"$jobs" libz.a && make install)

dpkg-source --no-check -x "$sources/libpng1.6_1.6.39-2+deb12u5.dsc" libpng
(cd libpng && ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
   CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" &&
   make -j"$jobs" && make install)

tar xzf "$sources/SDL-1.2.15.tar.gz"
(cd SDL-1.2.15 && ./autogen.sh &&
   ./configure --host=$host --prefix="$prefix" --disable-static &&
   make -j"$jobs" && make install)

# libpng 1.6 declares its pointers const where SDL_image 1.2.12 expects none: GCC 14 makes
# those warnings errors, GCC 12 only warns. Ours is the code that calls it, not libpng's.
tar xzf "$sources/SDL_image-1.2.12.tar.gz"
(cd SDL_image-1.2.12 && ./configure --host=$host --prefix="$prefix" --disable-static \
   --with-sdl-prefix="$prefix" --enable-png --disable-png-shared \
   --disable-jpg --disable-tif --disable-webp \
   CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
   CFLAGS="-O2 -Wno-error=incompatible-pointer-types" LIBPNG_CFLAGS="-I$prefix/include/libpng16" \
   LIBPNG_LIBS="-L$prefix/lib -lpng16 -lz" &&
   make -j"$jobs" && make install)

# The DLLs ship as they are: no symbols. Their licences go beside them.
"$host-strip" --strip-unneeded "$prefix"/bin/*.dll
mkdir -p "$prefix/share/licences"
cp SDL-1.2.15/COPYING "$prefix/share/licences/SDL-COPYING.txt"
cp SDL_image-1.2.12/COPYING "$prefix/share/licences/SDL_image-COPYING.txt"
cp zlib/LICENSE "$prefix/share/licences/zlib-LICENSE.txt"
cp libpng/LICENSE "$prefix/share/licences/libpng-LICENSE.txt"
