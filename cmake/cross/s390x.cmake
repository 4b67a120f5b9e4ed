# Cross build for s390x (s390x-linux-gnu): cmake --preset cross-s390x, after cmake/cross/setup s390x.
# 64-bit and big-endian; its tests run under qemu-s390x.
set(COND_CROSS_ARCHITECTURE s390x)
set(COND_CROSS_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(COND_CROSS_QEMU "qemu-s390x")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
