# Cross build for mipsel (mipsel-linux-gnu): cmake --preset cross-mipsel, after cmake/cross/setup mipsel.
# 32-bit little-endian MIPS (o32); its tests run under qemu-mipsel.
set(COND_CROSS_ARCHITECTURE mipsel)
set(COND_CROSS_TRIPLET mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(COND_CROSS_QEMU "qemu-mipsel")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
