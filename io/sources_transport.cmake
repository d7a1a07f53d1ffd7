# The IO engine, the serial and TCP transports, the hook registry and the frame log.
list(APPEND TARVIK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/io_thread.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uecp_io.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/com_port.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/device_com_port.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/serial_uecp_io.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tcp_uecp_io.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/hook_registry.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io_frame_log.cpp
)
list(APPEND TARVIK_LINK_LIBRARIES tarvik_platform)
