# windows.cmake - the Windows build (mingw-w64): the top-level
# CMakeLists.txt includes this instead of the desktop build when configured
# with the toolchain file tools/windows/mingw-w64.cmake (`make windows`).
#
# Targets:
#   allegro_windows   the library, built by its own CMake (allegro.cmake)
#   moxu_core         the demo's own code, the desktop's sources
#   moxu              the demo on the Windows backend (src/windows)
#   moxu-capture      the capture build (src/capture), a console program
#   datafile          moxu_data.dat (tools/datafile.cmake, as on the desktop)
#   windows-zip       moxu-windows.zip: the portable folder
#   windows-setup     moxu-setup.exe: the NSIS installer (packaging/windows)
#   windows-bench     figures under wine (bench/windows; not built by default)
# All of them but the benchmark by default.  The programs are linked statically (no DLL beside
# them but the system's) and put, with the datafile, in MOXU_WINDOWS_OUTPUT.
# Settings:
#   MOXU_WINDOWS_OUTPUT  the folder the programs and packages go to (build/windows)
#   MOXU_NATIVE_BUILD    the desktop build folder: its moxu-capture is the
#                        reference of the tests under wine
set(MOXU_WINDOWS_TOOLS ${CMAKE_SOURCE_DIR}/tools/windows)
set(MOXU_WINDOWS_OUTPUT ${CMAKE_SOURCE_DIR}/build/windows CACHE PATH
    "Where the Windows programs, the datafile and the packages are put")
set(MOXU_NATIVE_BUILD ${CMAKE_SOURCE_DIR}/build CACHE PATH
    "The desktop build folder (its moxu-capture is the reference of the tests under wine)")

include(${MOXU_WINDOWS_TOOLS}/allegro.cmake)

add_compile_options(-Wall -Wextra -Wformat=2 -O2)
# The C and C++ runtimes inside the programs: nothing to ship beside them.
add_link_options(-static -static-libgcc -static-libstdc++)

# The demo's code, the same sources as the desktop's.  An object library:
# main.cpp's END_OF_MAIN() is WinMain here, which nothing else refers to,
# so from an archive the linker would leave it out.  compat/ gives the
# runner's POSIX signal calls their Windows forms (src/windows/posix.cpp).
add_library(moxu_core OBJECT ${MOXU_CORE_SOURCES} src/windows/posix.cpp)
target_include_directories(moxu_core PUBLIC src src/windows/compat)
target_compile_definitions(moxu_core PRIVATE
  "MOXU_DATA_PASSWORD=\"${MOXU_DATA_PASSWORD}\"")
target_link_libraries(moxu_core PUBLIC allegro_windows)

# The demo: a window program (no console of its own), on the backend of
# src/windows.
add_subdirectory(src/windows)
add_executable(moxu WIN32 src/pace.cpp)
target_link_libraries(moxu PRIVATE moxu_core moxu_windows)

# The capture build, a console program: its outputs are files, its messages
# go to the console it was started from.
add_executable(moxu-capture src/capture/capture.cpp)
target_link_libraries(moxu-capture PRIVATE moxu_core)

set_target_properties(moxu moxu-capture PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${MOXU_WINDOWS_OUTPUT})

# The datafile beside the programs (copied by the datafile target itself:
# a second rule on its output would run dat twice at once).
add_custom_command(TARGET datafile POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy ${MOXU_DATAFILE} ${MOXU_WINDOWS_OUTPUT}/moxu_data.dat
  VERBATIM)

# The zip and the installer.
add_subdirectory(packaging/windows)

enable_testing()
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/windows/CMakeLists.txt)
  add_subdirectory(tests/windows)
  add_subdirectory(bench/windows)
endif()
