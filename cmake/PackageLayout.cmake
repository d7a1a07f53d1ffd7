# Read by CPack for each package it builds: the tarball is the program folder
# alone (the install component "folder", which only CPack asks for), the Debian
# package the system layout (see Packaging.cmake).
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL folder)
  set(CPACK_ARCHIVE_FOLDER_FILE_NAME ${CPACK_ARCHIVE_FILE_NAME})
  # It unpacks into a folder of the same name.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_ARCHIVE_FILE_NAME})
endif()
