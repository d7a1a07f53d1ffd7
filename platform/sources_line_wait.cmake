# Waiting for a serial line or socket to need the IO thread, or for a wake-up.
list(APPEND TARVIK_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/line_waiter.cpp)
