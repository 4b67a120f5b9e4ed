# What every cross toolchain file here shares; each sets, before including it,
# COND_CROSS_ARCHITECTURE (Debian's name of the target), COND_CROSS_TRIPLET
# (the GNU triplet of Debian's cross compiler), CMAKE_SYSTEM_PROCESSOR and
# COND_CROSS_QEMU (qemu-user's program for the target, empty where the host's
# kernel runs the target's programs itself).
#
# cmake/cross/setup ARCH prepares the machine: the compiler, qemu, the
# run-time root that qemu takes for / (the target's C and C++ libraries and
# its locale files), and GoogleTest built for the target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${COND_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${COND_CROSS_TRIPLET}-g++)

set(COND_CROSS_PREFIX "/opt/cond-cross/${COND_CROSS_ARCHITECTURE}" CACHE PATH
  "Where cmake/cross/setup put the run-time root and GoogleTest for the target")
set(COND_CROSS_ROOT "${COND_CROSS_PREFIX}/root" CACHE PATH
  "The target's run-time root: qemu's -L, and where dpkg-shlibdeps finds the target's C library")
if(COND_CROSS_QEMU)
  # Tests that CTest starts run under qemu with the run-time root; the
  # programs that they start in turn reach qemu through binfmt_misc, which
  # finds the same root in /etc/qemu-binfmt.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${COND_CROSS_QEMU} -L ${COND_CROSS_ROOT})
endif()

# The target's GoogleTest; programs are the host's.
set(CMAKE_FIND_ROOT_PATH "${COND_CROSS_PREFIX}/gtest")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
