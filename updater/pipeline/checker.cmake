# The update checker: its thread, its links to the query, the inventory and the reporter.
target_sources(updater_pipeline PRIVATE src/updatechecker.cpp src/checker_links.cpp)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(updater_pipeline_checker_tests LABELS unit tsan
    SOURCES tests/checker_test.cpp
    LIBS updater_pipeline tavro_test_support)
endif()

# The headless road: a test-tree driver that plays the main window and prints each posted
# event as a line, and the road test that runs it over the real bundle, services and tools.
if(TAVRO_BUILD_TESTS)
  add_executable(pipeline_driver tests/pipeline_driver.cpp)
  target_link_libraries(pipeline_driver PRIVATE updater_pipeline tavro_test_support)
  tavro_add_gtest(updater_pipeline_road_tests LABELS e2e net TIMEOUT 900 GUARDED
    SOURCES tests/road_test.cpp
    LIBS tavro_platform tavro_test_support)
  target_compile_definitions(updater_pipeline_road_tests PRIVATE
    PIPELINE_DRIVER="$<TARGET_FILE:pipeline_driver>"
    TAVRO_UPDATER_APP="${TAVRO_UPDATER_APP}"
    TAVRO_TOOLS_DIR="${TAVRO_TOOLS_DIR}"
    TAVRO_UPDATESERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/updateservice/updateservice.py"
    TAVRO_ANALYTICSSERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/analyticsservice/analyticsservice.py")
  add_dependencies(updater_pipeline_road_tests pipeline_driver KlovInterface ZuvUpdateHelper
    uninstaller tavro_tool_hdiutil tavro_tool_installer tavro_tool_pkgutil tavro_tool_sw_vers)
endif()
