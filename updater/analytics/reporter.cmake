# The data reporter and the analytics post helper, in updater_analytics.
target_sources(updater_analytics PRIVATE
  src/report_documents.cpp
  src/datareporter.cpp
  src/analyticsposthelper.cpp)

if(TAVRO_BUILD_TESTS)
  # Posts with the real curl to the sample analytics service over HTTPS on 127.0.0.1.
  tavro_add_gtest(updater_reporter_tests LABELS unit net GUARDED
    SOURCES tests/datareporter_test.cpp tests/posthelper_test.cpp
    LIBS updater_analytics tavro_test_support)

  # Threads that set and read reporting values while posts run (also run under TSan).
  tavro_add_gtest(updater_reporter_thread_tests LABELS unit tsan GUARDED
    SOURCES tests/datareporter_threads_test.cpp
    LIBS updater_analytics tavro_test_support)
  # The screen is read on the GUI thread of a running application (private Xvfb).
  tavro_add_gtest(updater_reporter_gui_tests LABELS gui
    SOURCES tests/datareporter_gui_test.cpp
    LIBS updater_analytics tavro_xvfb)
  foreach(_target updater_reporter_tests updater_reporter_thread_tests updater_reporter_gui_tests)
    target_include_directories(${_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_definitions(${_target} PRIVATE
      TAVRO_ANALYTICSSERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/outside/analyticsservice/analyticsservice.py")
  endforeach()
endif()
