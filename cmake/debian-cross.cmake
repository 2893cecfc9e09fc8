# Shared by the cross toolchain files: a Debian cross compiler for the triplet, the
# target's libraries from Debian's multiarch folders (dpkg --add-architecture), and
# qemu-user to run what the build makes: sheetgen at build time, the tests under ctest.
# Set KROMBLAX_CROSS_TRIPLET, KROMBLAX_CROSS_QEMU and KROMBLAX_DEB_HOST_ARCH (the
# Debian architecture, for its hardening flags: cmake/hardening.cmake) before including this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KROMBLAX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KROMBLAX_CROSS_TRIPLET}-g++)
set(PKG_CONFIG_EXECUTABLE ${KROMBLAX_CROSS_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config of the target")

find_program(KROMBLAX_QEMU ${KROMBLAX_CROSS_QEMU} REQUIRED)
# -L / and not the cross compiler's folder: there qemu pairs that folder's loader with
# the target's C library from /, and a forked child hangs.
set(CMAKE_CROSSCOMPILING_EMULATOR ${KROMBLAX_QEMU} -L /)

# Headers and libraries of the target only; programs (qemu, pkg-config) of the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
