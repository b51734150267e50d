# --- bench_mainwindow: the GUI thread's longest gap (a 10 ms timer) while the main window
# runs the road with its real workers (check, list, the KR5 download and install through the
# stand-ins, the sample services on 127.0.0.1), and while real update checks of 20, 60 and 200
# installed drivers deliver their results (6056) to the laid-out list of those drivers, each
# beside the same timer on an idle event loop, and whole check cycles until the X server has
# the frame (X11: the pixel read back); on a private Xvfb, so it needs the tests' support
# library ---
if(TARGET updater_mainwindow AND TARGET tavro_xvfb)
  find_package(X11 REQUIRED)
  add_executable(bench_mainwindow mainwindow_bench.cpp mainwindow_probe.cpp mainwindow_road.cpp
    mainwindow_delivery.cpp)
  # X11: the road's bed (testsupport/updater_road.h) reads the screen's windows; dl: the
  # toolkit's sleep is timed on its way through (dlsym RTLD_NEXT).
  target_link_libraries(bench_mainwindow PRIVATE updater_mainwindow tavro_xvfb X11::X11
    ${CMAKE_DL_LIBS})
  target_compile_definitions(bench_mainwindow PRIVATE
    TAVRO_UPDATER_APP="${TAVRO_UPDATER_APP}"
    TAVRO_TOOLS_DIR="${TAVRO_TOOLS_DIR}"
    TAVRO_UPDATESERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/updateservice/updateservice.py"
    TAVRO_ANALYTICSSERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/analyticsservice/analyticsservice.py")
  # What the road runs: the query bundle, the update tool, the uninstaller and the macOS
  # tool stand-ins, and the bundle's resources the window reads.
  add_dependencies(bench_mainwindow KlovInterface ZuvUpdateHelper uninstaller
    tavro_tool_hdiutil tavro_tool_installer tavro_tool_pkgutil tavro_tool_sw_vers
    updater_mainwindow_resources updater_controls_resources)
  tavro_add_bench_checks(bench_mainwindow gui net)
endif()
