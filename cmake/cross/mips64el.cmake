# Cross build for mips64el (mips64el-linux-gnuabi64): cmake --preset cross-mips64el, after cmake/cross/setup mips64el.
# 64-bit little-endian MIPS (n64); its tests run under qemu-mips64el.
set(COND_CROSS_ARCHITECTURE mips64el)
set(COND_CROSS_TRIPLET mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(COND_CROSS_QEMU "qemu-mips64el")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
