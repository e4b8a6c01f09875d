# fetch_allegro.cmake - ALLEGRO_UPSTREAM: the upstream tree of Allegro
# 4.4.3.1 from Debian's source package, for the builds that compile the
# library themselves (the web's, tools/web/allegro.cmake; Windows',
# tools/windows/allegro.cmake).
#
# tools/web/fetch_allegro.py runs `apt-get source allegro4.4` into
# ALLEGRO_FETCHED (allegro-src/ in the build folder unless set) at configure
# time, once: the tree it leaves is marked complete, and a later configure
# uses it as it is.  A fetch that fails stops the configure.
set(ALLEGRO_FETCHED ${CMAKE_BINARY_DIR}/allegro-src CACHE PATH
    "Where the Allegro 4.4.3.1 upstream tree is fetched and unpacked")
set(ALLEGRO_UPSTREAM ${ALLEGRO_FETCHED}/allegro-4.4.3.1)
if(NOT EXISTS ${ALLEGRO_UPSTREAM}/.complete)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/web/fetch_allegro.py ${ALLEGRO_FETCHED}
    RESULT_VARIABLE fetch_status)
  if(NOT fetch_status EQUAL 0)
    message(FATAL_ERROR "The Allegro 4.4.3.1 source could not be fetched (tools/web/fetch_allegro.py)")
  endif()
endif()
