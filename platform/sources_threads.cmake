# Thread priority and the owner-thread dispatcher.
list(APPEND TARVIK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/thread_priority.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/queue_dispatcher.cpp
)
