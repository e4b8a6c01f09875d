# Builds the project a second time with MOXU_SANITIZE=ON (ASan + UBSan) in
# BIN and runs that tree's test suite, less valgrind (it cannot run sanitized
# binaries) and this test itself.
#   cmake -DSRC=source -DBIN=folder -DPASSWORD=... -DJOBS=n -P sanitized_suite.cmake
foreach(step
    "${CMAKE_COMMAND};-S;${SRC};-B;${BIN};-DMOXU_SANITIZE=ON;-DMOXU_DATA_PASSWORD=${PASSWORD};-DCMAKE_BUILD_TYPE=RelWithDebInfo"
    "${CMAKE_COMMAND};--build;${BIN};-j;${JOBS}")
  execute_process(COMMAND ${step} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "sanitized build failed:\n${output}")
  endif()
endforeach()
# Allegro is not sanitized: its own leaks are suppressed in lsan.supp.
set(ENV{ASAN_OPTIONS} "detect_leaks=1:abort_on_error=0:detect_odr_violation=0")
set(ENV{LSAN_OPTIONS} "suppressions=${SRC}/tests/robustness/lsan.supp:print_suppressions=0")
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --output-on-failure -j ${JOBS} -LE "valgrind|sanitize"
                WORKING_DIRECTORY ${BIN} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the test suite failed under ASan and UBSan")
endif()
