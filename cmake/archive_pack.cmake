# Run by CPack after it built the release archive. CPack adds the members in
# the order in which the file system lists them, and no entry for the top
# directory. The archive is made again from its own contents by GNU tar: the
# top directory first, then every member sorted by name, bytewise; the modes
# as staged (archive_stage.cmake), the top directory rwxr-xr-x as well; every
# entry owned by 0/0 without names and dated SOURCE_DATE_EPOCH; gzipped
# without file name or time stamp (gzip -9n). So the same contents give the
# same bytes, on any file system.
set(ENV{LC_ALL} C)
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  if(NOT archive MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  set(tree "${archive}.contents")
  set(top "${CPACK_PACKAGE_FILE_NAME}")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}")
  execute_process(COMMAND tar -xpzf "${archive}" -C "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT IS_DIRECTORY "${tree}/${top}")
    message(FATAL_ERROR "tar could not unpack ${archive} into ${tree}, or it holds no ${top}/")
  endif()
  file(CHMOD "${tree}/${top}" DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  execute_process(
    COMMAND tar --create --format=gnu --sort=name --numeric-owner --owner=0 --group=0
            "--mtime=@$ENV{SOURCE_DATE_EPOCH}" --file=- -C "${tree}" "${top}"
    COMMAND gzip -9n
    OUTPUT_FILE "${archive}.new" RESULTS_VARIABLE statuses)
  if(NOT statuses STREQUAL "0;0")
    message(FATAL_ERROR "tar and gzip could not pack ${tree}/${top} again (status ${statuses})")
  endif()
  file(RENAME "${archive}.new" "${archive}")
  file(REMOVE_RECURSE "${tree}")
endforeach()
