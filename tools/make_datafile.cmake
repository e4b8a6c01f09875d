# Builds the demo's datafile with Allegro's dat tool.
#   cmake -DDAT=dat -DPASSWORD=... -DLIST=data/objects.txt -DDATADIR=data -DOUT=moxu_data.dat -P make_datafile.cmake
# One dat call per object, unsorted (-n0), so the datafile keeps the order of
# the list: the program addresses objects by index.  -s1 strips the grabber's
# file names and times, so two builds from the same sources are identical.
# dat leaves the filler byte of some palette entries uninitialised (heap
# garbage); glibc's MALLOC_PERTURB_ makes fresh heap memory a fixed pattern.
file(STRINGS ${LIST} lines REGEX "^[0-9]")
file(REMOVE ${OUT} ${OUT}.tmp)
set(expected 0)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9]+)[ \t]+([A-Z]+)[ \t]+(.+)$" _ "${line}")
  set(index ${CMAKE_MATCH_1})
  set(type ${CMAKE_MATCH_2})
  set(file ${CMAKE_MATCH_3})
  if(NOT index EQUAL expected)
    message(FATAL_ERROR "${LIST}: object ${index} listed where ${expected} was expected")
  endif()
  math(EXPR expected "${expected} + 1")
  set(extra)
  if(type STREQUAL "BMP")
    set(extra -bpp 16)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env MALLOC_PERTURB_=85 ${DAT} -007 ${PASSWORD} -s1 -n0 ${extra} -t ${type} -a ${OUT}.tmp ${DATADIR}/${file}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR output MATCHES "Error")
    file(REMOVE ${OUT}.tmp)
    message(FATAL_ERROR "dat failed on ${file}:\n${output}")
  endif()
endforeach()
file(RENAME ${OUT}.tmp ${OUT})
