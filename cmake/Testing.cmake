# tarvik_add_test(NAME name LABELS unit|e2e|gui [SERIAL] SOURCES ... LIBS ...
#                 [VARIANTS suffix:VARIABLE=value ...])
# One GoogleTest executable per subsystem, with the shared test support linked;
# each test case is registered with CTest (in a cross-build, each executable).
# With VARIANTS every case is
# registered once per variant, named with the suffix, run with the variable set
# (for settings a program reads only as it starts).
# SERIAL keeps the cases of a timing-sensitive executable (real serial lines,
# paced simulators, the GUI) from running beside other tests on a two-core machine.
include(GoogleTest)
function(tarvik_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME" "LABELS;SOURCES;LIBS;VARIANTS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tarvik_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  set(props LABELS "${T_LABELS}")
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator each start of a program costs seconds (Wine's is about
    # three): one CTest per executable runs all its cases in one start, and
    # GoogleTest's output still names each case that fails.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES ${props})
    return()
  endif()
  if(NOT T_VARIANTS)
    gtest_discover_tests(${T_NAME} PROPERTIES ${props} DISCOVERY_TIMEOUT 60)
  endif()
  foreach(variant IN LISTS T_VARIANTS)
    string(REPLACE ":" ";" parts "${variant}")
    list(GET parts 0 suffix)
    list(GET parts 1 environment)
    gtest_discover_tests(${T_NAME} TEST_SUFFIX ".${suffix}"
      PROPERTIES ${props} ENVIRONMENT "${environment}" DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
