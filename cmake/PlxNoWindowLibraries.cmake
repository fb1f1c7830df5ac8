# CTest entry no_window_libraries (cmake -P): the modules below the windows
# load no Qt Widgets or Gui. Input: FILES, the built modules and programs
# (comma-separated).
string(REPLACE "," ";" FILES "${FILES}")
foreach(file IN LISTS FILES)
  execute_process(COMMAND ldd ${file} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ldd ${file} failed:\n${out}")
  endif()
  if(out MATCHES "libQt6(Widgets|Gui)")
    message(FATAL_ERROR "${file} loads Qt ${CMAKE_MATCH_1}:\n${out}")
  endif()
endforeach()
message(STATUS "no Qt Widgets or Gui in: ${FILES}")
