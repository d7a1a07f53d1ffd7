# tarvik-framedump: the frames in a capture of wire bytes, as the update log shows them.
add_executable(tarvik-framedump ${CMAKE_CURRENT_SOURCE_DIR}/framedump_main.cpp)
target_link_libraries(tarvik-framedump PRIVATE tarvik_uecp)
