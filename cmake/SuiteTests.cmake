# Registers one CTest test per GoogleTest suite of a test program (rather than one per test), for the
# sanitizer build, where starting an instrumented process costs more than most tests take.
# Run after the program is linked:
#   cmake -D EXE=<program> -D NAME=<program name> -D OUT=<ctest file> -D WORKDIR=<dir>
#         -D TIMEOUT=<seconds> [-D LABELS=<a,b>] [-D ENVIRONMENT=<NAME=value>] -P SuiteTests.cmake
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed: ${status}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends its name with a dot; test lines are indented.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)
string(REPLACE "," ";" LABELS "${LABELS}")
set(content "")
foreach(suite IN LISTS suites)
  string(APPEND content "add_test([=[${NAME}.${suite}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n")
  # A suite whose every test skipped itself on purpose (none passed) counts as skipped, not passed.
  string(APPEND content "set_tests_properties([=[${NAME}.${suite}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKDIR}]=] TIMEOUT ${TIMEOUT}")
  string(APPEND content " SKIP_REGULAR_EXPRESSION [=[\\[  PASSED  \\] 0 tests\\.]=]")
  if(LABELS)
    string(APPEND content " LABELS [=[${LABELS}]=]")
  endif()
  if(ENVIRONMENT)
    string(APPEND content " ENVIRONMENT [=[${ENVIRONMENT}]=]")
  endif()
  string(APPEND content ")\n")
endforeach()
file(WRITE "${OUT}" "${content}")
