# Run after a test program is built (cmake -P): writes one CTest entry per
# GoogleTest suite of it, so a suite under any name runs and ctest -j runs
# suites side by side. Inputs: EXE, NAME, OUT, TIMEOUT, LABELS, LOCK
# (suites that take the port9035 lock; "*" for all).
cmake_policy(VERSION 3.25)
string(REPLACE "," ";" LABELS "${LABELS}")
string(REPLACE "," ";" LOCK "${LOCK}")
execute_process(COMMAND ${EXE} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NAME}: --gtest_list_tests failed (${rc}): ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  # Suite lines start in the first column: "Suite." or "Inst/Suite.  # TypeParam = ...".
  if(line MATCHES "^([^ #][^ ]*)\\.")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${NAME}: no test suites")
endif()
set(text "")
foreach(suite IN LISTS suites)
  set(labels ${LABELS})
  set(props "TIMEOUT ${TIMEOUT} ENVIRONMENT QT_QPA_PLATFORM=offscreen")
  if(LOCK STREQUAL "*" OR "${suite}" IN_LIST LOCK)
    string(APPEND props " RESOURCE_LOCK port9035")
    list(APPEND labels port9035)
    list(REMOVE_DUPLICATES labels)
  endif()
  string(APPEND props " LABELS [==[${labels}]==]")
  string(APPEND text
    "add_test([==[${NAME}.${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${NAME}.${suite}]==] PROPERTIES ${props})\n")
endforeach()
file(WRITE "${OUT}" "${text}")
