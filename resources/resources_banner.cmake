# The header banner (bitmap 136) and the program icon are drawn by a small
# program of ours at build time and embedded into the wizard as Qt resources.
if(TARVIK_GUI)
  add_executable(tarvik_banner_maker ${CMAKE_CURRENT_LIST_DIR}/banner_maker.cpp)
  target_link_libraries(tarvik_banner_maker PRIVATE Qt6::Gui)
  # A build tool running inside the uninstrumented toolkit: sanitizer builds
  # would only report the toolkit's own threads, so it is built plain.
  set_target_properties(tarvik_banner_maker PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Werror" LINK_OPTIONS "")
  set_target_properties(tarvik_banner_maker PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set(TARVIK_BANNER_PNG ${CMAKE_CURRENT_BINARY_DIR}/banner_136.png CACHE INTERNAL "")
  set(TARVIK_ICON_PNG ${CMAKE_CURRENT_BINARY_DIR}/tarvik-updater.png CACHE INTERNAL "")
  add_custom_command(
    OUTPUT ${TARVIK_BANNER_PNG} ${TARVIK_ICON_PNG}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:tarvik_banner_maker> ${TARVIK_BANNER_PNG} ${TARVIK_ICON_PNG}
    DEPENDS tarvik_banner_maker
    COMMENT "Drawing the header banner and the program icon")
  add_custom_target(tarvik_artwork DEPENDS ${TARVIK_BANNER_PNG} ${TARVIK_ICON_PNG})
endif()
