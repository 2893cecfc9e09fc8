# 32-bit ARM with hardware floating point (Debian armhf, ARMv7 and later: Raspberry
# Pi 2 and later on a 32-bit system).
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KROMBLAX_CROSS_TRIPLET arm-linux-gnueabihf)
set(KROMBLAX_DEB_HOST_ARCH armhf)
set(KROMBLAX_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
