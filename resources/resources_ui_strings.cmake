# The wizard's string table and dialog texts, shared with the headless front end.
add_library(tarvik_ui_strings STATIC ${CMAKE_CURRENT_LIST_DIR}/ui_strings.cpp)
target_include_directories(tarvik_ui_strings PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarvik_ui_strings PUBLIC tarvik_platform)
