# Serial devices: line settings, the termios port, COM numbers, port probing and
# the lock that keeps one device to one update run.
list(APPEND TARVIK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/serial_line_settings.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/serial_open_result.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/posix_com_port.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/com_port_map.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/serial_port_probe.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/device_lock.cpp
)
