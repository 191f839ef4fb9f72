# Runs in cpack after the staged install, before the package is made. CMake
# makes the folders on the way to an installed file with the umask of
# whoever builds the package, and a strict one (077) would ship folders such
# as /usr/libexec/mirelo-chat closed to every user but root. Every folder of
# the package gets the usual mode instead.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
set(folders)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    list(APPEND folders "${entry}")
  endif()
endforeach()
file(CHMOD ${folders}
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
