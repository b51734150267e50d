# Product master and package configuration parsers, and the workstation request
# connection. The parsers need the toolkit's XML library, the connection its IPC
# classes from the net library.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS net xml core base)
target_sources(updater_foundation PRIVATE src/productmaster.cpp src/workstationrequest.cpp)
target_link_libraries(updater_foundation PUBLIC ${wxWidgets_LIBRARIES})

if(TAVRO_BUILD_TESTS)
  # Table tests on small fixtures; the running macOS comes from a system version file
  # beneath a temporary system root.
  tavro_add_gtest(updater_productmaster_tests LABELS unit
    SOURCES tests/productmaster_test.cpp
    LIBS updater_foundation tavro_test_support)
  target_compile_definitions(updater_productmaster_tests PRIVATE
    PRODUCTMASTER_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/productmaster")

  # The request table through OnPoke and through a real server and client on a local
  # socket in a temporary folder; the client is a child process.
  tavro_add_gtest(updater_workstationrequest_tests LABELS unit
    SOURCES tests/workstationrequest_test.cpp
    LIBS updater_foundation tavro_test_support)
endif()
