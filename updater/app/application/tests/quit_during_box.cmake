# Quitting from the status menu while a modal box of the program is open (the driver's
# question, the success box), driven by clicks under Xvfb with a tray against the sample
# services: the quit is carried out once the box is answered. The AddressSanitizer run runs
# it too.
if(TARGET tavro_driver_updater)
  tavro_add_updater_program_test(updater_quit_during_box_tests LABELS gui e2e net asan
    TIMEOUT 900 ACCESSIBLE SOURCES quit_during_box_test.cpp)
endif()
