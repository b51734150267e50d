# The program's update road under Xvfb against the sample services: check and list, the
# driver patch downloaded and installed, and the self-update to a newer build of the program.
if(TARGET tavro_driver_updater)
  # The program built again as 1.2.0.004: the same main and libraries, its own version
  # object first. The road test puts it into a copy of the bundle (run path as there).
  add_executable(updater_road_newer_program road_version.cpp ../src/main.cpp)
  target_link_libraries(updater_road_newer_program PRIVATE updater_application updater_mainwindow)
  set_target_properties(updater_road_newer_program PROPERTIES
    OUTPUT_NAME "Tavro Driver Updater"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/road-newer"
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN/../Resources")

  find_package(X11 REQUIRED)
  # The program ends at once when another copy of it runs for the same user anywhere on the
  # machine (it looks for the bundle's processes): tests that run it take turns.
  tavro_add_gtest(updater_road_tests LABELS gui e2e net TIMEOUT 600
    LOCKS tavro_updater_program
    SOURCES road_test.cpp
    LIBS tavro_xvfb tavro_test_support tavro_platform X11::X11)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
  target_link_libraries(updater_road_tests PRIVATE ${wxWidgets_LIBRARIES})
  target_include_directories(updater_road_tests SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(updater_road_tests PRIVATE ${wxWidgets_DEFINITIONS}
    TAVRO_UPDATER_APP="${TAVRO_UPDATER_APP}"
    TAVRO_TOOLS_DIR="${TAVRO_TOOLS_DIR}"
    TAVRO_NEWER_PROGRAM="$<TARGET_FILE:updater_road_newer_program>"
    TAVRO_UPDATESERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/updateservice/updateservice.py"
    TAVRO_ANALYTICSSERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/analyticsservice/analyticsservice.py")
  add_dependencies(updater_road_tests tavro_driver_updater updater_road_newer_program
    KlovInterface ZuvUpdateHelper uninstaller tavro_tool_hdiutil tavro_tool_installer
    tavro_tool_pkgutil tavro_tool_sw_vers)
endif()
