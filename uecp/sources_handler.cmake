list(APPEND TARVIK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/message_handler.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dravo_message_handler.cpp
)
list(APPEND TARVIK_LINK_LIBRARIES tarvik_io)
