# For the CPack staging scripts: the install and those scripts give files fixed
# modes, but directories are made through the umask, so every directory under
# root is made rwxr-xr-x, whoever builds.
function(make_staged_directories_public root)
  file(GLOB_RECURSE directories LIST_DIRECTORIES true "${root}/*")
  foreach(directory IN LISTS directories)
    if(IS_DIRECTORY "${directory}" AND NOT IS_SYMLINK "${directory}")
      file(CHMOD "${directory}" DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endfunction()
