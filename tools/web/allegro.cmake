# allegro.cmake - allegro_web: the portable core of Allegro 4.4.3.1
# compiled with emcc into a static library, from the upstream tree of
# Debian's source package (fetch_allegro.py puts it under allegro-src/ in
# the build folder at configure time).
#
# What is in it: everything of the library that is not a device driver
# (blitting and drawing in C, fonts and text, datafile, packfile with its
# password, LZSS, the mixer, config, unicode, the keyboard, timer, sound
# and graphics interfaces), plus the Unix file and mutex helpers, which
# Emscripten's libc serves.  What is not: the Unix system, X, sound and
# input drivers and their driver lists, which the program brings (what a
# backend provides, and which lists are required here: src/backend.h).

set(ALLEGRO_WEB_SOURCE ${CMAKE_BINARY_DIR}/allegro-src CACHE PATH
    "Where the Allegro 4.4.3.1 upstream tree is fetched and unpacked")
set(ALLEGRO_TREE ${ALLEGRO_WEB_SOURCE}/allegro-4.4.3.1)
if(NOT EXISTS ${ALLEGRO_TREE}/.complete)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${MOXU_WEB_TOOLS}/fetch_allegro.py ${ALLEGRO_WEB_SOURCE}
    RESULT_VARIABLE fetch_status)
  if(NOT fetch_status EQUAL 0)
    message(FATAL_ERROR "The Allegro 4.4.3.1 source could not be fetched (tools/web/fetch_allegro.py)")
  endif()
endif()

include(${ALLEGRO_TREE}/cmake/FileList.cmake)
set(ALLEGRO_WEB_FILES)
foreach(file IN LISTS ALLEGRO_SRC_FILES ALLEGRO_SRC_C_FILES)
  list(APPEND ALLEGRO_WEB_FILES ${ALLEGRO_TREE}/${file})
endforeach()
list(APPEND ALLEGRO_WEB_FILES
  ${ALLEGRO_TREE}/src/unix/ufile.c       # files and directories (file.c's platform half)
  ${ALLEGRO_TREE}/src/unix/uthreads.c    # _unix_create_mutex and friends (the mixer's lock)
  ${MOXU_WEB_TOOLS}/driver_lists.c)

# The two headers the library's own build would generate, for this target.
set(ALLEGRO_WEB_GENERATED ${CMAKE_BINARY_DIR}/allegro-include)
configure_file(${MOXU_WEB_TOOLS}/alplatf.h ${ALLEGRO_WEB_GENERATED}/allegro/platform/alplatf.h COPYONLY)
configure_file(${MOXU_WEB_TOOLS}/alunixac.h ${ALLEGRO_WEB_GENERATED}/allegro/platform/alunixac.h COPYONLY)

add_library(allegro_web STATIC ${ALLEGRO_WEB_FILES})
target_include_directories(allegro_web SYSTEM PUBLIC ${ALLEGRO_WEB_GENERATED} ${ALLEGRO_TREE}/include)
target_compile_definitions(allegro_web PUBLIC ALLEGRO_STATICLINK PRIVATE ALLEGRO_SRC)
# Upstream code, compiled as it stands: its warnings are not this project's.
target_compile_options(allegro_web PRIVATE -w -O2)
set_target_properties(allegro_web PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
