# The manual pages of the programs, section 1, each <build>/man/PROGRAM.1.gz,
# compressed as Debian's policy wants it.
#
# tarvik_manual_page(PROGRAM): a command-line program's page, made at build
# time from its own --help and --version and the sections written in
# docs/man/PROGRAM.h2m, so that it always lists the options the program has.
# tarvik_written_manual_page(PROGRAM): a page written whole in
# docs/man/PROGRAM.1.in (the wizard's, which has no options).
find_program(TARVIK_HELP2MAN help2man)
find_program(TARVIK_GZIP gzip)
if(NOT TARVIK_HELP2MAN OR NOT TARVIK_GZIP)
  message(FATAL_ERROR "The manual pages need help2man and gzip (Debian packages help2man, gzip)")
endif()

function(tarvik_manual_page program)
  set(include_file ${PROJECT_SOURCE_DIR}/docs/man/${program}.h2m)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    # A fixed locale keeps the page the same on every machine that builds it.
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
            ${TARVIK_HELP2MAN} --no-info --section 1 --include ${include_file}
            --output ${page} $<TARGET_FILE:${program}>
    COMMAND ${TARVIK_GZIP} -9 -n -f ${page}
    DEPENDS ${program} ${include_file}
    COMMENT "Writing the manual page of ${program}")
  add_custom_target(${program}_manual_page ALL DEPENDS ${page}.gz)
endfunction()

function(tarvik_written_manual_page program)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${program}.1.in ${page} @ONLY)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${TARVIK_GZIP} -9 -n -k -f ${page}
    DEPENDS ${page}
    COMMENT "Compressing the manual page of ${program}")
  add_custom_target(${program}_manual_page ALL DEPENDS ${page}.gz)
endfunction()
