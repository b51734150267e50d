# --- bench_pipeline_check: an update check over 100 products against one over 1 product,
# through the update-service bundle and the sample update service ---
if(TARGET updater_pipeline AND TARGET KlovInterface)
  add_executable(bench_pipeline_check check_bench.cpp)
  target_link_libraries(bench_pipeline_check PRIVATE updater_pipeline tavro_program_guard)
  target_include_directories(bench_pipeline_check PRIVATE
    ${PROJECT_SOURCE_DIR}/tests/support/include)
  target_compile_definitions(bench_pipeline_check PRIVATE
    TAVRO_UPDATER_RESOURCES="${TAVRO_UPDATER_APP}/Contents/Resources"
    TAVRO_UPDATESERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/updateservice/updateservice.py")
  add_dependencies(bench_pipeline_check KlovInterface)
  # Its service runs on 127.0.0.1.
  tavro_add_bench_checks(bench_pipeline_check unit net)
endif()
