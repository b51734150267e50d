# SLP discovery: slptool, its callbacks and the SLP pass of the discovery run.
target_sources(installer_core PRIVATE src/slp_discovery.cpp)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(installer_slp_discovery_tests LABELS unit net
    SOURCES tests/slp_discovery_test.cpp
    LIBS installer_core tavro_presence tavro_test_support)
  tavro_add_gtest(installer_slp_discovery_net_tests LABELS net GUARDED
    SOURCES tests/slp_discovery_net_test.cpp
    LIBS installer_core tavro_presence tavro_test_support)
  target_compile_definitions(installer_slp_discovery_net_tests PRIVATE
    TAVRO_PRESENCE_TOOL="$<TARGET_FILE:tavro_presence_tool>")
  add_dependencies(installer_slp_discovery_net_tests tavro_presence_tool)
endif()
