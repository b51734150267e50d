# The installer thread's driver-patch path and the reader of installers' output.
target_sources(updater_pipeline PRIVATE src/packageinstaller.cpp src/installeroutput.cpp)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(updater_pipeline_installer_tests LABELS unit tsan
    SOURCES tests/installer_test.cpp
    LIBS updater_pipeline tavro_test_support)
  target_compile_definitions(updater_pipeline_installer_tests PRIVATE
    TAVRO_TOOLS_DIR="${TAVRO_TOOLS_DIR}"
    TAVRO_SHIPPED_CATALOGUES="${TAVRO_UPDATER_APP}/Contents/Resources/mo"
    TAVRO_HOLD_CHANGE_LIBRARY="$<TARGET_FILE:tavro_hold_change>")
  add_dependencies(updater_pipeline_installer_tests tavro_tool_hdiutil tavro_tool_installer
    updater_catalogue tavro_hold_change)
endif()
