# Helpers shared by every module's CMakeLists.txt.

# A module folder joins the build as soon as it has a CMakeLists.txt.
function(plx_add_module dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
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

# plx_gtest(NAME SOURCES ... [LIBS ...] [PORT9035] [TIMEOUT s] [LABELS ...])
# One test binary, one CTest test. PORT9035 serialises tests that need the
# agent's fixed port.
function(plx_gtest name)
  cmake_parse_arguments(A "PORT9035" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} plxtesting GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PLX_TEST_DIR})
  target_compile_definitions(${name} PRIVATE
    PLX_BIN_DIR="${PLX_BIN_DIR}" PLX_TEST_DIR="${PLX_TEST_DIR}"
    PLX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PLX_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(A_PORT9035)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK port9035)
  endif()
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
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
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_definitions(${name} PRIVATE PLX_BIN_DIR="${PLX_BIN_DIR}")
endfunction()

# plx_qtest(NAME SOURCES ... [LIBS ...] [TIMEOUT s]): one QtTest program, one
# CTest test, run on the offscreen platform; moc runs on its sources.
function(plx_qtest name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${PLX_TEST_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} plxtesting Qt6::Test Qt6::Widgets Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    PLX_BIN_DIR="${PLX_BIN_DIR}" PLX_TEST_DIR="${PLX_TEST_DIR}"
    PLX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PLX_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "unit")
endfunction()
