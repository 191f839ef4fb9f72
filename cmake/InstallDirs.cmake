# Where an installed Mirelo Chat lives, relative to the install prefix. The
# program itself goes to a folder of its own, out of the PATH: the command
# users start is a launcher that first moves into their data folder.
include(GNUInstallDirs)
set(MIRELO_PROGRAM_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/mirelo-chat)
set(MIRELO_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/mirelo-chat)
foreach(dir IN ITEMS MIRELO_PROGRAM_INSTALL_DIR MIRELO_DATA_INSTALL_DIR CMAKE_INSTALL_BINDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the prefix, so that an installed copy can be moved")
  endif()
endforeach()
# The program finds its pictures and sounds by this path from its own folder.
file(RELATIVE_PATH MIRELO_DATA_FROM_PROGRAM
  /prefix/${MIRELO_PROGRAM_INSTALL_DIR} /prefix/${MIRELO_DATA_INSTALL_DIR})
file(RELATIVE_PATH MIRELO_PROGRAM_FROM_LAUNCHER
  /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${MIRELO_PROGRAM_INSTALL_DIR}/mirelo-chat)
