# --- bench_discovery: one discovery of 1, 10 and 100 simulated servers (probe), its Bonjour
# pass against avahi-browse -rpt resolving the same services, in a namespace of its own ---
if(TARGET tavro_discovery_probe AND TARGET tavro_presence_tool)
  add_executable(bench_discovery discovery_bench.cpp)
  target_link_libraries(bench_discovery PRIVATE tavro_platform tavro_program_guard Threads::Threads)
  target_include_directories(bench_discovery PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/include)
  target_compile_definitions(bench_discovery PRIVATE
    TAVRO_PRESENCE_TOOL="$<TARGET_FILE:tavro_presence_tool>"
    TAVRO_DISCOVERY_PROBE="$<TARGET_FILE:tavro_discovery_probe>")
  add_dependencies(bench_discovery tavro_presence_tool tavro_discovery_probe)
  tavro_add_bench_checks(bench_discovery net)
endif()
