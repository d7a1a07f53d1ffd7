# The UECP frame: layout, CRC, byte stuffing, decoding and the log's hex form.
list(APPEND TARVIK_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/uecp_frame.cpp)
list(APPEND TARVIK_LINK_LIBRARIES tarvik_io)
