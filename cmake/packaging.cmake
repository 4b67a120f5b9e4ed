# Installation, the static release archive of the musl build, and the tests
# of both and of the Debian package. The Debian package is debian/'s, built
# by dpkg-buildpackage and debhelper, which install through the rules here.
include(GNUInstallDirs)

install(TARGETS cond RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/cond.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The static release archive, from the musl build alone: cpack gives
# cond-VERSION-ARCH-linux-musl.tar.gz with the stripped program, the manual
# page, LICENSE and a README of its own (archive_stage.cmake), packed again
# in a fixed order with fixed owners, modes and time stamps
# (archive_pack.cmake).
if(COND_LIBC STREQUAL "musl")
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_NAME cond)
  set(CPACK_PACKAGE_FILE_NAME "cond-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}-linux-musl")
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_STRIP_FILES ON)
  # Read by the scripts below, which run inside cpack.
  set(CPACK_COND_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/archive_stage.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/archive_pack.cmake)
  include(CPack)
endif()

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
  # Every install of the build tree rewrites its install_manifest.txt.
  set_tests_properties(install.prefix_and_destdir PROPERTIES ENVIRONMENT "${packaging_test_env}"
    RESOURCE_LOCK install_manifest)
  # The Debian package, built from the source tree whatever this build tree
  # is: a test of the build system (label buildsystem), the same in every
  # build tree, which CI runs in one build alone. Skipped, saying why, where
  # a tool is missing or the source tree is not a git checkout.
  foreach(check deb reproducible lintian blhc)
    add_test(NAME package.${check} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package_test.sh ${check})
    set_tests_properties(package.${check} PROPERTIES ENVIRONMENT "${packaging_test_env}"
      SKIP_RETURN_CODE 77 LABELS buildsystem)
  endforeach()
  # The release archive of the musl build. The umask check packs as an
  # ordinary user too, and is skipped, saying why, where that user cannot
  # read the source tree (a checkout in root's home, say).
  if(COND_LIBC STREQUAL "musl")
    foreach(check contents reproducible umask)
      add_test(NAME archive.${check} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/archive_test.sh ${check})
      set_tests_properties(archive.${check} PROPERTIES ENVIRONMENT "${packaging_test_env}"
        RESOURCE_LOCK install_manifest SKIP_RETURN_CODE 77)
    endforeach()
  endif()
  # The tools that some checks look for when they run, skipped without them;
  # said here too, since CTest shows no reason.
  foreach(tool_tests lintian:lintian:package.lintian blhc:blhc:package.blhc
          dh:debhelper:package.* mandoc:mandoc:man_page.mandoc)
    string(REPLACE ":" ";" tool_tests "${tool_tests}")
    list(GET tool_tests 0 tool)
    list(GET tool_tests 1 package)
    list(GET tool_tests 2 tests)
    unset(tool_path)
    find_program(tool_path ${tool} NO_CACHE)
    if(NOT tool_path)
      message(STATUS "${tool} not found (Debian package ${package}): ${tests} will be skipped")
    endif()
  endforeach()
endif()
