# The Windows package of a cross-build, made by the target tarvik_windows_package
# (not part of `all`) into <build>/packages:
# - tarvik-updater-<version>-windows-x86_64.zip: the program folder, as a
#   technician unpacks and runs it: the wizard, tarvik-cli, the firmware beside
#   them and the licence notice;
# - tarvik-updater-<version>-windows-x86_64-setup.exe: an installer of the same
#   folder made with NSIS (packaging/windows/tarvik_updater.nsi).
# The programs are linked statically (MinGW-w64.cmake), so they import system
# DLLs only and the folder needs nothing else on a clean Windows. A package
# never goes out with less than it promises: a missing program stops the target.
include(${CMAKE_CURRENT_LIST_DIR}/ShippedFirmware.cmake)
find_program(TARVIK_ZIP zip)
find_program(TARVIK_MAKENSIS makensis)

set(TARVIK_WINDOWS_PACKAGE_NAME tarvik-updater-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
set(TARVIK_WINDOWS_PROGRAMS TarvikUpdater tarvik-cli)
set(package_files)
foreach(program IN LISTS TARVIK_WINDOWS_PROGRAMS)
  list(APPEND package_files ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${program}.exe)
endforeach()
list(APPEND package_files ${TARVIK_SHIPPED_FIRMWARE})

# The installer's version resource takes four numbers.
set(version_quad)
foreach(part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    list(APPEND version_quad 0)
  else()
    list(APPEND version_quad ${PROJECT_VERSION_${part}})
  endif()
endforeach()
list(JOIN version_quad "." version_quad)

add_custom_target(tarvik_windows_package
  COMMAND ${CMAKE_COMMAND}
          "-DFILES=${package_files}"
          -DLICENCE=${PROJECT_SOURCE_DIR}/docs/debian/copyright
          -DNAME=${TARVIK_WINDOWS_PACKAGE_NAME}
          -DVERSION=${PROJECT_VERSION}
          -DVERSION_QUAD=${version_quad}
          -DOUT_DIR=${CMAKE_BINARY_DIR}/packages
          -DSTRIP=${CMAKE_STRIP}
          -DZIP=${TARVIK_ZIP}
          -DMAKENSIS=${TARVIK_MAKENSIS}
          -DNSIS_SCRIPT=${PROJECT_SOURCE_DIR}/packaging/windows/tarvik_updater.nsi
          -P ${CMAKE_CURRENT_LIST_DIR}/MakeWindowsPackage.cmake
  COMMENT "Making the Windows package (zip and installer)"
  VERBATIM)
foreach(target IN LISTS TARVIK_WINDOWS_PROGRAMS ITEMS tarvik_demo_firmware)
  if(TARGET ${target})
    add_dependencies(tarvik_windows_package ${target})
  endif()
endforeach()
