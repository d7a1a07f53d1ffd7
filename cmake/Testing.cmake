# tarvik_add_test(NAME name LABELS unit|e2e|gui [REALTIME pattern...] [SERIAL] [CORE]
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
# CORE marks cases that keep a core busy for most of their run (the wizard
# drawing every page at several scales) rather than sleep: each takes one of
# the machine's cores from the resource spec that configure writes
# (TARVIK_TEST_RESOURCES; `ctest --resource-spec-file`), so no more of them
# run at once than there are cores, and the tests that sleep beside them are
# not starved. Without the spec file ctest ignores it.
include(GoogleTest)
cmake_host_system_information(RESULT tarvik_cores QUERY NUMBER_OF_LOGICAL_CORES)
set(TARVIK_TEST_RESOURCES "${CMAKE_BINARY_DIR}/test-resources.json")
file(WRITE "${TARVIK_TEST_RESOURCES}"
  "{\"version\": {\"major\": 1, \"minor\": 0},\n"
  " \"local\": [{\"cores\": [{\"id\": \"all\", \"slots\": ${tarvik_cores}}]}]}\n")
function(tarvik_add_test)
  cmake_parse_arguments(T "SERIAL;CORE" "NAME" "LABELS;SOURCES;LIBS;VARIANTS;REALTIME" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # A test's own code is checked, not timed: unoptimised it compiles in about
  # half the time, and most of every tree's build is the tests. The code under
  # test keeps its tree's optimisation.
  target_compile_options(${T_NAME} PRIVATE -O0)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tarvik_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  set(scheduling)
  if(T_SERIAL)
    set(scheduling RUN_SERIAL TRUE)
  endif()
  if(T_CORE)
    list(APPEND scheduling RESOURCE_GROUPS "cores:1")
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator each start of a program costs seconds (Wine's is about
    # three): one CTest per executable runs all its cases in one start, and
    # GoogleTest's output still names each case that fails.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" ${scheduling})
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
        PROPERTIES LABELS "${label}" ${scheduling} ${variant_props} DISCOVERY_TIMEOUT 60)
    endforeach()
  endforeach()
endfunction()
