# The installer thread's driver-patch path, the room it takes, and the reader of installers'
# output; the start's clearing of what a cut run of it, or of the update tool, left.
target_sources(updater_pipeline PRIVATE src/packageinstaller.cpp src/patchroom.cpp
  src/installeroutput.cpp src/cutleftovers.cpp)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(updater_pipeline_installer_tests LABELS unit tsan
    SOURCES tests/installer_test.cpp tests/patchroom_test.cpp
    LIBS updater_pipeline tavro_test_support)
  # The updater's driver work as an administrator who is not root runs it: the installer's
  # tests run it as nobody, with rights only through the set-user-id pkexec stand-in.
  add_executable(admin_updater tests/admin_updater.cpp)
  target_link_libraries(admin_updater PRIVATE updater_pipeline)
  target_compile_definitions(updater_pipeline_installer_tests PRIVATE
    TAVRO_TOOLS_DIR="${TAVRO_TOOLS_DIR}"
    TAVRO_SHIPPED_CATALOGUES="${TAVRO_UPDATER_APP}/Contents/Resources/mo"
    TAVRO_HOLD_CHANGE_LIBRARY="$<TARGET_FILE:tavro_hold_change>"
    TAVRO_ADMIN_UPDATER="$<TARGET_FILE:admin_updater>"
    TAVRO_ROOT_STANDIN="$<TARGET_FILE:root_standin>"
    TAVRO_RIGHTS_KEEPER="$<TARGET_FILE:rightskeeper>")
  # The room check's tests reach its private header.
  target_include_directories(updater_pipeline_installer_tests PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/src)
  add_dependencies(updater_pipeline_installer_tests tavro_tool_hdiutil tavro_tool_installer
    updater_catalogue tavro_hold_change admin_updater root_standin rightskeeper)

  # The start's clearing beneath a temporary system root, through the hdiutil stand-in.
  tavro_add_gtest(updater_pipeline_cutleftovers_tests LABELS unit
    SOURCES tests/cutleftovers_test.cpp
    LIBS updater_pipeline tavro_test_support)
  # Beside it the update tool at work on its copy, held in its copy by the hold library.
  target_compile_definitions(updater_pipeline_cutleftovers_tests PRIVATE
    TAVRO_TOOLS_DIR="${TAVRO_TOOLS_DIR}"
    ZUV_UPDATE_HELPER="$<TARGET_FILE:ZuvUpdateHelper>"
    TAVRO_HOLD_CHANGE_LIBRARY="$<TARGET_FILE:tavro_hold_change>")
  add_dependencies(updater_pipeline_cutleftovers_tests tavro_tool_hdiutil ZuvUpdateHelper
    tavro_hold_change)
endif()
