tarvik_add_test(NAME uecp_strings_tests LABELS unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/strings_test.cpp
  LIBS tarvik_uecp)
target_compile_definitions(uecp_strings_tests PRIVATE
  TARVIK_XML_STRING_TABLE_FILE="${PROJECT_SOURCE_DIR}/resources/xml_string_table.xml")

# The string code compiled on its own, without the table that tarvik_uecp brings.
tarvik_add_test(NAME uecp_strings_without_resource_tests LABELS unit
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/strings_without_resource_test.cpp
    ${PROJECT_SOURCE_DIR}/uecp/error_codes.cpp
    ${PROJECT_SOURCE_DIR}/uecp/string_manager.cpp
  LIBS tarvik_platform tinyxml2::tinyxml2)
