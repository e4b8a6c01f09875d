# Builds the robustness tests' datafiles into OUTDIR:
#   fixture.dat        the objects of fixture_objects.txt, built the way the
#                      demo's own datafile is, then more objects kept at
#                      their own depth or the one given (8-, 24-, 32-bit
#                      bitmaps, an 8-bit colour font, a MIDI tune, RLE sprites
#                      of 8, 16, 24 bits and with alpha, compiled sprites of 8
#                      and 16 bits, a mode-X compiled sprite)
#   fixture-c1.dat, fixture-c2.dat, real-c1.dat, real-c2.dat
#                      the fixture and the demo's datafile re-saved by dat with
#                      per-object (-c1) and whole-file (-c2) compression
# cmake -DDAT=dat -DPASSWORD=... -DOBJECTS=exe -DLIST=... -DREAL=moxu_data.dat -DOUTDIR=dir -P make_fixture.cmake
set(objdir ${OUTDIR}/objects)
file(MAKE_DIRECTORY ${objdir})
execute_process(COMMAND ${OBJECTS} ${objdir} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "make_objects failed")
endif()
set(DATADIR ${objdir})
set(OUT ${OUTDIR}/fixture.dat)
include(${CMAKE_CURRENT_LIST_DIR}/../../tools/make_datafile.cmake)

foreach(entry "BMP;pic8c.bmp" "BMP;pic24b.bmp" "BMP;pic32b.bmp" "FONT;font8.bmp"
              "MIDI;tune.mid" "RLE;rle8.bmp" "RLE;rle16.bmp;16" "RLE;rle24.bmp"
              "RLE;rle32a.tga;32" "CMP;cmp8.bmp" "CMP;cmp16.bmp;16" "XCMP;xcmp8.bmp")
  list(GET entry 0 type)
  list(GET entry 1 name)
  set(depth)
  list(LENGTH entry fields)
  if(fields EQUAL 3)
    list(GET entry 2 bpp)
    set(depth -bpp ${bpp})
  endif()
  execute_process(
    COMMAND ${DAT} -007 ${PASSWORD} -s1 -n0 ${depth} -t ${type} -a ${OUT} ${objdir}/${name}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR output MATCHES "Error")
    message(FATAL_ERROR "dat failed on ${name}:\n${output}")
  endif()
endforeach()

foreach(pair "fixture;${OUT}" "real;${REAL}")
  list(GET pair 0 stem)
  list(GET pair 1 source)
  foreach(level 1 2)
    set(copy ${OUTDIR}/${stem}-c${level}.dat)
    configure_file(${source} ${copy} COPYONLY)
    execute_process(
      COMMAND ${DAT} -007 ${PASSWORD} -n0 -c${level} ${copy}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0 OR output MATCHES "Error")
      message(FATAL_ERROR "dat -c${level} failed on ${copy}:\n${output}")
    endif()
  endforeach()
endforeach()
