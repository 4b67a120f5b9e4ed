# Cross build for ppc64el (powerpc64le-linux-gnu): cmake --preset cross-ppc64el, after cmake/cross/setup ppc64el.
# 64-bit little-endian POWER; its tests run under qemu-ppc64le.
set(COND_CROSS_ARCHITECTURE ppc64el)
set(COND_CROSS_TRIPLET powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(COND_CROSS_QEMU "qemu-ppc64le")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
