# The program's work overlapping its boxes (a check result while a box is open, a retried
# download's success under its warning), driven by clicks under Xvfb with a tray
# against the sample services. The AddressSanitizer run runs it too.
if(TARGET tavro_driver_updater)
  tavro_add_updater_program_test(updater_overlap_tests LABELS gui e2e net asan TIMEOUT 900
    ACCESSIBLE SOURCES overlap_test.cpp)
endif()

# A check result while the driver's Confirm box or its Revert box (and the rollback's own
# boxes) is open, on a bed whose driver has a backup; the AddressSanitizer run runs it too.
if(TARGET tavro_driver_updater)
  tavro_add_updater_program_test(updater_overlap_boxes_tests LABELS gui e2e net asan TIMEOUT 900
    ACCESSIBLE SOURCES overlap_boxes_test.cpp)
endif()
