# Run by CPack after it built the release archive. CPack adds the members in
# the order in which the file system lists them, with the modes that the
# builder's umask left, and no entry for the top directory. The archive is
# made again from its own contents by GNU tar: the top directory first, then
# every member sorted by name, bytewise; every entry owned by 0/0 without
# names, dated SOURCE_DATE_EPOCH (archive_stage.cmake) and given the modes
# of an install: rwxr-xr-x for directories and the program, rw-r--r-- for
# the rest; gzipped without file name or time stamp (gzip -9n). So the same
# contents give the same bytes, whoever builds them under whatever umask, on
# any file system.
set(ENV{LC_ALL} C)
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  if(NOT archive MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  set(tree "${archive}.contents")
  set(top "${CPACK_PACKAGE_FILE_NAME}")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}")
  execute_process(COMMAND tar -xzf "${archive}" -C "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT IS_DIRECTORY "${tree}/${top}")
    message(FATAL_ERROR "tar could not unpack ${archive} into ${tree}, or it holds no ${top}/")
  endif()
  execute_process(
    COMMAND tar --create --format=gnu --sort=name --numeric-owner --owner=0 --group=0
            --mode=u=rwX,go=rX "--mtime=@$ENV{SOURCE_DATE_EPOCH}" --file=- -C "${tree}" "${top}"
    COMMAND gzip -9n
    OUTPUT_FILE "${archive}.new" RESULTS_VARIABLE statuses)
  if(NOT statuses STREQUAL "0;0")
    message(FATAL_ERROR "tar and gzip could not pack ${tree}/${top} again (status ${statuses})")
  endif()
  file(RENAME "${archive}.new" "${archive}")
  file(REMOVE_RECURSE "${tree}")
endforeach()
