# Read by CPack before it builds a package. Every time stamp in the package is
# SOURCE_DATE_EPOCH, so that two builds of one commit give the same bytes. A
# value from the environment stands; else, in a git checkout of the source
# tree, the time of its last commit; else the date of the changelog's latest
# entry, as dpkg-buildpackage takes it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "")
  set(source_dir "${CPACK_COND_SOURCE_DIR}")
  execute_process(COMMAND git -C "${source_dir}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top_level RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0)
    # Only the source tree's own history: not that of a repository that
    # merely holds an unpacked source tree somewhere inside.
    file(REAL_PATH "${top_level}" top_level)
    file(REAL_PATH "${source_dir}" source_dir)
    if(top_level STREQUAL source_dir)
      execute_process(COMMAND git -C "${source_dir}" log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "${source_dir}/changelog" -S Timestamp
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time stamp for the package: no git history, and dpkg-parsechangelog "
      "(Debian package dpkg-dev) could not read ${source_dir}/changelog")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

# A cross build's package: dpkg-shlibdeps, which CPack runs, reads the
# program as one of the target's, with the target's objdump.
if(CPACK_COND_HOST_ARCHITECTURE)
  set(ENV{DEB_HOST_ARCH} "${CPACK_COND_HOST_ARCHITECTURE}")
endif()

# The release archive: its own layout, without the Debian package's.
if(CPACK_GENERATOR STREQUAL "TGZ")
  if(NOT CPACK_COND_ARCHIVE_STAGE)
    message(FATAL_ERROR "the release archive comes from the musl build: "
      "cmake --preset musl && cmake --build --preset musl && (cd build-musl && cpack -G TGZ)")
  endif()
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_COND_ARCHIVE_NAME}")
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_PRE_BUILD_SCRIPTS "${CPACK_COND_ARCHIVE_STAGE}")
  set(CPACK_POST_BUILD_SCRIPTS "${CPACK_COND_ARCHIVE_PACK}")
endif()
