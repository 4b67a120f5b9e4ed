# Hardening of every program built here, the benchmark floor included, so
# that the floor keeps paying what cond pays. Each feature is an option of its
# own: a packager whose own flags carry a feature can leave ours out, and
# bench/run.py measures each as a build without it against a build with it.
# Switched off, a feature is taken away where g++, clang and ld on Debian
# would otherwise give it anyway (PIE, relro); the stack protector and
# _FORTIFY_SOURCE are merely not added, so that a packager's level stands.
# A builder's own _FORTIFY_SOURCE always stands: our level is added only
# where the builder's flags name none.
# The four that are on cost nothing worth measuring (see bench/README.md); immediate
# binding makes the dynamic loader resolve every imported function at start,
# which a short-lived program pays for on every run, so it stays off. So does
# PIE in a fully static build: a static PIE relocates the whole C library
# itself at every start, most of a run in the C locale, and the static build
# is there for speed.
if(COND_STATIC)
  set(pie_by_default OFF)
else()
  set(pie_by_default ON)
endif()
option(COND_PIE "Build position-independent executables (CMake's POSITION_INDEPENDENT_CODE: -fPIE, -pie; a static PIE with COND_STATIC)"
       ${pie_by_default})
option(COND_STACK_PROTECTOR "Compile with -fstack-protector-strong" ON)
option(COND_FORTIFY "Define _FORTIFY_SOURCE (3 where supported, else 2) in every build type whose flags optimise, unless the builder's flags set a level" ON)
option(COND_RELRO "Link with -z relro: relocated data read-only after start-up" ON)
option(COND_BIND_NOW "Link with -z now: resolve every imported function at start-up" OFF)

# Position-independent code through CMake's own property, so that each target
# gets what it needs: an executable -fPIE at compile and link (-pie), a
# shared module -fPIC and no -pie. check_pie_supported() makes CMake pass the
# link's half (policy CMP0083) and fails where the toolchain cannot link one.
# The program's static library goes into executables only, so its objects
# are compiled as theirs, with the executables' option: -fPIC, which CMake
# would choose for a library, keeps g++ from inlining calls between the
# library's own functions. Switched off, CMake links with -no-pie, and -fno-pie
# takes away the PIE code that g++ on Debian would otherwise compile.
set(CMAKE_POSITION_INDEPENDENT_CODE ${COND_PIE})
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
if(NOT COND_PIE)
  add_compile_options(-fno-pie)
endif()

# A fully static program (COND_STATIC) is a static PIE when PIE is on: -pie
# beside -static would silently give a static program at a fixed address.
# GCC takes the last of -pie and -static-pie, and CMake puts its -pie after
# the link options, so -static-pie goes with the libraries, after it
# (link_like_cond). clang takes -static-pie or -static wherever it stands and
# then calls CMake's -pie or -no-pie unused.
if(COND_PIE)
  set(COND_STATIC_LINK_OPTION "")
  set(COND_STATIC_LINK_LIBRARY -static-pie)
else()
  set(COND_STATIC_LINK_OPTION -static)
  set(COND_STATIC_LINK_LIBRARY "")
endif()
if(CMAKE_C_COMPILER_ID STREQUAL "Clang")
  list(APPEND COND_STATIC_LINK_OPTION -Wno-unused-command-line-argument)
endif()

if(COND_STACK_PROTECTOR)
  add_compile_options(-fstack-protector-strong)
endif()

# The checks need the optimiser's object sizes (glibc warns without -O), and
# the sanitizers bring checks of their own that the fortified functions hide.
# Level 3 also checks objects whose size is known only at run time; glibc
# gives it only with a compiler that has __builtin_dynamic_object_size and
# quietly falls back to level 2 otherwise, so the level is taken from what
# the C library makes of it. The -U drops a level that the compiler itself
# may predefine, so that there is no redefinition to warn about.
if(COND_FORTIFY AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=address")
  include(CheckSourceCompiles)
  set(fortify_level_probe [[
#include <stdio.h>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error no level 3
#endif
int main(void) { return 0; }
]])
  set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  set(CMAKE_REQUIRED_QUIET ON)
  check_source_compiles(C "${fortify_level_probe}" COND_C_FORTIFY_3)
  check_source_compiles(CXX "${fortify_level_probe}" COND_CXX_FORTIFY_3)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_QUIET)
  # Kept in the cache for bench/run.py and the tests, which report it.
  if(COND_C_FORTIFY_3 AND COND_CXX_FORTIFY_3)
    set(COND_FORTIFY_LEVEL 3 CACHE INTERNAL "The _FORTIFY_SOURCE level that the build adds")
  else()
    set(COND_FORTIFY_LEVEL 2 CACHE INTERNAL "The _FORTIFY_SOURCE level that the build adds")
  endif()
  # Flags for all build types come first on the compile line, then those of
  # the build type, then ours: a level in either of the builder's would be
  # overridden by ours, so then we add none, per build type and language.
  # Every build type whose flags optimise gets the level, a packager's None
  # (which adds no flags of its own to the builder's -O2) as much as Release;
  # one that does not optimise, Debug as CMake sets it, gets none.
  set(configs Release RelWithDebInfo MinSizeRel Debug None ${CMAKE_BUILD_TYPE} ${CMAKE_CONFIGURATION_TYPES})
  list(REMOVE_DUPLICATES configs)
  foreach(config IN LISTS configs)
    string(TOUPPER ${config} config_upper)
    foreach(lang C CXX)
      set(flags " ${CMAKE_${lang}_FLAGS} ${CMAKE_${lang}_FLAGS_${config_upper}}")
      # The last -O decides, as for the compiler; -O0 is none.
      string(REGEX MATCHALL "[ \t]-O[^ \t]*" levels "${flags}")
      list(POP_BACK levels optimisation)
      if(flags MATCHES "_FORTIFY_SOURCE" OR NOT optimisation OR optimisation MATCHES "-O0$")
        continue()
      endif()
      add_compile_options(
        "$<$<AND:$<CONFIG:${config}>,$<COMPILE_LANGUAGE:${lang}>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${COND_FORTIFY_LEVEL}>")
    endforeach()
  endforeach()
endif()

if(COND_RELRO)
  add_link_options(LINKER:-z,relro)
else()
  add_link_options(LINKER:-z,norelro)
endif()
if(COND_BIND_NOW)
  add_link_options(LINKER:-z,now)
endif()
