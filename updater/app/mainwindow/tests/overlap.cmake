# A download asked for while an installation runs, the rows kept across real checks, the
# driver's row after each way its work ends, and a failed download's retry across a check that
# lists the driver anew (downloading it, or ending when the new row offers nothing to download),
# and a newer updater listed at an address that names no package file, on the road's bed with
# the real workers and the stand-ins, under Xvfb. The AddressSanitizer run runs it too.
find_package(X11 REQUIRED)
tavro_add_gtest(updater_mainwindow_overlap_tests LABELS gui net e2e asan TIMEOUT 600
  SOURCES overlap_road_test.cpp keeprows_road_test.cpp endedwork_road_test.cpp
    retryacrosscheck_road_test.cpp ownpackage_road_test.cpp
  LIBS updater_mainwindow tavro_xvfb tavro_test_support tavro_platform X11::X11)
target_compile_definitions(updater_mainwindow_overlap_tests PRIVATE
  TAVRO_UPDATER_APP="${TAVRO_UPDATER_APP}"
  TAVRO_TOOLS_DIR="${TAVRO_TOOLS_DIR}"
  TAVRO_UPDATESERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/updateservice/updateservice.py"
  TAVRO_ANALYTICSSERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/analyticsservice/analyticsservice.py")
add_dependencies(updater_mainwindow_overlap_tests KlovInterface ZuvUpdateHelper uninstaller
  tavro_tool_hdiutil tavro_tool_installer tavro_tool_pkgutil tavro_tool_sw_vers
  updater_mainwindow_resources updater_controls_resources)
