# The window with its real downloader threads against the sample update service in its fault
# modes (404, a truncating and a stalling server, TLS asked of a plain port, a folder that
# cannot be written). The threads post to the window for real, so ThreadSanitizer runs it too.
tavro_add_gtest(updater_mainwindow_fault_tests LABELS gui net tsan
  SOURCES window_fixture.cpp faults_road_test.cpp
  LIBS updater_mainwindow tavro_xvfb tavro_test_support tavro_platform)
target_compile_definitions(updater_mainwindow_fault_tests PRIVATE
  UPDATER_APP_RESOURCES="${TAVRO_UPDATER_APP}/Contents/Resources"
  TAVRO_UPDATESERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/updateservice/updateservice.py")
add_dependencies(updater_mainwindow_fault_tests updater_controls_resources
  updater_mainwindow_resources)
