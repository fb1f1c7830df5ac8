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

# plx_public_headers(TARGET HEADER ...): the headers of this folder that
# other modules may include. They are linked into build/include/TARGET, which
# is all TARGET gives its users as an include path; every other header of the
# folder stays private to the module (its own sources and tests/). A public
# header may include only public headers, of its module or of its deps.
function(plx_public_headers target)
  cmake_parse_arguments(A "" "" "ALSO" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  foreach(header ${A_UNPARSED_ARGUMENTS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${target}: public header ${header} is not in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${dir}/${header} SYMBOLIC)
  endforeach()
  # ALSO: further targets that give the same headers (a library's variants).
  foreach(t ${target} ${A_ALSO})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${t} INTERFACE ${dir})
    else()
      target_include_directories(${t} PUBLIC ${dir})
    endif()
  endforeach()
endfunction()

# plx_library(NAME SOURCES ... PUBLIC_HEADERS ... [DEPS ...] [EXTERNAL ...])
# Builds NAME as a shared library in bin/ and NAME_static for programs that
# must run without the project's shared libraries (the agent copied to the
# phone). PUBLIC_HEADERS (required; may be NONE) are what other modules may
# include (plx_public_headers). DEPS are project libraries (their _static
# twins are used for the static variant); EXTERNAL are outside targets linked
# to both. Process-wide state (running objects, error information,
# presenters) lives in the shared variant, so every module loaded into one
# process sees one copy.
function(plx_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_HEADERS;DEPS;EXTERNAL" ${ARGN})
  if(NOT A_PUBLIC_HEADERS)
    message(FATAL_ERROR "plx_library(${name}): list its PUBLIC_HEADERS (or PUBLIC_HEADERS NONE)")
  endif()
  list(REMOVE_ITEM A_PUBLIC_HEADERS NONE)
  plx_expect_targets(${A_DEPS} ${A_EXTERNAL})
  add_library(${name}_objects OBJECT ${A_SOURCES})
  target_include_directories(${name}_objects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  # Linking an object library only carries the usage requirements along.
  target_link_libraries(${name}_objects PUBLIC ${A_DEPS} ${A_EXTERNAL})
  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_EXTERNAL})
  add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_objects>)
  set(static_deps)
  foreach(dep ${A_DEPS})
    list(APPEND static_deps ${dep}_static)
  endforeach()
  target_link_libraries(${name}_static PUBLIC ${static_deps} ${A_EXTERNAL})
  plx_public_headers(${name} ${A_PUBLIC_HEADERS} ALSO ${name}_objects ${name}_static)
  install(TARGETS ${name} LIBRARY DESTINATION ${PLX_INSTALL_DIR})
endfunction()

# plx_install(TARGET ... [PROGRAMS ...]): deliverables and what they load, into
# the install folder; PROGRAMS are also linked into PREFIX/bin.
function(plx_install)
  cmake_parse_arguments(A "" "" "TARGETS;PROGRAMS" ${ARGN})
  install(TARGETS ${A_TARGETS} ${A_PROGRAMS}
    RUNTIME DESTINATION ${PLX_INSTALL_DIR} LIBRARY DESTINATION ${PLX_INSTALL_DIR})
  foreach(program ${A_PROGRAMS})
    file(RELATIVE_PATH target_path /${CMAKE_INSTALL_BINDIR} /${PLX_INSTALL_DIR}/${program})
    install(CODE "
      set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(MAKE_DIRECTORY \"\${bin}\")
      file(CREATE_LINK ${target_path} \"\${bin}/${program}\" SYMBOLIC)
      message(STATUS \"Linking: \${bin}/${program}\")")
  endforeach()
endfunction()

# What every test program gets: its folder, and where the build, the sources
# and its module's test data are.
function(plx_test_program name)
  # A module's own tests see its private headers.
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PLX_TEST_DIR})
  target_compile_definitions(${name} PRIVATE
    PLX_BIN_DIR="${PLX_BIN_DIR}" PLX_TEST_DIR="${PLX_TEST_DIR}"
    PLX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PLX_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}")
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
  plx_test_program(${name})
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
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# plx_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark program in build/bench.
function(plx_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  plx_expect_targets(${A_LIBS})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} plxtesting benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_definitions(${name} PRIVATE PLX_BIN_DIR="${PLX_BIN_DIR}")
endfunction()

# plx_qtest(NAME SOURCES ... [LIBS ...] [TIMEOUT s]): one QtTest program, one
# CTest entry labelled "unit", run on the offscreen platform; moc runs on its
# sources.
function(plx_qtest name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  plx_expect_targets(${A_LIBS})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${A_LIBS} plxtesting Qt6::Test Qt6::Widgets Threads::Threads)
  plx_test_program(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS unit)
endfunction()

# plx_private_header_check(NAME LIBS ... PUBLIC header PRIVATE header)
# A CTest entry that proves a private header stays private: a source linked
# to LIBS that includes PUBLIC must build, and one that includes PRIVATE (a
# header of a module behind LIBS, not in its public list) must fail for that
# header. The two probes are built only by the test.
function(plx_private_header_check name)
  cmake_parse_arguments(A "" "PUBLIC;PRIVATE" "LIBS" ${ARGN})
  plx_expect_targets(${A_LIBS})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  foreach(kind public private)
    string(TOUPPER ${kind} KIND)
    file(WRITE ${dir}/${kind}.cpp "#include \"${A_${KIND}}\"\n")
    add_library(${name}_${kind} OBJECT EXCLUDE_FROM_ALL ${dir}/${kind}.cpp)
    target_link_libraries(${name}_${kind} PRIVATE ${A_LIBS})
  endforeach()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -D BUILD=${CMAKE_BINARY_DIR} -D PUBLIC=${name}_public
            -D PRIVATE=${name}_private -D HEADER=${A_PRIVATE}
            -P ${PLX_CMAKE_DIR}/PlxPrivateHeaderCheck.cmake)
  # Two builds in one tree at once would trip over each other.
  set_tests_properties(${name} PROPERTIES LABELS unit RESOURCE_LOCK build_tree TIMEOUT 120)
endfunction()
