# Driver inventory: the uninstaller tool's installed-drivers report and the driver
# products; it hands the drivers it keeps to the analytics post helper of this library.
target_sources(updater_analytics PRIVATE src/driverinventory.cpp src/driverinventory_report.cpp)

if(TAVRO_BUILD_TESTS)
  # Report-reader tables, and the road from the real uninstaller stand-in through
  # Info.plist fixtures beneath a temporary system root to the post helper's file. The
  # inventory runs on a thread of its own, as on the update checker's.
  tavro_add_gtest(updater_inventory_tests LABELS unit tsan
    SOURCES tests/inventory_test.cpp
    LIBS updater_analytics tavro_test_support)
  target_include_directories(updater_inventory_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_definitions(updater_inventory_tests PRIVATE
    UPDATER_APP_RESOURCES="${TAVRO_UPDATER_APP}/Contents/Resources"
    INVENTORY_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/inventory")
  add_dependencies(updater_inventory_tests uninstaller)
endif()
