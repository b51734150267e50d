# Quitting the program from its status menu in the middle of work (a download whose server
# has gone silent, an update check still waiting for the service): the process ends with
# status 0 and nothing the sanitizers would report. The AddressSanitizer run runs it too.
if(TARGET tavro_driver_updater)
  tavro_add_updater_program_test(updater_quit_tests LABELS gui e2e asan
    SOURCES quit_test.cpp)
endif()
