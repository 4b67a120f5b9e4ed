# Included before project(). CMake takes CFLAGS, CXXFLAGS and LDFLAGS from the
# environment when it first sets up a build tree, but not CPPFLAGS, where a
# packager's tools put the preprocessor's flags (dpkg-buildflags: -Wdate-time
# and the builder's -D_FORTIFY_SOURCE). They go in front of CFLAGS and
# CXXFLAGS, as make's rules put them, and so reach every compile of either
# language through CMAKE_C_FLAGS and CMAKE_CXX_FLAGS, where the hardening
# reads the builder's own fortify level. Only where those flags are not in the
# cache yet, as CMake reads the environment itself: a build tree that already
# has them, or that is given them with -D, keeps them as they are.
if(NOT "$ENV{CPPFLAGS}" STREQUAL "")
  if(NOT DEFINED CACHE{CMAKE_C_FLAGS})
    set(ENV{CFLAGS} "$ENV{CPPFLAGS} $ENV{CFLAGS}")
  endif()
  if(NOT DEFINED CACHE{CMAKE_CXX_FLAGS})
    set(ENV{CXXFLAGS} "$ENV{CPPFLAGS} $ENV{CXXFLAGS}")
  endif()
endif()
