# allegro.cmake - allegro_web: the portable core of Allegro 4.4.3.1
# compiled with emcc into a static library, from the upstream tree of
# Debian's source package (tools/fetch_allegro.cmake fetches it under
# allegro-src/ in the build folder at configure time).
#
# What is in it: everything of the library that is not a device driver
# (blitting and drawing in C, fonts and text, datafile, packfile with its
# password, LZSS, the mixer, config, unicode, the keyboard, timer, sound
# and graphics interfaces), plus the Unix file and mutex helpers, which
# Emscripten's libc serves.  What is not: the Unix system, X, sound and
# input drivers and their driver lists, which the program brings (what a
# backend provides, and which lists are required here: src/backend.h).

include(${CMAKE_SOURCE_DIR}/tools/fetch_allegro.cmake)

include(${ALLEGRO_UPSTREAM}/cmake/FileList.cmake)
set(ALLEGRO_WEB_FILES)
foreach(file IN LISTS ALLEGRO_SRC_FILES ALLEGRO_SRC_C_FILES)
  list(APPEND ALLEGRO_WEB_FILES ${ALLEGRO_UPSTREAM}/${file})
endforeach()
list(APPEND ALLEGRO_WEB_FILES
  ${ALLEGRO_UPSTREAM}/src/unix/ufile.c       # files and directories (file.c's platform half)
  ${ALLEGRO_UPSTREAM}/src/unix/uthreads.c    # _unix_create_mutex and friends (the mixer's lock)
  ${MOXU_WEB_TOOLS}/driver_lists.c)

# The two headers the library's own build would generate, for this target.
set(ALLEGRO_WEB_GENERATED ${CMAKE_BINARY_DIR}/allegro-include)
configure_file(${MOXU_WEB_TOOLS}/alplatf.h ${ALLEGRO_WEB_GENERATED}/allegro/platform/alplatf.h COPYONLY)
configure_file(${MOXU_WEB_TOOLS}/alunixac.h ${ALLEGRO_WEB_GENERATED}/allegro/platform/alunixac.h COPYONLY)

add_library(allegro_web STATIC ${ALLEGRO_WEB_FILES})
target_include_directories(allegro_web SYSTEM PUBLIC ${ALLEGRO_WEB_GENERATED} ${ALLEGRO_UPSTREAM}/include)
target_compile_definitions(allegro_web PUBLIC ALLEGRO_STATICLINK PRIVATE ALLEGRO_SRC)
# Upstream code, compiled as it stands: its warnings are not this project's.
target_compile_options(allegro_web PRIVATE -w -O2)
set_target_properties(allegro_web PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
