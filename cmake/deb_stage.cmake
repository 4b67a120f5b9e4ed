# Run by CPack in the staging tree before it builds the package: Debian's
# layout around the installed files. Manual pages and the changelog are
# gzipped without file name or time stamp (gzip -9n), so that rebuilds are
# identical; the licence becomes the package's copyright file, in Debian's
# machine-readable format. The plain install keeps cond.1 as it is and
# installs neither file.
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${staged}/share/doc/${CPACK_PACKAGE_NAME}")

function(gzip_to source target)
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${source}")
  endif()
  file(CHMOD "${target}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

file(GLOB_RECURSE man_pages "${staged}/share/man/man[1-9]/*.[1-9]")
if(NOT man_pages)
  message(FATAL_ERROR "no manual page in ${staged}")
endif()
foreach(page IN LISTS man_pages)
  gzip_to("${page}" "${page}.gz")
  file(REMOVE "${page}")
endforeach()

# The install's strip leaves the compilers' version strings (.comment) and
# .note; Debian's dh_strip removes both from every program it packages, and
# so does this.
if(CPACK_STRIP_FILES)
  execute_process(COMMAND "${CPACK_COND_STRIP}" --remove-section=.comment --remove-section=.note
    "${staged}/bin/${CPACK_PACKAGE_NAME}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_COND_STRIP} could not remove .comment from ${staged}/bin/${CPACK_PACKAGE_NAME}")
  endif()
endif()

file(MAKE_DIRECTORY "${doc}")
gzip_to("${CPACK_COND_SOURCE_DIR}/changelog" "${doc}/changelog.gz")

# LICENSE: a title, the copyright line, then the licence text. The copyright
# file gives the text as the continuation lines of its License field: each
# line indented by one space, an empty line written as " .".
file(READ "${CPACK_COND_SOURCE_DIR}/LICENSE" licence)
if(NOT licence MATCHES "^ISC License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the ISC licence with one copyright line")
endif()
set(holders "${CMAKE_MATCH_1}")
string(REPLACE "\n" "\n " text " ${CMAKE_MATCH_2}")
string(REPLACE "\n \n" "\n .\n" text "${text}")
file(WRITE "${doc}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holders}\n"
  "License: ISC\n"
  "${text}\n")
file(CHMOD "${doc}/copyright" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# A static program is what COND_STATIC asks for, and lintian flags it: as a
# static PIE it has no program interpreter and passes for a shared library,
# without PIE it is a statically linked binary. The override says so.
if(CPACK_COND_STATIC)
  if(CPACK_COND_PIE)
    string(CONCAT override "# Configured with COND_STATIC and COND_PIE: a static PIE program, which has\n"
      "# no program interpreter, like a shared library, but is none.\n"
      "cond: shared-library-lacks-prerequisites [usr/bin/cond]\n")
  else()
    string(CONCAT override "# Configured with COND_STATIC: statically linked on purpose.\n"
      "cond: statically-linked-binary [usr/bin/cond]\n")
  endif()
  set(overrides "${staged}/share/lintian/overrides")
  file(MAKE_DIRECTORY "${overrides}")
  file(WRITE "${overrides}/${CPACK_PACKAGE_NAME}" "${override}")
  file(CHMOD "${overrides}/${CPACK_PACKAGE_NAME}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/staged_directory_modes.cmake)
make_staged_directories_public("${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
