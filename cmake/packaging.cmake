# Installation, the Debian package built by CPack, and the tests of both.
include(GNUInstallDirs)

install(TARGETS cond RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/cond.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(COND_PACKAGE_MAINTAINER "cond maintainers <maintainers@users.noreply.c-seed-2d4c27bf.example>"
  CACHE STRING "Maintainer field of the Debian package: a name and an address in angle brackets")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cond)
set(CPACK_PACKAGE_CONTACT "${COND_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${COND_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "evaluate a conditional expression")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "cond evaluates its arguments as one conditional expression and answers\n"
  "through its exit status: 0 when the expression is true, 1 when it is false\n"
  "or absent, 2 for an invalid expression or a malformed operand. It tests\n"
  "strings, integers of any length, file types, permissions, times and\n"
  "terminals, and combines the tests with negation, conjunction, disjunction\n"
  "and parentheses. It is meant for shell scripts and needs only the C\n"
  "library.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (from dpkg-dev) derives the C library dependency from the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A cross build's package is for its target: Debian's name of the
# architecture that the compiler builds for (dpkg-architecture, from
# dpkg-dev). dpkg-shlibdeps then reads the program with the target's
# binutils and finds the target's C library: installed beside the host's
# (i386), or in the run-time root that the cross toolchain files name, whose
# DEBIAN/symbols is the C library package's own.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine
    OUTPUT_VARIABLE target_type OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND dpkg-architecture -t${target_type} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE target_architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND dpkg-architecture -t${target_type} -qDEB_HOST_MULTIARCH
    OUTPUT_VARIABLE target_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(COND_PACKAGE_ARCHITECTURE "${target_architecture}" CACHE STRING
    "Architecture field of the Debian package of a cross build")
  if(NOT COND_PACKAGE_ARCHITECTURE)
    message(WARNING "cond: no Debian architecture for the target ${target_type} (dpkg-architecture "
      "from dpkg-dev); give it with -DCOND_PACKAGE_ARCHITECTURE=NAME before cpack")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${COND_PACKAGE_ARCHITECTURE}")
  set(CPACK_COND_HOST_ARCHITECTURE "${COND_PACKAGE_ARCHITECTURE}")
  if(COND_CROSS_ROOT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      "${COND_CROSS_ROOT}/lib/${target_multiarch}" "${COND_CROSS_ROOT}/usr/lib/${target_multiarch}"
      "${COND_CROSS_ROOT}/lib")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Read by the scripts below, which run inside cpack.
set(CPACK_COND_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_COND_STATIC ${COND_STATIC})
set(CPACK_COND_PIE ${COND_PIE})
set(CPACK_COND_STRIP "${CMAKE_STRIP}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project_config.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_installed_size.cmake)

# The static release archive, from the musl build alone: cpack -G TGZ gives
# cond-VERSION-ARCH-linux-musl.tar.gz with the stripped program, the manual
# page, LICENSE and README.md (cpack_project_config.cmake, archive_stage.cmake),
# packed again in a fixed order (archive_pack.cmake).
if(COND_LIBC STREQUAL "musl")
  set(CPACK_COND_ARCHIVE_NAME "cond-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}-linux-musl")
  set(CPACK_COND_ARCHIVE_STAGE ${CMAKE_CURRENT_LIST_DIR}/archive_stage.cmake)
  set(CPACK_COND_ARCHIVE_PACK ${CMAKE_CURRENT_LIST_DIR}/archive_pack.cmake)
endif()
include(CPack)

if(COND_TESTING)
  set(packaging_test_env
    COND_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    COND_BINARY_DIR=${PROJECT_BINARY_DIR}
    COND_PROGRAM=$<TARGET_FILE:cond>
    COND_PROGRAM_ON_GLIBC=${COND_PROGRAM_ON_GLIBC}
    COND_FAILING_CLOSE=$<TARGET_FILE:failing_close>
    CMAKE_COMMAND=${CMAKE_COMMAND}
    CPACK_COMMAND=${CMAKE_CPACK_COMMAND})
  foreach(check lint mandoc operators examples statements layout environment)
    add_test(NAME man_page.${check} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/man_page_test.sh ${check})
    set_tests_properties(man_page.${check} PROPERTIES ENVIRONMENT "${packaging_test_env}")
  endforeach()
  # Without mandoc the check is skipped, and says so.
  set_tests_properties(man_page.mandoc PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME install.prefix_and_destdir COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh)
  set_tests_properties(install.prefix_and_destdir PROPERTIES ENVIRONMENT "${packaging_test_env}")
  # A package ships a program that needs the C library alone, which a
  # sanitizer build is not.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    foreach(check deb reproducible lintian)
      add_test(NAME package.${check} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package_test.sh ${check})
      set_tests_properties(package.${check} PROPERTIES ENVIRONMENT "${packaging_test_env}"
        RESOURCE_LOCK install_manifest)
    endforeach()
    # Without lintian the check is skipped, and says so.
    set_tests_properties(package.lintian PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  # The release archive of the musl build.
  if(COND_LIBC STREQUAL "musl")
    foreach(check contents reproducible)
      add_test(NAME archive.${check} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/archive_test.sh ${check})
      set_tests_properties(archive.${check} PROPERTIES ENVIRONMENT "${packaging_test_env}"
        RESOURCE_LOCK install_manifest)
    endforeach()
  endif()
  # The checks by lintian and mandoc look for their tool when they run and
  # are skipped without it; said here too, since CTest shows no reason.
  foreach(tool_test lintian:package.lintian mandoc:man_page.mandoc)
    string(REPLACE ":" ";" tool_test "${tool_test}")
    list(GET tool_test 0 tool)
    list(GET tool_test 1 test)
    find_program(tool_path ${tool} NO_CACHE)
    if(NOT tool_path)
      message(STATUS "${tool} not found (Debian package ${tool}): the test ${test} will be skipped")
    endif()
  endforeach()
  # Every install of the build tree rewrites its install_manifest.txt.
  set_tests_properties(install.prefix_and_destdir PROPERTIES RESOURCE_LOCK install_manifest)
endif()
