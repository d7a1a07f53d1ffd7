# The update controller's own rules: firmware files and version text, the log,
# the display texts, block addresses, and the runs that need no device.
tarvik_add_test(NAME tarvik_controller_tests LABELS unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/firmware_files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_log_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/display_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_controller_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stop_request_test.cpp
  LIBS tarvik_update tarvik_platform)
