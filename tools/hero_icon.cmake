# hero_icon.cmake - moxu_hero_icon(), the demo's icons drawn from the hero's
# drawing (data/src/pictures/hero.svg) by rsvg-convert: the menu icons of
# the package (packaging/) and the page's favicon, touch and app icons
# (src/web/).
#
#   moxu_hero_icon(OUTPUT png SIZE n
#                  [BACKGROUND colour]   opaque on that colour (else transparent)
#                  [MARGIN m])           the hero n - 2m wide, m from each edge
#
# adds the command that renders it; the caller's target depends on png.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(MOXU_HERO_SVG ${CMAKE_SOURCE_DIR}/data/src/pictures/hero.svg)

function(moxu_hero_icon)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;SIZE;BACKGROUND;MARGIN" "")
  if(NOT arg_OUTPUT OR NOT arg_SIZE)
    message(FATAL_ERROR "moxu_hero_icon(OUTPUT png SIZE n ...)")
  endif()
  set(drawn ${arg_SIZE})
  set(options)
  if(arg_MARGIN)
    math(EXPR drawn "${arg_SIZE} - 2 * ${arg_MARGIN}")
    list(APPEND options --page-width ${arg_SIZE} --page-height ${arg_SIZE}
         --left ${arg_MARGIN} --top ${arg_MARGIN})
  endif()
  if(arg_BACKGROUND)
    list(APPEND options -b ${arg_BACKGROUND})
  endif()
  get_filename_component(folder ${arg_OUTPUT} DIRECTORY)
  add_custom_command(
    OUTPUT ${arg_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${RSVG_CONVERT} -w ${drawn} -h ${drawn} ${options} -o ${arg_OUTPUT} ${MOXU_HERO_SVG}
    DEPENDS ${MOXU_HERO_SVG}
    COMMENT "Drawing the ${arg_SIZE}x${arg_SIZE} icon ${arg_OUTPUT}"
    VERBATIM)
endfunction()
