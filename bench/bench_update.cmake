# A whole update of a 256 KiB image against the paced simulator: elapsed time
# beside the wire-time lower bound.
add_executable(tarvik-bench-update ${CMAKE_CURRENT_SOURCE_DIR}/update_bench.cpp)
target_link_libraries(tarvik-bench-update PRIVATE tarvik_update tarvik_devsim_harness)
add_dependencies(tarvik-bench-update tarvik-devsim)
