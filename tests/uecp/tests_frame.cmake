tarvik_add_test(NAME uecp_frame_tests LABELS unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/frame_test.cpp
  LIBS tarvik_uecp)

tarvik_add_test(NAME uecp_framedump_tests LABELS unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/framedump_test.cpp)
target_compile_definitions(uecp_framedump_tests PRIVATE
  TARVIK_FRAMEDUMP_PATH="$<TARGET_FILE:tarvik-framedump>")
add_dependencies(uecp_framedump_tests tarvik-framedump)
