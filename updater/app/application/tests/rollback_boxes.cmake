# The rollback's own boxes (rolled back, backup broken, rollback failed, driver in use) in
# German, driven by clicks under Xvfb with a tray against the sample services; each box's text
# is read through the accessibility service on a session bus of the test's own.
if(TARGET tavro_driver_updater)
  tavro_add_updater_program_test(updater_rollback_boxes_tests LABELS gui e2e net TIMEOUT 900
    ACCESSIBLE SOURCES rollback_boxes_test.cpp DEPENDS updater_catalogue)
endif()
