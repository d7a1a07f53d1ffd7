# The program's version record, numbered from the project version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version_record.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/version_record.cpp @ONLY)
add_library(tarvik_version_record STATIC ${CMAKE_CURRENT_BINARY_DIR}/version_record.cpp)
target_include_directories(tarvik_version_record PUBLIC ${PROJECT_SOURCE_DIR})
