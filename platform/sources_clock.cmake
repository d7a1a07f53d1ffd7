# The 32-bit millisecond tick count and its override for tests.
list(APPEND TARVIK_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/monotonic_clock.cpp)
