# What an open serial transport costs when idle, and one frame's round trip.
add_executable(tarvik-bench-transport ${CMAKE_CURRENT_SOURCE_DIR}/transport_bench.cpp)
target_link_libraries(tarvik-bench-transport PRIVATE tarvik_io benchmark::benchmark)
