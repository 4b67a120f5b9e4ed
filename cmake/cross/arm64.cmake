# Cross build for arm64 (aarch64-linux-gnu): cmake --preset cross-arm64, after cmake/cross/setup arm64.
# Its tests run under qemu-aarch64.
set(COND_CROSS_ARCHITECTURE arm64)
set(COND_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(COND_CROSS_QEMU "qemu-aarch64")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
