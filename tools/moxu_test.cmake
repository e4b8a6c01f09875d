# moxu_test.cmake - moxu_add_test(), by which every test of every build is
# added, so that all have one naming scheme: AREA.CASE, the area being the
# folder under tests/ (`ctest -R '^assets\.'` finds all the asset tests,
# `ctest -L assets` too).
#
#   moxu_add_test(AREA CASE COMMAND command args...
#                 [LABELS label...]           more labels than the area
#                 [TIMEOUT seconds]           only a hang reaches it: 300 by default
#                 [WORKING_DIRECTORY dir]
#                 [PROPERTIES name value...]) any other test properties
#
# A test that cannot set up its fixture says why and ends with status 77,
# which CTest counts as a skip (SKIP_RETURN_CODE), not a pass.
function(moxu_add_test area case)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT;WORKING_DIRECTORY"
                        "COMMAND;LABELS;PROPERTIES")
  if(NOT arg_COMMAND OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "moxu_add_test(${area} ${case}): COMMAND ... expected, "
                        "not ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(name ${area}.${case})
  if(arg_WORKING_DIRECTORY)
    add_test(NAME ${name} COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  else()
    add_test(NAME ${name} COMMAND ${arg_COMMAND})
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(labels ${area} ${arg_LABELS})
  list(REMOVE_DUPLICATES labels)
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${arg_TIMEOUT}
                       SKIP_RETURN_CODE 77 ${arg_PROPERTIES})
endfunction()
