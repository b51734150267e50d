# --- bench_download: ZUDownloader's transfer against curl -o, its package check against
# md5sum; the sample update service on 127.0.0.1 serves both ---
if(TARGET updater_pipeline)
  add_executable(bench_download download_bench.cpp)
  target_link_libraries(bench_download PRIVATE updater_pipeline tavro_program_guard)
  target_include_directories(bench_download PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/include)
  target_compile_definitions(bench_download PRIVATE
    TAVRO_UPDATESERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/updateservice/updateservice.py")
  # Its service runs on 127.0.0.1.
  tavro_add_bench_checks(bench_download unit net)
endif()
