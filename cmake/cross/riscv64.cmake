# Cross build for riscv64 (riscv64-linux-gnu): cmake --preset cross-riscv64, after cmake/cross/setup riscv64.
# 64-bit RISC-V; its tests run under qemu-riscv64.
set(COND_CROSS_ARCHITECTURE riscv64)
set(COND_CROSS_TRIPLET riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(COND_CROSS_QEMU "qemu-riscv64")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
