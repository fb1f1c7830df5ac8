# Send jobs and the new-SMS notice: part of the agent's core library, with
# their own tests. Included from this folder's CMakeLists.txt once
# tidewire_core exists.
target_sources(tidewire_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SmsSender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NewSmsNotifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SendAndNotice.cpp)

plx_gtest(tidewire_send_tests
  SOURCES tests/SmsSenderTest.cpp tests/NewSmsNotifierTest.cpp
  LIBS tidewire_core
  TIMEOUT 120)

# The real program sending and announcing, against a test desktop on port 9035.
plx_gtest(tidewire_send_process_tests
  SOURCES tests/SmsSendProcessTest.cpp
  LIBS tidewire_core
  PORT9035
  TIMEOUT 300)
add_dependencies(tidewire_send_process_tests Tidewire)
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/phonesim/CMakeLists.txt)
  add_dependencies(tidewire_send_process_tests phonesim)
endif()
