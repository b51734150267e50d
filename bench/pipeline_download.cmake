# --- bench_download: ZUDownloader's transfer against curl -o, its package check against
# md5sum; the sample update service on 127.0.0.1 serves both ---
if(TARGET updater_pipeline)
  add_executable(bench_download download_bench.cpp)
  target_link_libraries(bench_download PRIVATE updater_pipeline)
  target_include_directories(bench_download PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/include)
  target_compile_definitions(bench_download PRIVATE
    TAVRO_UPDATESERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/updateservice/updateservice.py")
  if(TAVRO_BUILD_TESTS)
    add_test(NAME bench_download_quick_agrees COMMAND bench_download --quick)
    add_test(NAME bench_download_reports_wrong_peer_result
      COMMAND sh -c "out=$(\"$0\" --quick --corrupt-peer 2>&1); rc=$?; printf '%s\\n' \"$out\" | tail -n 3; test $rc -eq 3"
              $<TARGET_FILE:bench_download>)
    set_tests_properties(bench_download_quick_agrees bench_download_reports_wrong_peer_result
      PROPERTIES LABELS "unit;net" TIMEOUT 300)
  endif()
endif()
