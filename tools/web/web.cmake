# web.cmake - the web build (emcc): the top-level CMakeLists.txt includes
# this in place of the desktop's library when configured with Emscripten's
# toolchain (emcmake cmake, or -DCMAKE_TOOLCHAIN_FILE=
# /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake), and then
# builds the same moxu_core, moxu_rules and moxu-capture on it, and the page
# (src/web).
#
# Targets here:
#   allegro_web      the library's portable core (allegro.cmake), MOXU_ALLEGRO
# Settings:
#   MOXU_NATIVE_BUILD   the desktop build folder, whose moxu-capture the node
#                       tests compare against (read, never written)
# The build writes only inside its own folder: the library's upstream tree
# (ALLEGRO_FETCHED, allegro-src/ by default), the datafile, moxu-capture.js,
# and the page, in MOXU_WEB_OUTPUT (page/).
set(MOXU_WEB_TOOLS ${CMAKE_SOURCE_DIR}/tools/web)
set(MOXU_NATIVE_BUILD ${CMAKE_SOURCE_DIR}/build CACHE PATH
    "The desktop build folder (its moxu-capture is the reference of the node tests)")
set(MOXU_WEB_OUTPUT ${CMAKE_BINARY_DIR}/page)

include(${MOXU_WEB_TOOLS}/allegro.cmake)
set(MOXU_ALLEGRO allegro_web)

# emcc runs its JavaScript optimiser on node with Debian's acorn, which
# node finds only through NODE_PATH.
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs")

# Every target at -O2 (the build type's -O3 before it is overridden).
add_compile_options(-Wall -Wextra -Wformat=2 -O2)

# Bulk memory (memory.copy, memory.fill): the compiler's copies and fills
# in the library and the demo, such as a blit's rows, become single wasm
# instructions instead of calls out to emcc's JavaScript memcpy.  Every
# engine the page is tested in runs it, and so does node; off for a
# browser that does not.
option(MOXU_WEB_BULK_MEMORY "Build the wasm with bulk memory operations" ON)
if(MOXU_WEB_BULK_MEMORY)
  add_compile_options(-mbulk-memory)
  add_link_options(-mbulk-memory)
endif()
