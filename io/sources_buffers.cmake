# Buffers, locks, the frame assembler, the millisecond stopwatch and the signal
# that waits on it.
list(APPEND TARVIK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/byte_buffer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/frame_data.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ring_buffer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/auto_frame_buffer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tick_timer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/progress_signal.cpp
)
list(APPEND TARVIK_LINK_LIBRARIES tarvik_platform)
