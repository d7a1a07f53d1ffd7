list(APPEND TARVIK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/program_directory.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/find_first_file.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/small_file.cpp
)
