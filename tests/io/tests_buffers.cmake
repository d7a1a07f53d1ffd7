tarvik_add_test(NAME io_buffers_tests LABELS unit
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/byte_buffer_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/object_list_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ring_buffer_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/auto_frame_buffer_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tick_timer_test.cpp
  LIBS tarvik_io)
