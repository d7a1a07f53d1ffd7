# Warnings are errors everywhere; sanitizer builds instrument every target.
add_compile_options(-Wall -Wextra -Werror)

if(TARVIK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(TARVIK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
elseif(NOT TARVIK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TARVIK_SANITIZE must be empty, 'address' or 'thread'")
endif()

# A fuzzing build gives every target coverage feedback and ASan/UBSan, so the
# fuzzers see and check the libraries they drive; only the fuzzers link libFuzzer.
if(TARVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR TARVIK_SANITIZE STREQUAL "thread")
    message(FATAL_ERROR "TARVIK_FUZZ needs clang++ and cannot be combined with TSan")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# tarvik_add_test(NAME name LABELS unit|e2e|gui [SERIAL] SOURCES ... LIBS ...)
# One GoogleTest executable per subsystem; each test case is registered with CTest.
# SERIAL keeps the cases of a timing-sensitive executable (real serial lines,
# paced simulators, the GUI) from running beside other tests on a two-core machine.
include(GoogleTest)
function(tarvik_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(props LABELS "${T_LABELS}")
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${T_NAME} PROPERTIES ${props} DISCOVERY_TIMEOUT 60)
endfunction()

# tarvik_add_grouped_library(NAME)
# A subsystem library whose sources come in groups, each listed in its own
# sources_*.cmake beside the calling CMakeLists.txt, so that the groups can grow
# independently. Every group appends to TARVIK_SOURCES and may add link libraries
# to TARVIK_LINK_LIBRARIES.
macro(tarvik_add_grouped_library name)
  set(TARVIK_SOURCES)
  set(TARVIK_LINK_LIBRARIES)
  file(GLOB groups CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/sources_*.cmake)
  foreach(group IN LISTS groups)
    include(${group})
  endforeach()
  if(TARVIK_SOURCES)
    add_library(${name} STATIC ${TARVIK_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${TARVIK_LINK_LIBRARIES} Threads::Threads)
  endif()
endmacro()
