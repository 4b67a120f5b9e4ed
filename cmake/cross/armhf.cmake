# Cross build for armhf (arm-linux-gnueabihf): cmake --preset cross-armhf, after cmake/cross/setup armhf.
# 32-bit, hard-float ARMv7; its tests run under qemu-arm.
set(COND_CROSS_ARCHITECTURE armhf)
set(COND_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(COND_CROSS_QEMU "qemu-arm")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
