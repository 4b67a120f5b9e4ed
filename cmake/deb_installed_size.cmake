# Run by CPack after it built the package, to set two control fields that
# CPack 3.25 gets wrong or cannot write. Multi-Arch is "foreign": the program
# serves a package of any architecture that depends on it, since it has no
# interface but its command line and exit status. CPack gives as Installed-Size
# the byte sizes of all staged entries added up, directories at whatever size
# the file system reports for them. dpkg counts each regular file and symbolic
# link in KiB, rounded up, and every other entry as 1 KiB. The package is
# built again by dpkg-deb from its own contents with that count; the time
# stamps stay SOURCE_DATE_EPOCH (cpack_project_config.cmake), to which
# dpkg-deb clamps the rewritten control file.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.contents")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract failed on ${deb}")
  endif()

  set(size 0)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  foreach(entry IN LISTS entries)
    set(path "${tree}/${entry}")
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    elseif(IS_SYMLINK "${path}")
      file(READ_SYMLINK "${path}" target)
      string(LENGTH "${target}" bytes)
    elseif(IS_DIRECTORY "${path}")
      math(EXPR size "${size} + 1")
      continue()
    else()
      file(SIZE "${path}" bytes)
    endif()
    math(EXPR size "${size} + (${bytes} + 1023) / 1024")
  endforeach()

  set(control "${tree}/DEBIAN/control")
  file(READ "${control}" fields)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" fields "${fields}")
  if(NOT fields MATCHES "\nMulti-Arch: ")
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]+\n)" "\\1\\2Multi-Arch: foreign\n" fields "${fields}")
  endif()
  if(NOT fields MATCHES "\nMulti-Arch: foreign\n")
    message(FATAL_ERROR "no Architecture field in ${control} to put Multi-Arch after")
  endif()
  file(WRITE "${control}" "${fields}")
  file(CHMOD "${control}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build "${tree}" "${deb}"
    OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build failed on ${tree}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
