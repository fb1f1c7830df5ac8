# The test of plx_private_header_check (cmake -P). Inputs: BUILD (the build
# tree), PUBLIC and PRIVATE (the two probe targets), HEADER (the private one).
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${PUBLIC}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The public header probe ${PUBLIC} does not build:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${PRIVATE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "${HEADER} is private, yet ${PRIVATE} includes it and builds")
endif()
string(REPLACE "." "\\." pattern "${HEADER}")
if(NOT out MATCHES "${pattern}[^\n]*(No such file|not found)")
  message(FATAL_ERROR "${PRIVATE} fails, but not for want of ${HEADER}:\n${out}")
endif()
message(STATUS "${HEADER} is private: ${PRIVATE} cannot include it")
