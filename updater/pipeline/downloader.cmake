# The downloader thread, its progress-meter reader, and the package check every later
# step repeats before it uses a package.
target_sources(updater_pipeline PRIVATE src/packagecheck.cpp src/meterline.cpp
  src/zudownloader.cpp)

if(TAVRO_BUILD_TESTS)
  # Meter lines and package checks in-process; downloads with the real curl against the
  # sample update service on 127.0.0.1, from a detached worker thread (also run under TSan).
  tavro_add_gtest(updater_pipeline_downloader_tests LABELS unit net tsan GUARDED
    SOURCES tests/meterline_test.cpp tests/packagecheck_test.cpp tests/downloader_test.cpp
      tests/downloader_driver_test.cpp
      tests/workerthreads_test.cpp
    LIBS updater_pipeline tavro_test_support)
  target_compile_definitions(updater_pipeline_downloader_tests PRIVATE
    TAVRO_UPDATESERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/updateservice/updateservice.py")
endif()
