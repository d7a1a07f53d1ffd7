# The libraries of a cross-build, made from what the build machine has, since
# its packages hold them for the build machine only:
# - tinyxml2 from its source (TARVIK_TINYXML2_SOURCE_DIR: the folder that holds
#   tinyxml2.cpp and tinyxml2.h; scripts/windows_test.sh unpacks Debian's source
#   package there);
# - CLI11 and nlohmann's JSON, libraries of headers only, from the build machine's headers (copied
#   into the build tree: its include folder also holds the build machine's C
#   library, which must stay out of sight of the cross-compiler);
# - GoogleTest from the build machine's copy of its source (/usr/src/googletest)
#   when the tests are built.
# Each is built without -Werror: their warnings are not ours to fix.
set(TARVIK_TINYXML2_SOURCE_DIR "" CACHE PATH "Folder with tinyxml2.cpp and tinyxml2.h")
if(NOT EXISTS "${TARVIK_TINYXML2_SOURCE_DIR}/tinyxml2.cpp")
  message(FATAL_ERROR "A cross-build needs -DTARVIK_TINYXML2_SOURCE_DIR=<folder with tinyxml2.cpp> "
                      "(scripts/windows_test.sh fetches it)")
endif()
add_library(tinyxml2 STATIC ${TARVIK_TINYXML2_SOURCE_DIR}/tinyxml2.cpp)
target_include_directories(tinyxml2 SYSTEM PUBLIC ${TARVIK_TINYXML2_SOURCE_DIR})
target_compile_options(tinyxml2 PRIVATE -Wno-error)
add_library(tinyxml2::tinyxml2 ALIAS tinyxml2)

find_path(TARVIK_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT TARVIK_CLI11_INCLUDE_DIR)
  message(FATAL_ERROR "CLI11's headers (Debian package libcli11-dev) are missing")
endif()
set(TARVIK_CLI11_COPY ${CMAKE_BINARY_DIR}/third_party/include)
file(COPY ${TARVIK_CLI11_INCLUDE_DIR}/CLI DESTINATION ${TARVIK_CLI11_COPY})
add_library(CLI11 INTERFACE)
target_include_directories(CLI11 SYSTEM INTERFACE ${TARVIK_CLI11_COPY})
add_library(CLI11::CLI11 ALIAS CLI11)

find_path(TARVIK_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT TARVIK_NLOHMANN_JSON_INCLUDE_DIR)
  message(FATAL_ERROR "JSON for Modern C++'s headers (Debian package nlohmann-json3-dev) are missing")
endif()
file(COPY ${TARVIK_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann DESTINATION ${TARVIK_CLI11_COPY})
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${TARVIK_CLI11_COPY})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

if(BUILD_TESTING)
  # Test discovery starts each test program as it is built: the Wine prefix the
  # emulator names must be ready by then (made once; it takes a while).
  if(CMAKE_CROSSCOMPILING_EMULATOR AND NOT EXISTS ${CMAKE_BINARY_DIR}/wineprefix/system.reg)
    message(STATUS "Making the Wine prefix ${CMAKE_BINARY_DIR}/wineprefix")
    execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
                    RESULT_VARIABLE wineboot_result OUTPUT_QUIET ERROR_QUIET)
    get_filename_component(wine_folder ${TARVIK_WINE64} DIRECTORY)
    find_program(TARVIK_WINESERVER NAMES wineserver64 wineserver PATHS ${wine_folder} /usr/lib/wine)
    if(TARVIK_WINESERVER)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
                              ${TARVIK_WINESERVER} -w)
    endif()
    if(NOT wineboot_result EQUAL 0 OR NOT EXISTS ${CMAKE_BINARY_DIR}/wineprefix/system.reg)
      message(FATAL_ERROR "Wine could not make its prefix in ${CMAKE_BINARY_DIR}/wineprefix")
    endif()
  endif()
  set(TARVIK_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's source")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TARVIK_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(library gtest gtest_main)
    target_compile_options(${library} PRIVATE -Wno-error)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
endif()
