# Run by CPack in the staging tree of the release archive before it packs it:
# LICENSE and the archive's own README beside bin/ and share/. The owners,
# modes and time stamps of the entries are set when archive_pack.cmake packs
# them again.
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  message(FATAL_ERROR "this build makes the static release archive alone (cpack -G TGZ); "
    "the Debian package is built by dpkg-buildpackage -us -uc -b in the source tree")
endif()

# The one time stamp of the archive: SOURCE_DATE_EPOCH from the environment;
# else, in a git checkout of the source tree, the time of its last commit;
# else that of the latest entry of debian/changelog, as dpkg-buildpackage
# takes it.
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
    execute_process(COMMAND dpkg-parsechangelog -l "${source_dir}/debian/changelog" -S Timestamp
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time stamp for the archive: no git history, and dpkg-parsechangelog "
      "(Debian package dpkg-dev) could not read ${source_dir}/debian/changelog")
  endif()
  # For archive_pack.cmake too, which runs in this process.
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

file(COPY_FILE "${CPACK_COND_SOURCE_DIR}/LICENSE" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/LICENSE")
file(COPY_FILE "${CPACK_COND_SOURCE_DIR}/cmake/archive_README" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/README")
