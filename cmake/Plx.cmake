# Helpers shared by every module's CMakeLists.txt.
set(PLX_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Project libraries named as DEPS or LIBS must exist once the whole tree is
# read: a misspelt or missing one stops the configure instead of turning into
# a "-lname" that fails at link time, or nothing at all.
function(plx_expect_targets)
  foreach(t ${ARGN})
    if(NOT t MATCHES "::" AND NOT t STREQUAL "${CMAKE_DL_LIBS}" AND NOT t MATCHES "^[-/$]")
      set_property(GLOBAL APPEND PROPERTY PLX_EXPECTED_TARGETS ${t})
    endif()
  endforeach()
endfunction()
function(plx_check_targets)
  get_property(expected GLOBAL PROPERTY PLX_EXPECTED_TARGETS)
  list(REMOVE_DUPLICATES expected)
  foreach(t ${expected})
    if(NOT TARGET ${t})
      message(FATAL_ERROR "A module names the target \"${t}\", which no module defines")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL plx_check_targets)

# A module folder of the build; a missing or misspelt one stops the configure.
function(plx_add_module dir)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    message(FATAL_ERROR "plx_add_module: no module at ${dir} (no ${dir}/CMakeLists.txt)")
  endif()
  add_subdirectory(${dir})
endfunction()

# plx_library(NAME SOURCES ... [DEPS ...] [EXTERNAL ...])
# Builds NAME as a shared library in bin/ and NAME_static for programs that
# must run without the project's shared libraries (the agent copied to the
# phone). DEPS are project libraries (their _static twins are used for the
# static variant); EXTERNAL are outside targets linked to both.
# Process-wide state (running objects, error information, presenters) lives in
# the shared variant, so every module loaded into one process sees one copy.
function(plx_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;EXTERNAL" ${ARGN})
  plx_expect_targets(${A_DEPS} ${A_EXTERNAL})
  add_library(${name}_objects OBJECT ${A_SOURCES})
  target_include_directories(${name}_objects PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  # Linking an object library only carries the usage requirements along.
  target_link_libraries(${name}_objects PUBLIC ${A_DEPS} ${A_EXTERNAL})
  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_EXTERNAL})
  add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_objects>)
  target_include_directories(${name}_static PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  set(static_deps)
  foreach(dep ${A_DEPS})
    list(APPEND static_deps ${dep}_static)
  endforeach()
  target_link_libraries(${name}_static PUBLIC ${static_deps} ${A_EXTERNAL})
endfunction()

# plx_gtest(NAME SOURCES ... [LIBS ...] [PROCESS] [PORT9035 [SUITES ...]] [TIMEOUT s])
# One test program; each of its GoogleTest suites becomes a CTest entry
# NAME.Suite once it is built (PlxSuites.cmake), so ctest -j runs suites side
# by side and a suite under any name runs. Labels: "unit" for tests in
# process; "process" (PROCESS) for tests that start programs or wait on real
# sockets; "port9035" (PORT9035) for tests that need the agent's fixed port,
# which also take the port9035 resource lock: all suites, or the SUITES named.
function(plx_gtest name)
  cmake_parse_arguments(A "PROCESS;PORT9035" "TIMEOUT" "SOURCES;LIBS;SUITES" ${ARGN})
  plx_expect_targets(${A_LIBS})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} plxtesting GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PLX_TEST_DIR})
  target_compile_definitions(${name} PRIVATE
    PLX_BIN_DIR="${PLX_BIN_DIR}" PLX_TEST_DIR="${PLX_TEST_DIR}"
    PLX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PLX_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(A_PROCESS OR A_PORT9035)
    set(labels process)
  else()
    set(labels unit)
  endif()
  set(lock "")
  if(A_PORT9035)
    if(A_SUITES)
      set(lock "${A_SUITES}")
    else()
      set(lock "*")
      list(APPEND labels port9035)
    endif()
  endif()
  # Lists travel to the script comma-separated (a ";" would split the argument).
  string(REPLACE ";" "," labels "${labels}")
  string(REPLACE ";" "," lock "${lock}")
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${name}> -D NAME=${name} -D OUT=${suites}
            -D TIMEOUT=${A_TIMEOUT} "-D LABELS=${labels}" "-D LOCK=${lock}"
            -P ${PLX_CMAKE_DIR}/PlxSuites.cmake
    VERBATIM)
  # A program not built yet is one failing entry, never silently no tests.
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include}
    "if(EXISTS [==[${suites}]==])\n"
    "  include([==[${suites}]==])\n"
    "else()\n"
    "  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# plx_fuzz(NAME SOURCES ... [LIBS ...]): a libFuzzer target, only in --fuzz builds.
function(plx_fuzz name)
  if(NOT PLX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# plx_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark program in build/bench.
function(plx_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  plx_expect_targets(${A_LIBS})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_definitions(${name} PRIVATE PLX_BIN_DIR="${PLX_BIN_DIR}")
endfunction()
