# SIGINT and SIGTERM as a request to stop in order.
list(APPEND TARVIK_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/interruption.cpp)
