# Installation, the Debian package built by CPack, and the tests of both.
include(GNUInstallDirs)

install(TARGETS cond RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/cond.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cond)
set(CPACK_PACKAGE_CONTACT "cond maintainers <maintainers@users.noreply.c-seed-2d4c27bf.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "evaluate a conditional expression")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "cond evaluates its arguments as one conditional expression and answers\n"
  "through its exit status: 0 when the expression is true, 1 when it is false,\n"
  "2 when the arguments are not a valid expression. It tests strings, integers\n"
  "of any length, file types, permissions, times and terminals, and combines\n"
  "the tests with negation, conjunction, disjunction and parentheses. It is\n"
  "meant for shell scripts and needs only the C library.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (from dpkg-dev) derives the C library dependency from the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian ships manual pages compressed; the plain install keeps cond.1 as it is.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_man_pages.cmake)
include(CPack)

if(COND_TESTING)
  set(packaging_test_env
    COND_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    COND_BINARY_DIR=${PROJECT_BINARY_DIR}
    COND_PROGRAM=$<TARGET_FILE:cond>
    CMAKE_COMMAND=${CMAKE_COMMAND}
    CPACK_COMMAND=${CMAKE_CPACK_COMMAND})
  foreach(check lint mandoc operators examples)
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
    add_test(NAME package.deb COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package_test.sh)
    set_tests_properties(package.deb PROPERTIES ENVIRONMENT "${packaging_test_env}"
      RESOURCE_LOCK install_manifest)
  endif()
  # The check by mandoc looks for its tool when it runs and is skipped
  # without it; said here too, since CTest shows no reason.
  find_program(mandoc_path mandoc NO_CACHE)
  if(NOT mandoc_path)
    message(STATUS "mandoc not found (Debian package mandoc): the test man_page.mandoc will be skipped")
  endif()
  # Every install of the build tree rewrites its install_manifest.txt.
  set_tests_properties(install.prefix_and_destdir PROPERTIES RESOURCE_LOCK install_manifest)
endif()
