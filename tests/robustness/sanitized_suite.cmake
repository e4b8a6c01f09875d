# Builds the project a second time with MOXU_SANITIZE=ON (ASan + UBSan) in
# BIN and runs that tree's test suite, less valgrind (it cannot run sanitized
# binaries) and this test itself.
#   cmake -DSRC=source -DBIN=folder -DPASSWORD=... -DJOBS=n -P sanitized_suite.cmake
foreach(step
    "${CMAKE_COMMAND};-S;${SRC};-B;${BIN};-DMOXU_SANITIZE=ON;-DMOXU_HARDENING=OFF;-DMOXU_DATA_PASSWORD=${PASSWORD};-DCMAKE_BUILD_TYPE=RelWithDebInfo"
    "${CMAKE_COMMAND};--build;${BIN};-j;${JOBS}")
  execute_process(COMMAND ${step} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "sanitized build failed:\n${output}")
  endif()
endforeach()
# Every layer of the program is instrumented, the SDL backend included:
# each of its objects calls into the ASan runtime.
file(GLOB_RECURSE layer_objects ${BIN}/src/sdl/CMakeFiles/moxu_sdl.dir/*.o)
if(NOT layer_objects)
  message(FATAL_ERROR "no objects of the SDL backend under ${BIN}/src/sdl")
endif()
foreach(object IN LISTS layer_objects)
  execute_process(COMMAND nm -u ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT symbols MATCHES "__asan_")
    message(FATAL_ERROR "${object} is not built with AddressSanitizer")
  endif()
endforeach()
# Allegro is not sanitized: its own leaks are suppressed in lsan.supp.
set(ENV{LSAN_OPTIONS} "suppressions=${SRC}/tests/robustness/lsan.supp:print_suppressions=0")
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
# The real program in an X server runs the library's, SDL's and the sound
# server's threads, and the leak checker's thread-stopping tracer now and
# then crashes on its way out among them ("Tracer caught signal 11", a fault
# of the sanitizer runtime, not of the program).  Those tests run with ASan
# and UBSan but without the leak check; the headless runs keep it (and
# valgrind checks the headless demo's every allocation).
foreach(run "-LE;valgrind|sanitize|e2e;detect_leaks=1" "-L;e2e;detect_leaks=0")
  list(GET run 0 select)
  list(GET run 1 labels)
  list(GET run 2 leaks)
  set(ENV{ASAN_OPTIONS} "${leaks}:abort_on_error=0:detect_odr_violation=0")
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --output-on-failure -j ${JOBS} ${select} ${labels}
                  WORKING_DIRECTORY ${BIN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the test suite failed under ASan and UBSan (${leaks})")
  endif()
endforeach()
