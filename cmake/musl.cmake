# The musl build (COND_LIBC=musl, the musl preset): cond and every program it
# is measured against, linked statically against musl through the specs file
# of musl's gcc wrapper, while the tests and their helpers stay on the
# system's C library and run the musl programs as any other program.
#
# The specs file swaps the system's headers, start files and C library for
# musl's; a compiler that ignores it (clang does) would quietly build against
# glibc's headers and link glibc, so only GCC is taken, and a check below
# makes sure that the headers really are musl's.

set(COND_MUSL_OPTIONS "")
if(NOT COND_LIBC STREQUAL "musl")
  return()
endif()

foreach(language C CXX)
  if(NOT CMAKE_${language}_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR
      "cond: the musl build needs GCC (gcc and g++), which take musl's specs file; "
      "the ${language} compiler is ${CMAKE_${language}_COMPILER_ID} "
      "(${CMAKE_${language}_COMPILER}), which ignores a specs file and would build "
      "against the system's C library instead. Configure the musl preset again in a new "
      "build directory without -DCMAKE_C_COMPILER and -DCMAKE_CXX_COMPILER, or with gcc and g++.")
  endif()
endforeach()

find_file(COND_MUSL_SPECS musl-gcc.specs
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib/x86_64-linux-musl /usr/lib/musl/lib
        /usr/local/musl/lib
  NO_DEFAULT_PATH
  DOC "The specs file of musl's gcc wrapper (Debian package musl-tools)")
if(NOT COND_MUSL_SPECS)
  message(FATAL_ERROR
    "cond: the musl build needs musl, and its specs file musl-gcc.specs was not found "
    "(Debian package musl-tools: apt-get install musl-tools). Give its path with "
    "-DCOND_MUSL_SPECS=PATH if it is elsewhere.")
endif()

set(COND_MUSL_OPTIONS "-specs=${COND_MUSL_SPECS}")

# The headers that the specs file gives must be musl's: glibc's define __GLIBC__.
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
  LINK_OPTIONS ${COND_MUSL_OPTIONS} -static
  OUTPUT_VARIABLE musl_probe_output)
if(NOT musl_headers_work)
  message(FATAL_ERROR
    "cond: a program built with ${COND_MUSL_SPECS} does not compile and link statically "
    "against musl:\n${musl_probe_output}")
endif()

# A static program: musl's point here is a start-up that costs next to nothing.
set(COND_STATIC ON CACHE BOOL "Link cond (and the programs it is measured against) fully statically" FORCE)
