# The program's work overlapping its boxes (a check result while a box is open, a retried
# download's success under its warning), driven by clicks under Xvfb with a tray
# against the sample services. The AddressSanitizer run runs it too.
if(TARGET tavro_driver_updater)
  tavro_add_updater_program_test(updater_overlap_tests LABELS gui e2e net asan TIMEOUT 900
    SOURCES overlap_test.cpp)
endif()
