# --- bench_pipeline_check: an update check over 100 products against one over 1 product,
# through the update-service bundle and the sample update service ---
if(TARGET updater_pipeline AND TARGET KlovInterface)
  add_executable(bench_pipeline_check check_bench.cpp)
  target_link_libraries(bench_pipeline_check PRIVATE updater_pipeline)
  target_include_directories(bench_pipeline_check PRIVATE
    ${PROJECT_SOURCE_DIR}/tests/support/include)
  target_compile_definitions(bench_pipeline_check PRIVATE
    TAVRO_UPDATER_RESOURCES="${TAVRO_UPDATER_APP}/Contents/Resources"
    TAVRO_UPDATESERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/updateservice/updateservice.py")
  add_dependencies(bench_pipeline_check KlovInterface)
  if(TAVRO_BUILD_TESTS)
    add_test(NAME bench_pipeline_check_quick_agrees COMMAND bench_pipeline_check --quick)
    add_test(NAME bench_pipeline_check_reports_wrong_peer_result
      COMMAND sh -c "out=$(\"$0\" --quick --corrupt-peer 2>&1); rc=$?; printf '%s\\n' \"$out\" | tail -n 3; test $rc -eq 3"
              $<TARGET_FILE:bench_pipeline_check>)
    set_tests_properties(bench_pipeline_check_quick_agrees
      bench_pipeline_check_reports_wrong_peer_result PROPERTIES LABELS "unit;net" TIMEOUT 300)
  endif()
endif()
