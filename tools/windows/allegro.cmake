# allegro.cmake - allegro_windows: Allegro 4.4.3.1 for 64-bit Windows, a
# static library built by the library's own CMake with the mingw-w64
# toolchain (mingw-w64.cmake), from the upstream tree of Debian's source
# package (tools/fetch_allegro.cmake, the same tree the web build compiles,
# fetched into this build's own folder)
# with the patches in patches/ applied (patches/README.md says why each).
#
# The fetched tree is left as it is: the build copies it, patches the copy
# and builds that, all under this build folder.  Editing a patch rebuilds
# the library from a fresh copy.  Only the library: no add-ons, examples,
# tools, tests or documentation.
include(ExternalProject)

include(${CMAKE_SOURCE_DIR}/tools/fetch_allegro.cmake)

find_program(PATCH_TOOL patch REQUIRED)
file(GLOB ALLEGRO_PATCHES ${MOXU_WINDOWS_TOOLS}/patches/*.patch)
list(SORT ALLEGRO_PATCHES)
set(allegro_patch_commands)
foreach(patch IN LISTS ALLEGRO_PATCHES)
  list(APPEND allegro_patch_commands COMMAND ${PATCH_TOOL} -p1 -s -N -i ${patch})
endforeach()

set(ALLEGRO_WIN_SOURCE ${CMAKE_BINARY_DIR}/allegro/source)
set(ALLEGRO_WIN_BUILD ${CMAKE_BINARY_DIR}/allegro/build)
set(ALLEGRO_WIN_LIBRARY ${ALLEGRO_WIN_BUILD}/lib/liballeg.a)
ExternalProject_Add(allegro_windows_build
  PREFIX ${CMAKE_BINARY_DIR}/allegro
  DOWNLOAD_DIR ${CMAKE_BINARY_DIR}/allegro
  SOURCE_DIR ${ALLEGRO_WIN_SOURCE}
  BINARY_DIR ${ALLEGRO_WIN_BUILD}
  DOWNLOAD_COMMAND ${CMAKE_COMMAND} -E rm -rf ${ALLEGRO_WIN_SOURCE}
          COMMAND ${CMAKE_COMMAND} -E copy_directory ${ALLEGRO_UPSTREAM} ${ALLEGRO_WIN_SOURCE}
  PATCH_COMMAND ${allegro_patch_commands}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${MOXU_WINDOWS_TOOLS}/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DSHARED=off
    -DWANT_ALLEGROGL=off -DWANT_LOADPNG=off -DWANT_LOGG=off -DWANT_JPGALLEG=off
    -DWANT_EXAMPLES=off -DWANT_TOOLS=off -DWANT_TESTS=off -DWANT_DOCS=off
    -Wno-dev
    # Upstream code, compiled as it stands: its warnings are not this project's.
    -DCMAKE_C_FLAGS=-w
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${ALLEGRO_WIN_LIBRARY}
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON)
ExternalProject_Add_StepDependencies(allegro_windows_build download
  ${ALLEGRO_PATCHES} ${MOXU_WINDOWS_TOOLS}/mingw-w64.cmake)

# The headers: the upstream ones, and alplatf.h that the library's build
# writes into its build folder.
file(MAKE_DIRECTORY ${ALLEGRO_WIN_SOURCE}/include ${ALLEGRO_WIN_BUILD}/include)
add_library(allegro_windows STATIC IMPORTED GLOBAL)
add_dependencies(allegro_windows allegro_windows_build)
set_target_properties(allegro_windows PROPERTIES
  IMPORTED_LOCATION ${ALLEGRO_WIN_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES "${ALLEGRO_WIN_BUILD}/include;${ALLEGRO_WIN_SOURCE}/include"
  INTERFACE_COMPILE_DEFINITIONS ALLEGRO_STATICLINK
  # What the library's DirectX and Win32 drivers call.
  INTERFACE_LINK_LIBRARIES "kernel32;user32;gdi32;comdlg32;ole32;dinput;ddraw;dxguid;winmm;dsound")
