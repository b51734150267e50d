# The package installer's request-driven operations, zip extraction, and the self-updater.
target_sources(updater_pipeline PRIVATE src/packageinstaller_operations.cpp src/zip.cpp
  src/selfupdater.cpp)
target_link_libraries(updater_pipeline PRIVATE ZLIB::ZLIB)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(updater_pipeline_zip_tests LABELS unit
    SOURCES tests/zip_test.cpp
    LIBS updater_pipeline tavro_test_support tavro_platform ZLIB::ZLIB)
  # Archives as other zip writers made them.
  target_compile_definitions(updater_pipeline_zip_tests PRIVATE
    ZIP_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/zip")

  # Self-updates through the hdiutil stand-in and the privilege double, beneath a temporary
  # system root.
  tavro_add_gtest(updater_pipeline_selfupdater_tests LABELS unit
    SOURCES tests/selfupdater_test.cpp
    LIBS updater_pipeline tavro_test_support)
  target_compile_definitions(updater_pipeline_selfupdater_tests PRIVATE
    TAVRO_TOOLS_DIR="${TAVRO_TOOLS_DIR}")
  add_dependencies(updater_pipeline_selfupdater_tests tavro_tool_hdiutil)

  # The request-driven operations, called on the test's thread (the queue also from a
  # worker thread of its own).
  tavro_add_gtest(updater_pipeline_operations_tests LABELS unit tsan
    SOURCES tests/operations_test.cpp
    LIBS updater_pipeline tavro_test_support ZLIB::ZLIB)
  target_include_directories(updater_pipeline_operations_tests PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_definitions(updater_pipeline_operations_tests PRIVATE
    TAVRO_TOOLS_DIR="${TAVRO_TOOLS_DIR}")
  add_dependencies(updater_pipeline_operations_tests tavro_tool_hdiutil)
endif()
