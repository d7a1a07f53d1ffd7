# IPv4 client sockets.
list(APPEND TARVIK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/socket.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/client_socket.cpp
)
