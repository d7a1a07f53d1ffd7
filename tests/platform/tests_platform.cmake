# The platform layers that need no device.
tarvik_add_test(NAME tarvik_platform_tests LABELS unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/small_file_test.cpp
  LIBS tarvik_platform)
