# The interfaces beyond POSIX that cond uses where the C library has them,
# each found by a check whose result lands in the one generated header
# cond_config.h as HAVE_... 1 or 0. Where one is missing, a replacement of the
# same behaviour takes its place, each in a module of its own that is built
# only then (COND_COMPAT_SOURCES). A result given in advance (-DHAVE_ERROR=OFF,
# as the fallbacks preset does for all of them) is taken as it stands, so
# every replacement can be built and tested on a C library that needs none.
#
# The checks see what the program sees: its feature macros, and musl's
# headers and library in the musl build.
include(CheckSymbolExists)
include(CheckCSourceCompiles)

set(COND_FEATURE_DEFINITIONS _POSIX_C_SOURCE=200809L _XOPEN_SOURCE=700 _FILE_OFFSET_BITS=64)

set(CMAKE_REQUIRED_QUIET OFF)
list(TRANSFORM COND_FEATURE_DEFINITIONS PREPEND "-D" OUTPUT_VARIABLE CMAKE_REQUIRED_DEFINITIONS)
list(JOIN COND_MUSL_OPTIONS " " CMAKE_REQUIRED_FLAGS)
if(COND_LIBC STREQUAL "musl")
  # The flags reach the link as well, where a specs file must not come twice.
  set(CMAKE_REQUIRED_LINK_OPTIONS ${COND_MUSL_LINK_OPTIONS} -static)
  list(REMOVE_ITEM CMAKE_REQUIRED_LINK_OPTIONS ${COND_MUSL_OPTIONS})
  set(CMAKE_REQUIRED_LIBRARIES ${COND_MUSL_LINK_LIBRARIES})
endif()

# error(status, errnum, format, ...): glibc's and uClibc's. The program writes
# its lines itself; the floor it is measured against calls error() where the
# C library has it, as a C program would.
check_symbol_exists(error "error.h" HAVE_ERROR)
# __fpending: the count of bytes buffered in a stream, glibc's, musl's and
# Solaris's.
check_symbol_exists(__fpending "stdio_ext.h" HAVE___FPENDING)
# getauxval: the kernel's auxiliary vector, which locates the top of the
# main stack; Linux only.
check_symbol_exists(getauxval "sys/auxv.h" HAVE_GETAUXVAL)
# The POSIX access check for the effective user and group. It takes one
# system call where glibc's euidaccess takes five (four for the user and
# group IDs, then access), with the same answers.
check_c_source_compiles([[
#include <fcntl.h>
#include <unistd.h>
int main(void) { return faccessat(AT_FDCWD, ".", R_OK, AT_EACCESS); }
]] HAVE_FACCESSAT_EACCESS)

# 64-bit time: a 32-bit time_t cannot hold a file's time after 2038-01-19
# (or before 1901), and stat then fails with EOVERFLOW, so that such a file
# counts as missing. Where time_t is not 64 bits as it stands, glibc 2.34 and
# later give it with _TIME_BITS=64 (beside _FILE_OFFSET_BITS=64), for every
# target: for the program, the tests and everything else built here, as for
# the file offsets.
set(time_bits_probe [[
#include <sys/types.h>
#include <sys/stat.h>
#include <time.h>
int time_is_64_bits[sizeof(time_t) >= 8 && sizeof(((struct stat *)0)->st_mtime) >= 8 ? 1 : -1];
int main(void) { return 0; }
]])
check_c_source_compiles("${time_bits_probe}" COND_TIME_IS_64_BITS)
if(NOT COND_TIME_IS_64_BITS)
  set(saved_definitions ${CMAKE_REQUIRED_DEFINITIONS})
  list(APPEND CMAKE_REQUIRED_DEFINITIONS -D_TIME_BITS=64)
  check_c_source_compiles("${time_bits_probe}" COND_TIME_BITS_64)
  set(CMAKE_REQUIRED_DEFINITIONS ${saved_definitions})
  if(COND_TIME_BITS_64)
    list(APPEND CMAKE_REQUIRED_DEFINITIONS -D_TIME_BITS=64)
    add_compile_definitions(_TIME_BITS=64)
  else()
    message(WARNING "cond: the C library gives no 64-bit time_t, so files dated after "
      "2038-01-19 or before 1901 count as missing")
  endif()
endif()

# Which C library the program is built on: the tests expect each library's
# own behaviour where the C library decides the result.
check_symbol_exists(__GLIBC__ "stdio.h" COND_PROGRAM_ON_GLIBC)

unset(CMAKE_REQUIRED_DEFINITIONS)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
unset(CMAKE_REQUIRED_LIBRARIES)

foreach(result HAVE_ERROR HAVE___FPENDING HAVE_GETAUXVAL HAVE_FACCESSAT_EACCESS COND_PROGRAM_ON_GLIBC)
  if(${result})
    set(${result} 1)
  else()
    set(${result} 0)
  endif()
endforeach()

set(COND_COMPAT_SOURCES "")
if(NOT HAVE___FPENDING)
  list(APPEND COND_COMPAT_SOURCES src/support/pending_output.cpp)
endif()
if(NOT HAVE_FACCESSAT_EACCESS)
  list(APPEND COND_COMPAT_SOURCES src/support/effective_access.cpp)
endif()

set(COND_CONFIG_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file(${CMAKE_CURRENT_LIST_DIR}/cond_config.h.in ${COND_CONFIG_DIR}/cond_config.h @ONLY)
