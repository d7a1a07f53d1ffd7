# The message handler against a device played by the test over a real
# pseudo-terminal.
tarvik_add_test(NAME handler_test LABELS e2e SERIAL
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/pty_device.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/message_handler_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/dravo_message_handler_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/late_reply_test.cpp
  LIBS tarvik_uecp tarvik_io)

# The device handler against the simulated encoder.
tarvik_add_test(NAME handler_devsim_test LABELS e2e SERIAL
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/pty_device.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/handler_devsim_test.cpp
  LIBS tarvik_devsim_harness tarvik_uecp tarvik_io)
