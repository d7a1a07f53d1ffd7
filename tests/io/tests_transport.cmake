# The IO engine, the serial and TCP transports over real pseudo-terminals and
# loopback sockets, the hook registry, the frame log and the dispatcher.
tarvik_add_test(NAME io_transport_tests LABELS unit SERIAL
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/uecp_io_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/serial_transport_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/serial_line_settings_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tcp_transport_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/io_frame_log_test.cpp
  LIBS tarvik_io)
