# Lookup of the resources compiled into a program, and the system language.
list(APPEND TARVIK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/embedded_resource.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/system_language.cpp
)
