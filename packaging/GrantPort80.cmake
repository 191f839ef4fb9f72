# Runs at install time. Receiving needs UDP port 80, which only root may use
# unless the program carries the capability to bind it; only root can give
# it. A staged install (DESTDIR, as packaging does) leaves it to the
# package's own post-install step: the capability does not travel in a
# package. MIRELO_PROGRAM is the program's path below the prefix.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
set(program "${CMAKE_INSTALL_PREFIX}/${MIRELO_PROGRAM}")
set(how "To let it receive, run as root:\n  setcap cap_net_bind_service=+ep ${program}\nor let every program use ports from 80 up:\n  sysctl net.ipv4.ip_unprivileged_port_start=80")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(setcap_program setcap PATHS /usr/sbin /sbin)
if(NOT uid STREQUAL "0")
  message(NOTICE "Mirelo Chat: not installing as root, so ${program} could not be given the capability to receive on UDP port 80. ${how}")
elseif(NOT setcap_program)
  message(NOTICE "Mirelo Chat: setcap (Debian package libcap2-bin) is missing, so ${program} could not be given the capability to receive on UDP port 80. ${how}")
else()
  execute_process(COMMAND ${setcap_program} cap_net_bind_service=+ep ${program}
    RESULT_VARIABLE result ERROR_VARIABLE error)
  if(result EQUAL 0)
    message(STATUS "Mirelo Chat: ${program} may receive on UDP port 80 (cap_net_bind_service)")
  else()
    message(NOTICE "Mirelo Chat: setcap failed (${error}), so ${program} cannot receive on UDP port 80. ${how}")
  endif()
endif()
