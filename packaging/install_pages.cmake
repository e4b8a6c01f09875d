# install_pages.cmake - run when installing: writes the manual pages with
# the absolute folders of the prefix being installed to, gzips them and
# installs them (DESTDIR honoured, entered in the install manifest).  It
# runs at install time because cpack and `cmake --install --prefix` choose
# the prefix after configuring.
#
# Set by packaging/CMakeLists.txt: MOXU_PAGES (the .in sources),
# MOXU_PAGES_WORK (a folder of the build tree), MOXU_VERSION and
# MOXU_INSTALL_{GAMESDIR,PROGRAMDIR,DATADIR,MANDIR}, relative to the prefix.
set(MOXU_GAMES "${CMAKE_INSTALL_PREFIX}/${MOXU_INSTALL_GAMESDIR}")
set(MOXU_PROGRAMS "${CMAKE_INSTALL_PREFIX}/${MOXU_INSTALL_PROGRAMDIR}")
set(MOXU_DATA "${CMAKE_INSTALL_PREFIX}/${MOXU_INSTALL_DATADIR}")

# A folder for each destination, as a cpack and a staging install may run
# at once.
string(MD5 tag "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(work "${MOXU_PAGES_WORK}/pages-${tag}")
file(MAKE_DIRECTORY "${work}")
set(pages)
foreach(source IN LISTS MOXU_PAGES)
  get_filename_component(page "${source}" NAME_WLE)
  configure_file("${source}" "${work}/${page}" @ONLY)
  # -n: no name or time stamp in the gzip header, so the result is the same
  # on every install.
  execute_process(COMMAND gzip -9n "${work}/${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${work}/${page} failed: ${status}")
  endif()
  list(APPEND pages "${work}/${page}.gz")
endforeach()
file(INSTALL ${pages} DESTINATION "${CMAKE_INSTALL_PREFIX}/${MOXU_INSTALL_MANDIR}/man6"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(REMOVE_RECURSE "${work}")
