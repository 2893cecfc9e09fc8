# 64-bit Windows through Debian's mingw-w64. KROMBLAX_WINDOWS_PREFIX is where
# tools/windows.sh installed SDL and SDL_image for it; pkg-config looks there only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(kromblax_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kromblax_triple}-gcc)
set(CMAKE_CXX_COMPILER ${kromblax_triple}-g++)
set(CMAKE_RC_COMPILER ${kromblax_triple}-windres)

set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KROMBLAX_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${kromblax_triple} ${KROMBLAX_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The build machine's sdl.pc would bring Linux headers and libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${KROMBLAX_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
