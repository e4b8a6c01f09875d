# datafile.cmake - the rule that makes moxu_data.dat from the objects listed
# in data/objects.txt, in that order, with the host's dat tool and the
# MOXU_DATA_PASSWORD setting (tools/make_datafile.cmake runs dat).  Included
# by every build: the desktop's and the web's datafiles are the same bytes.
find_program(DAT_TOOL dat REQUIRED)
file(STRINGS ${CMAKE_SOURCE_DIR}/data/objects.txt MOXU_OBJECT_LINES REGEX "^[0-9]")
set(MOXU_OBJECT_FILES)
foreach(line IN LISTS MOXU_OBJECT_LINES)
  string(REGEX REPLACE "^[0-9]+[ \t]+[A-Z]+[ \t]+" "" file "${line}")
  list(APPEND MOXU_OBJECT_FILES ${CMAKE_SOURCE_DIR}/data/${file})
endforeach()
set(MOXU_DATAFILE ${CMAKE_BINARY_DIR}/moxu_data.dat)
add_custom_command(
  OUTPUT ${MOXU_DATAFILE}
  COMMAND ${CMAKE_COMMAND} -DDAT=${DAT_TOOL} -DPASSWORD=${MOXU_DATA_PASSWORD}
          -DLIST=${CMAKE_SOURCE_DIR}/data/objects.txt -DDATADIR=${CMAKE_SOURCE_DIR}/data
          -DOUT=${MOXU_DATAFILE} -P ${CMAKE_SOURCE_DIR}/tools/make_datafile.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/data/objects.txt ${MOXU_OBJECT_FILES}
          ${CMAKE_SOURCE_DIR}/tools/make_datafile.cmake
  COMMENT "Building moxu_data.dat"
  VERBATIM)
add_custom_target(datafile ALL DEPENDS ${MOXU_DATAFILE})
