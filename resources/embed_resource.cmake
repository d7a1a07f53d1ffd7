# tarvik_embed_resource(<target> TYPE <type> ID <id> FILE <file>)
# Compiles FILE byte for byte into every program that links <target>, where
# FindEmbeddedResource(type, id) of platform/embedded_resource.h finds it. The
# object is handed to each program directly rather than through a static
# library, so that the linker cannot leave its registration out.
#
# Run as a script (cmake -P) this file writes the C++ source for one resource.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" digits)
  if(digits EQUAL 0)
    message(FATAL_ERROR "${INPUT} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  file(WRITE "${OUTPUT}"
"// Generated from ${INPUT}; do not edit.
#include \"platform/embedded_resource.h\"

namespace {

const uint8_t kBytes[] = {
    ${bytes}
};

const EmbeddedResourceRegistration kRegistration(\"${TYPE}\", ${ID}, kBytes, sizeof kBytes);

}  // namespace
")
  return()
endif()

include_guard(GLOBAL)
set(TARVIK_EMBED_RESOURCE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tarvik_embed_resource target)
  cmake_parse_arguments(R "" "TYPE;ID;FILE" "" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${R_FILE} -DOUTPUT=${source} -DTYPE=${R_TYPE} -DID=${R_ID}
            -P ${TARVIK_EMBED_RESOURCE_SCRIPT}
    DEPENDS ${R_FILE} ${TARVIK_EMBED_RESOURCE_SCRIPT}
    COMMENT "Embedding ${R_FILE} as resource ${R_TYPE} ${R_ID}"
    VERBATIM)
  add_library(${target}_object OBJECT ${source})
  target_include_directories(${target}_object PRIVATE ${PROJECT_SOURCE_DIR})
  add_library(${target} INTERFACE)
  target_sources(${target} INTERFACE $<TARGET_OBJECTS:${target}_object>)
  target_link_libraries(${target} INTERFACE tarvik_platform)
endfunction()
