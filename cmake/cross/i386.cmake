# Cross build for i386 (i686-linux-gnu): cmake --preset cross-i386, after cmake/cross/setup i386.
# 32-bit x86; its tests run on the x86-64 kernel itself, which runs i386
# programs natively (under qemu-i386 a fork of a threaded test hangs).
set(COND_CROSS_ARCHITECTURE i386)
set(COND_CROSS_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(COND_CROSS_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
