# Quitting the program from its status menu in the middle of work (a download whose server
# has gone silent, an update check still waiting for the service): the process ends with
# status 0 and nothing the sanitizers would report. The AddressSanitizer run runs it too.
if(TARGET tavro_driver_updater)
  find_package(X11 REQUIRED)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
  # The program refuses to start while another copy of it runs anywhere on the machine: tests
  # that run it take turns.
  tavro_add_gtest(updater_quit_tests LABELS gui e2e asan
    LOCKS tavro_updater_program
    SOURCES quit_test.cpp
    LIBS tavro_xvfb tavro_test_support tavro_platform X11::X11)
  target_link_libraries(updater_quit_tests PRIVATE ${wxWidgets_LIBRARIES})
  target_include_directories(updater_quit_tests SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(updater_quit_tests PRIVATE ${wxWidgets_DEFINITIONS}
    TAVRO_UPDATER_APP="${TAVRO_UPDATER_APP}"
    TAVRO_TOOLS_DIR="${TAVRO_TOOLS_DIR}"
    TAVRO_UPDATESERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/updateservice/updateservice.py"
    TAVRO_ANALYTICSSERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/analyticsservice/analyticsservice.py")
  add_dependencies(updater_quit_tests tavro_driver_updater KlovInterface ZuvUpdateHelper
    uninstaller tavro_tool_hdiutil tavro_tool_installer tavro_tool_pkgutil tavro_tool_sw_vers)
endif()
