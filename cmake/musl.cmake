# The musl build (COND_LIBC=musl, the musl preset): cond and every program it
# is measured against, linked statically against musl, while the tests and
# their helpers stay on the system's C library and run the musl programs as
# any other program.
#
# GCC takes the specs file of musl's gcc wrapper, which swaps the system's
# headers, start files and C library for musl's. clang ignores a specs file
# and would quietly build against glibc's headers and link glibc, so it is
# given musl's headers, start files and library itself, with GCC's start
# files and support library as the specs file gives them; a probe then makes
# sure that the headers are musl's.
#
# COND_MUSL_OPTIONS go to every compile of those programs,
# COND_MUSL_LINK_OPTIONS to their links before the objects and
# COND_MUSL_LINK_LIBRARIES after them.

set(COND_MUSL_OPTIONS "")
set(COND_MUSL_LINK_OPTIONS "")
set(COND_MUSL_LINK_LIBRARIES "")
if(NOT COND_LIBC STREQUAL "musl")
  return()
endif()

if(NOT CMAKE_C_COMPILER_ID STREQUAL CMAKE_CXX_COMPILER_ID OR
   NOT CMAKE_C_COMPILER_ID MATCHES "^(GNU|Clang)$")
  message(FATAL_ERROR
    "cond: the musl build takes gcc and g++, or clang and clang++; the C compiler is "
    "${CMAKE_C_COMPILER_ID} (${CMAKE_C_COMPILER}) and the C++ compiler "
    "${CMAKE_CXX_COMPILER_ID} (${CMAKE_CXX_COMPILER}).")
endif()

set(musl_paths /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}-musl /usr/lib/x86_64-linux-musl
    /usr/lib/musl/lib /usr/local/musl/lib)
set(musl_missing
  "Install musl (Debian package musl-tools: apt-get install musl-tools), or configure without COND_LIBC=musl.")
if(CMAKE_C_COMPILER_ID STREQUAL "GNU")
  find_file(COND_MUSL_SPECS musl-gcc.specs PATHS ${musl_paths} NO_DEFAULT_PATH
    DOC "The specs file of musl's gcc wrapper (Debian package musl-tools)")
  if(NOT COND_MUSL_SPECS)
    message(FATAL_ERROR
      "cond: the musl build needs musl, and its specs file musl-gcc.specs was not found. "
      "${musl_missing} Give its path with -DCOND_MUSL_SPECS=PATH if it is elsewhere.")
  endif()
  set(COND_MUSL_OPTIONS "-specs=${COND_MUSL_SPECS}")
  set(COND_MUSL_LINK_OPTIONS "-specs=${COND_MUSL_SPECS}")
else()
  find_path(COND_MUSL_INCLUDE_DIR stdio.h
    PATHS /usr/include/${CMAKE_LIBRARY_ARCHITECTURE}-musl /usr/include/x86_64-linux-musl
          /usr/lib/musl/include /usr/local/musl/include
    NO_DEFAULT_PATH DOC "musl's headers (Debian package musl-dev)")
  find_path(COND_MUSL_LIBRARY_DIR NAMES libc.a crt1.o PATHS ${musl_paths} NO_DEFAULT_PATH
    DOC "musl's static library and start files (Debian package musl-dev)")
  if(NOT COND_MUSL_INCLUDE_DIR OR NOT COND_MUSL_LIBRARY_DIR OR
     NOT EXISTS "${COND_MUSL_LIBRARY_DIR}/crt1.o")
    message(FATAL_ERROR
      "cond: the musl build needs musl, and its headers or its static library were not found "
      "(COND_MUSL_INCLUDE_DIR: ${COND_MUSL_INCLUDE_DIR}, COND_MUSL_LIBRARY_DIR: "
      "${COND_MUSL_LIBRARY_DIR}). ${musl_missing}")
  endif()
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-resource-dir
    OUTPUT_VARIABLE clang_resources OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(gcc_files "")
  foreach(file crtbeginT.o crtend.o libgcc.a)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${file}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR
        "cond: the musl build with clang links GCC's ${file}, which ${CMAKE_C_COMPILER} does not "
        "find (Debian package libgcc-12-dev, or the version that clang uses).")
    endif()
    string(REPLACE "." "_" name "${file}")
    set(${name} "${path}")
  endforeach()
  # One word each: CMake drops a repeated -isystem.
  set(COND_MUSL_OPTIONS -nostdinc -isystem${COND_MUSL_INCLUDE_DIR} -isystem${clang_resources}/include)
  # With -nostdlib clang calls the start files' choice (-no-pie, -pie) unused.
  set(COND_MUSL_LINK_OPTIONS -nostdlib -Wno-unused-command-line-argument
      ${COND_MUSL_LIBRARY_DIR}/crt1.o ${COND_MUSL_LIBRARY_DIR}/crti.o ${crtbeginT_o})
  set(COND_MUSL_LINK_LIBRARIES ${COND_MUSL_LIBRARY_DIR}/libc.a ${libgcc_a} ${crtend_o}
      ${COND_MUSL_LIBRARY_DIR}/crtn.o)
endif()

# The headers and library that the options give must be musl's: glibc's
# headers define __GLIBC__.
set(musl_probe_dir "${CMAKE_BINARY_DIR}/CMakeFiles/musl_probe")
file(WRITE "${musl_probe_dir}/probe.c" [[
#include <stdio.h>
#ifdef __GLIBC__
#error these are glibc's headers
#endif
int main(void) { return puts("") == EOF; }
]])
try_compile(musl_headers_work SOURCES "${musl_probe_dir}/probe.c"
  COMPILE_DEFINITIONS ${COND_MUSL_OPTIONS}
  LINK_OPTIONS ${COND_MUSL_LINK_OPTIONS} -static
  LINK_LIBRARIES ${COND_MUSL_LINK_LIBRARIES}
  OUTPUT_VARIABLE musl_probe_output)
if(NOT musl_headers_work)
  message(FATAL_ERROR
    "cond: a program built with the musl options (${COND_MUSL_OPTIONS}) does not compile and "
    "link statically against musl:\n${musl_probe_output}")
endif()

# A static program: musl's point here is a start-up that costs next to nothing.
set(COND_STATIC ON CACHE BOOL "Link cond (and the programs it is measured against) fully statically" FORCE)
