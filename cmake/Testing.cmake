# tarvik_add_test(NAME name LABELS unit|e2e|gui [REALTIME pattern...] [SERIAL]
#                 SOURCES ... LIBS ... [VARIANTS suffix:VARIABLE=value ...])
# One GoogleTest executable per subsystem, with the shared test support linked;
# each test case is registered with CTest (in a cross-build, each executable).
# With VARIANTS every case is
# registered once per variant, named with the suffix, run with the variable set
# (for settings a program reads only as it starts).
# REALTIME names the cases (GoogleTest patterns such as Suite.Case or Suite.*,
# `*` for all) that mostly sleep through the procedure's fixed waits or a paced
# line: their label gets `-realtime` added, and the sanitizer builds leave them
# out (tests/CMakeLists.txt says which build runs what).
# SERIAL runs the cases alone, for an executable that shares something with
# every other test (a fixed port, a fixed path, a fixed display, the whole
# CPU); each test has its own pseudo-terminals, folders, port map and lock
# folder, so none of ours needs it.
include(GoogleTest)

# Every test program's units share one precompiled header: GoogleTest and the
# standard headers the tests use most, parsed once per build tree instead of
# once per unit. It is built with an empty unit of its own and the same flags
# as the tests (GCC refuses a header built otherwise, and -Werror makes that an
# error): all are compiled -fPIC, as Qt wants its users to be, so the wizard's
# tests share it too. -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without it.
# A cross-build has few test units: it does without.
if(NOT CMAKE_CROSSCOMPILING)
  set(tarvik_test_precompiled_unit ${CMAKE_BINARY_DIR}/tarvik_test_precompiled.cpp)
  file(CONFIGURE OUTPUT ${tarvik_test_precompiled_unit}
    CONTENT "// Compiles the test programs' precompiled header.\n")
  add_library(tarvik_test_precompiled OBJECT ${tarvik_test_precompiled_unit})
  target_link_libraries(tarvik_test_precompiled PRIVATE GTest::gtest Threads::Threads)
  target_compile_options(tarvik_test_precompiled PRIVATE -fPIC)
  target_precompile_headers(tarvik_test_precompiled PRIVATE
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <filesystem> <fstream>
    <functional> <map> <memory> <optional> <sstream> <string> <thread> <vector>)
endif()

function(tarvik_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME" "LABELS;SOURCES;LIBS;VARIANTS;REALTIME" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tarvik_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  if(TARGET tarvik_test_precompiled)
    target_precompile_headers(${T_NAME} REUSE_FROM tarvik_test_precompiled)
    target_compile_options(${T_NAME} PRIVATE -fPIC)
  endif()
  set(serial)
  if(T_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator each start of a program costs seconds (Wine's is about
    # three): one CTest per executable runs all its cases in one start, and
    # GoogleTest's output still names each case that fails.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" ${serial})
    return()
  endif()
  # Each group is registered on its own: a GoogleTest filter and its label.
  # Discovered tests take one label only, so a realtime case of kind `e2e` is
  # labelled `e2e-realtime`: `ctest -L e2e` still selects it (labels are
  # matched as regular expressions) and `ctest -LE realtime` leaves it out.
  set(filters)
  set(group_labels)
  if(T_REALTIME)
    list(JOIN T_REALTIME ":" realtime_filter)
    list(APPEND filters "${realtime_filter}")
    list(APPEND group_labels "${T_LABELS}-realtime")
    if(NOT realtime_filter STREQUAL "*")
      list(APPEND filters "-${realtime_filter}")
      list(APPEND group_labels "${T_LABELS}")
    endif()
  else()
    set(filters "*")
    set(group_labels "${T_LABELS}")
  endif()
  if(NOT T_VARIANTS)
    set(T_VARIANTS "-")
  endif()
  foreach(variant IN LISTS T_VARIANTS)
    set(variant_args)
    if(NOT variant STREQUAL "-")
      string(REPLACE ":" ";" parts "${variant}")
      list(GET parts 0 suffix)
      list(GET parts 1 environment)
      set(variant_args TEST_SUFFIX ".${suffix}")
      set(variant_props ENVIRONMENT "${environment}")
    else()
      set(variant_props)
    endif()
    foreach(filter label IN ZIP_LISTS filters group_labels)
      gtest_discover_tests(${T_NAME} ${variant_args} TEST_FILTER "${filter}"
        PROPERTIES LABELS "${label}" ${serial} ${variant_props} DISCOVERY_TIMEOUT 60)
    endforeach()
  endforeach()
endfunction()
