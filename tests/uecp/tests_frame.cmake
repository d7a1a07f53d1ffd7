tarvik_add_test(NAME uecp_frame_tests LABELS unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/frame_test.cpp
  LIBS tarvik_uecp)
