# Warnings are shown everywhere. They are errors only when asked for (the
# project's own scripts do): another compiler version or a packager's flags
# may warn where ours do not, and that must not stop a build.
option(TARVIK_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
set(TARVIK_WARNING_OPTIONS -Wall -Wextra)
if(TARVIK_WARNINGS_AS_ERRORS)
  list(APPEND TARVIK_WARNING_OPTIONS -Werror)
endif()
add_compile_options(${TARVIK_WARNING_OPTIONS})

# Sanitizer builds instrument every target.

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
