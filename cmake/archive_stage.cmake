# Run by CPack in the staging tree of the release archive before it packs it:
# LICENSE and README.md beside bin/ and share/, and the same modes whoever
# builds it, the files rw-r--r-- (the program rwxr-xr-x, as installed) and
# every directory rwxr-xr-x. Every entry takes SOURCE_DATE_EPOCH as its time
# (cpack_project_config.cmake sets it), which the archive keeps.
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

foreach(document LICENSE README.md)
  file(COPY_FILE "${CPACK_COND_SOURCE_DIR}/${document}" "${staged}/${document}")
  file(CHMOD "${staged}/${document}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/staged_directory_modes.cmake)
make_staged_directories_public("${staged}")

file(GLOB_RECURSE entries LIST_DIRECTORIES true "${staged}/*")
execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${entries} "${staged}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "touch could not set the time stamps in ${staged}")
endif()
