# The wizard's roads: the driver package's phase-one scripts opened as a user opens the
# package, and the windowed wizard driven like a user inside a network namespace of the
# test's own (private cupsd, presence tool, avahi, Xvfb).
if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(installer_phase_one_scripts_tests LABELS e2e
    SOURCES tests/phase_one_road_scripts_test.cpp
    LIBS installer_core tavro_cupsd_harness)
  target_compile_definitions(installer_phase_one_scripts_tests PRIVATE
    TAVRO_INSTALLER_APP="${TAVRO_INSTALLER_APP}" TAVRO_TOOLS_DIR="${TAVRO_TOOLS_DIR}")
  add_dependencies(installer_phase_one_scripts_tests tavro_printer_driver_installer
    tavro_tool_installer uninstaller)
endif()

# The windowed roads: labels gui (Xvfb), cups (private cupsd), net (the namespace's network).
if(TAVRO_BUILD_TESTS AND TARGET installer_view AND TARGET tavro_presence_tool)
  foreach(road wizard_road:wizard_road_test phase_one_road:phase_one_road_wizard_test)
    string(REPLACE ":" ";" road "${road}")
    list(GET road 0 name)
    list(GET road 1 source)
    tavro_add_gtest(installer_${name}_tests LABELS gui cups net
      SOURCES tests/${source}.cpp
      LIBS installer_view tavro_xvfb tavro_cupsd_harness)
    target_compile_definitions(installer_${name}_tests PRIVATE
      TAVRO_INSTALLER_APP="${TAVRO_INSTALLER_APP}" TAVRO_TOOLS_DIR="${TAVRO_TOOLS_DIR}"
      TAVRO_PRESENCE_TOOL="$<TARGET_FILE:tavro_presence_tool>"
      TAVRO_SAMPLE_PRINTSERVERS="${TAVRO_SAMPLE_PRINTSERVERS}")
    add_dependencies(installer_${name}_tests tavro_printer_driver_installer
      tavro_tool_installer uninstaller tavro_presence_tool)
  endforeach()
endif()
