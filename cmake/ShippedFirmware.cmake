# The firmware that the packages carry beside the programs (TARVIK_SHIPPED_FIRMWARE):
# an encoder maker's release from TARVIK_FIRMWARE_DIR, else the demo firmware
# that the build generates. The Linux packages (Packaging.cmake) and the Windows
# package (WindowsPackage.cmake) take it from here.
set(TARVIK_FIRMWARE_DIR "" CACHE PATH
    "Folder with the firmware to ship: one *.img and at most one *.dsp (default: the demo firmware)")
if(TARVIK_FIRMWARE_DIR)
  file(GLOB firmware_images LIST_DIRECTORIES false "${TARVIK_FIRMWARE_DIR}/*.img")
  file(GLOB firmware_dsp LIST_DIRECTORIES false "${TARVIK_FIRMWARE_DIR}/*.dsp")
  list(LENGTH firmware_images image_count)
  list(LENGTH firmware_dsp dsp_count)
  # The programs take the first of several files and ignore the rest: a release
  # that carries more than one would flash whichever the folder lists first.
  if(NOT image_count EQUAL 1 OR dsp_count GREATER 1)
    message(FATAL_ERROR "TARVIK_FIRMWARE_DIR (${TARVIK_FIRMWARE_DIR}) must hold exactly one "
                        "*.img and at most one *.dsp; it holds ${image_count} and ${dsp_count}")
  endif()
  set(TARVIK_SHIPPED_FIRMWARE ${firmware_images} ${firmware_dsp})
else()
  set(TARVIK_SHIPPED_FIRMWARE ${TARVIK_DEMO_FIRMWARE})
endif()
