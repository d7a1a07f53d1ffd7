# Run by the target tarvik_windows_package (WindowsPackage.cmake, which names
# the variables): lays out the program folder, zips it and builds the
# installer from it.
foreach(tool STRIP ZIP MAKENSIS)
  if(NOT ${tool} OR NOT EXISTS "${${tool}}")
    message(FATAL_ERROR "The Windows package needs ${tool} (Debian packages binutils-mingw-w64, "
                        "zip and nsis; scripts/windows_test.sh installs them)")
  endif()
endforeach()

# An earlier package goes first, so that a step that stops leaves none behind
# to be taken for this build's.
set(folder "${OUT_DIR}/${NAME}")
set(zip_file "${OUT_DIR}/${NAME}.zip")
set(setup_file "${OUT_DIR}/${NAME}-setup.exe")
set(files_nsh "${OUT_DIR}/${NAME}-files.nsh")
file(REMOVE_RECURSE "${folder}")
file(REMOVE "${zip_file}" "${setup_file}" "${files_nsh}")

set(missing)
foreach(file IN LISTS FILES)
  if(NOT EXISTS "${file}")
    list(APPEND missing "${file}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "The Windows package holds these files, which the build has not made:\n  "
                      "${missing}\nBuild the programs first (targets TarvikUpdater and tarvik-cli); "
                      "no package is made without them.")
endif()

file(MAKE_DIRECTORY "${folder}")
file(COPY ${FILES} DESTINATION "${folder}")
file(COPY_FILE "${LICENCE}" "${folder}/copyright.txt")
# The build's programs carry line tables for the tests' stack traces; a
# technician's copy needs none.
file(GLOB programs "${folder}/*.exe")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${STRIP}" --strip-debug "${program}" RESULT_VARIABLE strip_result)
  if(NOT strip_result EQUAL 0)
    message(FATAL_ERROR "${STRIP} could not strip ${program} (exit status ${strip_result})")
  endif()
endforeach()

# The folder as a zip: unpacked, it is the folder of that name.
execute_process(COMMAND "${ZIP}" -q -r -X "${zip_file}" "${NAME}"
                WORKING_DIRECTORY "${OUT_DIR}" RESULT_VARIABLE zip_result)
if(NOT zip_result EQUAL 0)
  message(FATAL_ERROR "zip could not pack ${folder} (exit status ${zip_result})")
endif()

# The installer installs and removes exactly the folder's files. Its warnings
# are errors, as the compiler's are.
set(install_lines)
set(delete_lines)
file(GLOB folder_files LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
list(SORT folder_files)
foreach(file IN LISTS folder_files)
  string(APPEND install_lines "  File \"${folder}/${file}\"\n")
  string(APPEND delete_lines "  Delete \"\$INSTDIR\\${file}\"\n")
endforeach()
file(WRITE "${files_nsh}"
  "!macro TARVIK_INSTALL_FILES\n${install_lines}!macroend\n"
  "!macro TARVIK_DELETE_FILES\n${delete_lines}!macroend\n")
execute_process(COMMAND "${MAKENSIS}" -V2 -WX -NOCD
                        "-DVERSION=${VERSION}" "-DVERSION_QUAD=${VERSION_QUAD}"
                        "-DFILES_NSH=${files_nsh}" "-DOUT_FILE=${setup_file}" "${NSIS_SCRIPT}"
                RESULT_VARIABLE nsis_result)
if(NOT nsis_result EQUAL 0)
  message(FATAL_ERROR "makensis could not build ${setup_file} (exit status ${nsis_result})")
endif()
message(STATUS "Windows package: ${zip_file}, ${setup_file}")
