# The platform layers that need no device: bounded reads of outside files, the
# device lock, and the interruption watch.
tarvik_add_test(NAME tarvik_platform_tests LABELS unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/small_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_lock_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/interruption_test.cpp
  LIBS tarvik_platform)
