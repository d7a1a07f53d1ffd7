# The update controller: run state, workers, detection, flash procedure,
# firmware files, update log, and the display rules shared by the front ends.
list(APPEND TARVIK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/firmware_version.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/firmware_file_check.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/update_log.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/display_text.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/update_controller.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/stop_request.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/device_stage.cpp
)
list(APPEND TARVIK_LINK_LIBRARIES tarvik_uecp tarvik_io tarvik_platform tarvik_ui_strings)
