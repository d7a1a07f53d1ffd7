# Result codes, their names and texts, and the string table that holds the texts.
list(APPEND TARVIK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/error_codes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/string_manager.cpp
)
list(APPEND TARVIK_LINK_LIBRARIES tarvik_io tarvik_platform tinyxml2::tinyxml2
  tarvik_resource_xml_string_table)
