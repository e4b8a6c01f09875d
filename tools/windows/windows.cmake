# windows.cmake - the Windows build (mingw-w64): the top-level
# CMakeLists.txt includes this in place of the desktop's library when
# configured with the toolchain file tools/windows/mingw-w64.cmake
# (`make windows`), and then builds the same moxu_core, moxu_rules and
# moxu-capture on it, the demo on the Windows backend (src/windows), the
# packages (packaging/windows), the tests under wine (tests/windows) and
# the benchmark (bench/windows).
#
# Targets here:
#   allegro_windows   the library's Windows port, built by its own CMake
#                     with our patches (allegro.cmake), MOXU_ALLEGRO
# Settings:
#   MOXU_WINDOWS_OUTPUT  the folder the programs, the datafile and the
#                        packages go to (build/windows)
#   MOXU_NATIVE_BUILD    the desktop build folder: its moxu-capture is the
#                        reference of the tests under wine (read, never written)
# The programs are linked statically (no DLL beside them but the system's).
set(MOXU_WINDOWS_TOOLS ${CMAKE_SOURCE_DIR}/tools/windows)
set(MOXU_WINDOWS_OUTPUT ${CMAKE_SOURCE_DIR}/build/windows CACHE PATH
    "Where the Windows programs, the datafile and the packages are put")
set(MOXU_NATIVE_BUILD ${CMAKE_SOURCE_DIR}/build CACHE PATH
    "The desktop build folder (its moxu-capture is the reference of the tests under wine)")

include(${MOXU_WINDOWS_TOOLS}/allegro.cmake)
set(MOXU_ALLEGRO allegro_windows)

add_compile_options(-Wall -Wextra -Wformat=2 -O2)
# The C and C++ runtimes inside the programs: nothing to ship beside them.
add_link_options(-static -static-libgcc -static-libstdc++)

# The runner's POSIX signal calls in their Windows forms: compat/ for every
# target of this build, its implementation in moxu_core.
include_directories(${CMAKE_SOURCE_DIR}/src/windows/compat)
list(APPEND MOXU_CORE_SOURCES src/windows/posix.cpp)

# The datafile beside the programs (copied by the datafile target itself:
# a second rule on its output would run dat twice at once).
add_custom_command(TARGET datafile POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy ${MOXU_DATAFILE} ${MOXU_WINDOWS_OUTPUT}/moxu_data.dat
  VERBATIM)
