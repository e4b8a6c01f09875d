# web.cmake - the web build (emcc): the top-level CMakeLists.txt includes
# this instead of the desktop build when configured with Emscripten's
# toolchain (emcmake cmake, or -DCMAKE_TOOLCHAIN_FILE=
# /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake).
#
# Targets:
#   allegro_web      the library's portable core (allegro.cmake)
#   moxu_core        the demo's own code, the desktop's sources
#   datafile         moxu_data.dat (tools/datafile.cmake, as on the desktop)
#   moxu-capture     the capture build (src/capture) as moxu-capture.js +
#                    moxu-capture.wasm, run by node
# Settings:
#   MOXU_NATIVE_BUILD   the desktop build folder, whose moxu-capture the node
#                       tests compare against
#   MOXU_WEB_OUTPUT     the folder the page is put in (build/web)
set(MOXU_WEB_TOOLS ${CMAKE_SOURCE_DIR}/tools/web)
set(MOXU_NATIVE_BUILD ${CMAKE_SOURCE_DIR}/build CACHE PATH
    "The desktop build folder (its moxu-capture is the reference of the node tests)")
set(MOXU_WEB_OUTPUT ${CMAKE_SOURCE_DIR}/build/web CACHE PATH
    "Where the page and its files are put")

include(${MOXU_WEB_TOOLS}/allegro.cmake)

# emcc runs its JavaScript optimiser on node with Debian's acorn, which
# node finds only through NODE_PATH.
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs")

add_compile_options(-Wall -Wextra -Wformat=2)
set(MOXU_ALLEGRO allegro_web)

# The demo's code, the same sources as the desktop's moxu_core.
add_library(moxu_core STATIC ${MOXU_CORE_SOURCES})
target_include_directories(moxu_core PUBLIC src)
target_compile_definitions(moxu_core PRIVATE
  "MOXU_DATA_PASSWORD=\"${MOXU_DATA_PASSWORD}\"")
target_compile_options(moxu_core PUBLIC -O2)
target_link_libraries(moxu_core PUBLIC allegro_web)

# The capture build under node: real files (NODERAWFS), node's environment
# and pipes written in order (node_run.js), so FIFOs, /dev/fd/N and
# /dev/stdout work as on the desktop; and the runtime's exit, which flushes
# a closing line without a line end.
add_subdirectory(src/rules)
target_compile_options(moxu_rules PRIVATE -O2)
add_executable(moxu-capture src/capture/capture.cpp)
target_link_libraries(moxu-capture PRIVATE moxu_core moxu_rules)
target_link_options(moxu-capture PRIVATE
  -O2 -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1
  "SHELL:--pre-js ${MOXU_WEB_TOOLS}/node_run.js")
set_target_properties(moxu-capture PROPERTIES
  SUFFIX .js
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LINK_DEPENDS ${MOXU_WEB_TOOLS}/node_run.js)

# Sizes and the speed of a full run against the desktop's (a benchmark that
# prints, not a test).
add_custom_target(web-capture-bench
  COMMAND sh ${MOXU_WEB_TOOLS}/bench_capture.sh ${MOXU_NATIVE_BUILD}/moxu-capture
          node $<TARGET_FILE:moxu-capture> ${MOXU_DATAFILE}
  DEPENDS moxu-capture datafile
  USES_TERMINAL)

# The browser's drivers and the page.
if(EXISTS ${CMAKE_SOURCE_DIR}/src/web/CMakeLists.txt)
  add_subdirectory(src/web)
endif()

enable_testing()
foreach(area node browser)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/web/${area}/CMakeLists.txt)
    add_subdirectory(tests/web/${area})
  endif()
endforeach()
foreach(dir bench/web)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
