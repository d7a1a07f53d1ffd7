# Warnings are shown everywhere. They are errors only when asked for (the
# project's own scripts do): another compiler version or a packager's flags
# may warn where ours do not, and that must not stop a build.
option(TARVIK_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
set(TARVIK_WARNING_OPTIONS -Wall -Wextra)
if(TARVIK_WARNINGS_AS_ERRORS)
  list(APPEND TARVIK_WARNING_OPTIONS -Werror)
endif()
add_compile_options(${TARVIK_WARNING_OPTIONS})

# Sanitizer and fuzzing builds are there to find faults, not to be fast or to be
# stepped through: -O1 with line tables only still gives every report its stack
# with files and lines, and compiles in less than half the time that -O2 with full
# debug information takes under the sanitizers. (The options come after the
# build type's, so they win.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(TARVIK_FAULT_FINDING_DEBUG_OPTIONS -O1 -gline-tables-only)
else()
  set(TARVIK_FAULT_FINDING_DEBUG_OPTIONS -O1 -g1)
endif()

# Sanitizer builds instrument every target.
if(TARVIK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                      ${TARVIK_FAULT_FINDING_DEBUG_OPTIONS})
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(TARVIK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer ${TARVIK_FAULT_FINDING_DEBUG_OPTIONS})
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
                      -fno-omit-frame-pointer ${TARVIK_FAULT_FINDING_DEBUG_OPTIONS})
  add_link_options(-fsanitize=address,undefined)
endif()

# Linking is a large part of every tree's build: each test program carries the
# libraries and their debug information. mold (Debian package mold) links them
# in a fraction of the time the system linker takes. The Release build that
# makes the packages keeps the system linker, as does a cross-build.
if(NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold TARVIK_HAVE_MOLD)
  if(TARVIK_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()
