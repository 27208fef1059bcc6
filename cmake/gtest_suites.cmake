# Run after a test program is built: lists its tests and writes one CTest test
# per suite (`<prefix>.<Suite>` running `--gtest_filter=<Suite>.*`). A process
# per suite rather than per test: a sanitized program's start is a good part of
# a small test's cost, and the tests of a suite share their fixtures anyway.
#
#   cmake -D EXE=... -D PREFIX=... -D OUT=... -D WORKDIR=... [-D LOCK=...] -P gtest_suites.cmake
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "Cannot list the tests of ${EXE} (${rc}):\n${listing}${errors}")
endif()

# Suite lines start in the first column and end with a dot, maybe followed by
# a comment of typed suites; test lines are indented.
string(REGEX MATCHALL "(^|\n)[^ \n#][^ \n]*\\." suites "${listing}")
set(script "")
foreach(suite IN LISTS suites)
  string(STRIP "${suite}" suite)
  string(REGEX REPLACE "\\.$" "" suite "${suite}")
  set(test "${PREFIX}.${suite}")
  string(APPEND script
    "add_test([==[${test}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]")
  if(LOCK)
    string(APPEND script " RESOURCE_LOCK [==[${LOCK}]==]")
  endif()
  string(APPEND script ")\n")
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "${EXE} lists no tests")
endif()
file(WRITE "${OUT}" "${script}")
