# The program's notification popup under Xvfb with a tray, against the sample services: a
# start at login while a newer updater is offered shows the popup (size and place read back
# from the X server) and a click on it the main window.
if(TARGET tavro_driver_updater)
  find_package(X11 REQUIRED)
  # A start finds "another copy" among all of the user's processes, as on the Mac: no two
  # tests that run the program may run at once.
  tavro_add_gtest(updater_popup_road_tests LABELS gui e2e net TIMEOUT 300
    LOCKS tavro_updater_program
    SOURCES popup_test.cpp
    LIBS tavro_xvfb tavro_test_support tavro_platform X11::X11)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
  target_link_libraries(updater_popup_road_tests PRIVATE ${wxWidgets_LIBRARIES})
  target_include_directories(updater_popup_road_tests SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(updater_popup_road_tests PRIVATE ${wxWidgets_DEFINITIONS}
    TAVRO_UPDATER_APP="${TAVRO_UPDATER_APP}"
    TAVRO_TOOLS_DIR="${TAVRO_TOOLS_DIR}"
    TAVRO_TEST_CATALOGUES="${CMAKE_BINARY_DIR}/updater/app/catalogue/tests/mo"
    TAVRO_UPDATESERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/updateservice/updateservice.py"
    TAVRO_ANALYTICSSERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/analyticsservice/analyticsservice.py")
  add_dependencies(updater_popup_road_tests tavro_driver_updater updater_test_catalogue
    KlovInterface ZuvUpdateHelper uninstaller tavro_tool_hdiutil tavro_tool_installer
    tavro_tool_pkgutil tavro_tool_sw_vers)
endif()

