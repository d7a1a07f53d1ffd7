# The error texts in German and English: resource STRINGMANAGER 135, read by
# StringManager::LoadFromResource. Every program that links tarvik_uecp holds it.
include(${CMAKE_CURRENT_LIST_DIR}/embed_resource.cmake)
tarvik_embed_resource(tarvik_resource_xml_string_table
  TYPE STRINGMANAGER ID 135 FILE ${CMAKE_CURRENT_LIST_DIR}/xml_string_table.xml)
