# Hardening of every program built here, the benchmark floor included, so
# that the floor keeps paying what cond pays. Each feature is an option of its
# own: a packager whose own flags carry a feature can leave ours out, and
# bench/run.py measures each as a build without it against a build with it.
# Switched off, a feature is taken away where g++, clang and ld on Debian
# would otherwise give it anyway (PIE, relro); the stack protector and
# _FORTIFY_SOURCE are merely not added, so that a packager's level stands.
# The four that are on cost nothing worth measuring (see README.md); immediate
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
option(COND_PIE "Build position-independent executables (-fPIE, -pie; a static PIE with COND_STATIC)"
       ${pie_by_default})
option(COND_STACK_PROTECTOR "Compile with -fstack-protector-strong" ON)
option(COND_FORTIFY "Define _FORTIFY_SOURCE=2 in the optimising build types" ON)
option(COND_RELRO "Link with -z relro: relocated data read-only after start-up" ON)
option(COND_BIND_NOW "Link with -z now: resolve every imported function at start-up" OFF)

# Given to every compile and link, the static library's objects included:
# they go into executables only, and -fPIC, which CMake would choose for a
# library, keeps g++ from inlining calls between the library's own functions.
if(COND_PIE)
  add_compile_options(-fPIE)
  add_link_options(-pie)
else()
  add_compile_options(-fno-pie)
  add_link_options(-no-pie)
endif()

# A fully static program (COND_STATIC) is a static PIE when PIE is on: -pie
# beside -static would silently give a static program at a fixed address.
if(COND_PIE)
  set(COND_STATIC_LINK_OPTION -static-pie)
else()
  set(COND_STATIC_LINK_OPTION -static)
endif()

if(COND_STACK_PROTECTOR)
  add_compile_options(-fstack-protector-strong)
endif()

# The checks need the optimiser's object sizes (glibc warns without -O), and
# the sanitizers bring checks of their own that the fortified functions hide.
# The -U drops a level that the compiler itself may predefine, so that there is
# no redefinition to warn about.
if(COND_FORTIFY AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=address")
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()

if(COND_RELRO)
  add_link_options(LINKER:-z,relro)
else()
  add_link_options(LINKER:-z,norelro)
endif()
if(COND_BIND_NOW)
  add_link_options(LINKER:-z,now)
endif()
