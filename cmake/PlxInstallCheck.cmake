# CTest entry install_tree_runs (cmake -P): installs the build into a fresh
# temporary prefix and runs PREFIX/bin/smsctl --help there. The installed
# programs and libraries must find each other without the build tree.
# Inputs: BUILD (the build tree).
string(RANDOM LENGTH 8 suffix)
set(prefix "$ENV{TMPDIR}")
if(NOT prefix)
  set(prefix /tmp)
endif()
set(prefix "${prefix}/plx-install-${suffix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${prefix})
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()
# The build tree out of sight: the installed RUNPATH must do on its own.
set(ENV{LD_LIBRARY_PATH} "")
execute_process(COMMAND ${prefix}/bin/smsctl --help
  RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE errors)
execute_process(COMMAND ldd ${prefix}/lib/vesk-palmlink/smsctl ${prefix}/lib/vesk-palmlink/libveskmpc.so
                        ${prefix}/lib/vesk-palmlink/libVWindowsMobile.so
  OUTPUT_VARIABLE ldd ERROR_VARIABLE ldd)
file(REMOVE_RECURSE ${prefix})
if(NOT rc EQUAL 0 OR NOT help MATCHES "[Uu]sage: smsctl")
  message(FATAL_ERROR "installed smsctl --help failed (${rc}):\n${help}${errors}")
endif()
if(ldd MATCHES "${BUILD}" OR ldd MATCHES "not found")
  message(FATAL_ERROR "the installed tree reaches outside itself:\n${ldd}")
endif()
message(STATUS "installed tree runs smsctl --help; libraries resolve within it")
