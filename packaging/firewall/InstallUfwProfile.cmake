# Runs at install time. ufw reads application profiles only below /etc, so
# an install into /usr puts the profile there, as GNUInstallDirs places
# /usr's configuration; any other prefix keeps it below its own etc.
# MIRELO_UFW_PROFILE is the profile's source.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(etc /etc)
else()
  set(etc "${CMAKE_INSTALL_PREFIX}/etc")
endif()
file(INSTALL DESTINATION "${etc}/ufw/applications.d" TYPE FILE RENAME mirelo-chat FILES "${MIRELO_UFW_PROFILE}")
