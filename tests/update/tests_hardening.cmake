# The update log under several writing threads at once, through the controller.
tarvik_add_test(NAME tarvik_update_hardening_tests LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_threads_test.cpp
  LIBS tarvik_update tarvik_uecp tarvik_platform)
