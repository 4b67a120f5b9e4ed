# Cross build for armel (arm-linux-gnueabi): cmake --preset cross-armel, after cmake/cross/setup armel.
# 32-bit ARMv5TE with soft float, without the atomic instructions of later
# ARM; its tests run under qemu-arm, beside armhf's.
set(COND_CROSS_ARCHITECTURE armel)
set(COND_CROSS_TRIPLET arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(COND_CROSS_QEMU "qemu-arm")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
