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

  tavro_add_updater_program_test(updater_road_tests LABELS gui e2e net asan TIMEOUT 600
    SOURCES road_test.cpp
    DEPENDS updater_road_newer_program root_standin
    DEFINITIONS TAVRO_NEWER_PROGRAM="$<TARGET_FILE:updater_road_newer_program>"
                TAVRO_ROOT_STANDIN="$<TARGET_FILE:root_standin>")
endif()
