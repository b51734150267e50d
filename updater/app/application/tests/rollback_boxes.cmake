# The rollback's own boxes (rolled back, backup broken, rollback failed, driver in use) in
# German, driven by clicks under Xvfb with a tray against the sample services; each box's text
# is read through the accessibility service on a session bus of the test's own.
if(TARGET tavro_driver_updater)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TAVRO_ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)
  tavro_add_updater_program_test(updater_rollback_boxes_tests LABELS gui e2e net TIMEOUT 900
    SOURCES rollback_boxes_test.cpp DEPENDS updater_catalogue)
  target_link_libraries(updater_rollback_boxes_tests PRIVATE PkgConfig::TAVRO_ATSPI)
endif()
