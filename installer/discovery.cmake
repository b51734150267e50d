# The discovery run and the server table; its tests (scripted sources, an injected clock)
# and the headless probe that runs one discovery with the real sources.
target_sources(installer_core PRIVATE src/discovery_run.cpp src/server_table.cpp
  src/discovery_sources.cpp)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(installer_discovery_run_tests LABELS unit tsan
    SOURCES tests/discovery_run_test.cpp
    LIBS installer_core tavro_test_support)
  target_include_directories(installer_discovery_run_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)

  # The road: the presence tool and the probe inside a network namespace of the test's own.
  if(TARGET tavro_presence_tool)
    tavro_add_gtest(installer_discovery_road_tests LABELS net GUARDED
      SOURCES tests/discovery_road_test.cpp
      LIBS tavro_platform tavro_test_support)
    target_compile_definitions(installer_discovery_road_tests PRIVATE
      TAVRO_PRESENCE_TOOL="$<TARGET_FILE:tavro_presence_tool>"
      TAVRO_DISCOVERY_PROBE="$<TARGET_FILE:tavro_discovery_probe>"
      TAVRO_SAMPLE_PRINTSERVERS="${TAVRO_SAMPLE_PRINTSERVERS}")
    add_dependencies(installer_discovery_road_tests tavro_presence_tool tavro_discovery_probe)
  endif()
endif()

# One discovery with the real sources, printed: the road test and the benchmark run it.
if(TAVRO_BUILD_TESTS OR TAVRO_BUILD_BENCH)
  add_executable(tavro_discovery_probe tests/discovery_probe.cpp)
  target_link_libraries(tavro_discovery_probe PRIVATE installer_core)
endif()
