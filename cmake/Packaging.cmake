# What is installed, and the two packages CPack builds from it:
#
# - TGZ: the program folder on its own, as a technician unpacks and runs it.
#   The programs, the firmware beside them (where the controller looks for it)
#   and the manual pages under man/man1 (man -M <folder>/man tarvik-cli).
# - DEB: the same folder as /usr/lib/tarvik-updater, with links in /usr/bin,
#   the desktop entry and icon, the manual pages, and the Debian copyright and
#   changelog. The programs find their folder through their own executable with
#   links followed, so the firmware in /usr/lib/tarvik-updater is theirs.
#
# The two layouts are two install components: "system" (the Debian layout, and
# what a plain `cmake --install` lays out) and "folder", which only CPack asks
# for. TARVIK_FIRMWARE_DIR puts an encoder maker's firmware into both in place
# of the demo firmware.
include(GNUInstallDirs)

include(${CMAKE_CURRENT_LIST_DIR}/ShippedFirmware.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ManualPages.cmake)
set(TARVIK_PROGRAMS tarvik-cli tarvik-devsim)
if(TARGET TarvikUpdater)
  list(PREPEND TARVIK_PROGRAMS TarvikUpdater)
endif()
foreach(program tarvik-cli tarvik-devsim)
  tarvik_manual_page(${program})
endforeach()
if(TARGET TarvikUpdater)
  tarvik_written_manual_page(TarvikUpdater)
endif()
set(TARVIK_MANUAL_PAGES ${TARVIK_PROGRAMS})
list(TRANSFORM TARVIK_MANUAL_PAGES REPLACE "(.+)" "${CMAKE_BINARY_DIR}/man/\\1.1.gz")

# The Debian layout.
install(TARGETS ${TARVIK_PROGRAMS} RUNTIME DESTINATION ${TARVIK_INSTALL_DIR} COMPONENT system)
install(FILES ${TARVIK_SHIPPED_FIRMWARE} DESTINATION ${TARVIK_INSTALL_DIR} COMPONENT system)
foreach(program IN LISTS TARVIK_PROGRAMS)
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK ../${TARVIK_INSTALL_DIR}/${program}
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" SYMBOLIC)"
    COMPONENT system)
endforeach()
install(FILES ${TARVIK_MANUAL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT system)

set(TARVIK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tarvik-updater)
set(TARVIK_PACKAGE_MAINTAINER "Velmora <support@velmora.example>" CACHE STRING
    "Maintainer named in the Debian package and its changelog")
# The day of the build (or of SOURCE_DATE_EPOCH), so that building again on
# the same day makes the same package.
string(TIMESTAMP TARVIK_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/docs/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND ${TARVIK_GZIP} -9 -n -k -f ${CMAKE_BINARY_DIR}/debian/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog)
add_custom_target(tarvik_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/docs/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${TARVIK_DOC_DIR} COMPONENT system)
# lintian takes the DSP firmware (*.dsp) for a Windows project file.
install(FILES ${PROJECT_SOURCE_DIR}/docs/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tarvik-updater COMPONENT system)

# The program folder on its own.
install(TARGETS ${TARVIK_PROGRAMS} RUNTIME DESTINATION . COMPONENT folder EXCLUDE_FROM_ALL)
install(FILES ${TARVIK_SHIPPED_FIRMWARE} DESTINATION . COMPONENT folder EXCLUDE_FROM_ALL)
install(FILES ${TARVIK_MANUAL_PAGES} DESTINATION man/man1 COMPONENT folder EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/docs/debian/copyright DESTINATION . COMPONENT folder
  EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME tarvik-updater)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "${TARVIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for Tarvik RDS encoders")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "TarvikUpdater re-flashes the firmware of a Tarvik broadcast RDS encoder\n"
  "over a serial cable: it finds the device, shows its firmware version\n"
  "beside the one to flash, writes the new firmware through the device's\n"
  "boot loader in acknowledged blocks, and logs every step and every UECP\n"
  "frame. It comes as a wizard (TarvikUpdater), as a command-line program\n"
  "(tarvik-cli) and with a simulated encoder to try it on (tarvik-devsim).")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageLayout.cmake)

set(CPACK_ARCHIVE_FILE_NAME tarvik-updater-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The wizard draws with Qt's platform plugins, which no library links.
if(TARGET TarvikUpdater)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
