# Quitting the program from its status menu in the middle of work (a download whose server
# has gone silent, an update check still waiting for the service): the process ends with
# status 0 and nothing the sanitizers would report. The AddressSanitizer run runs it too. Its
# waits for the program's signs, each bounded, add up past the default time-out on a starved
# machine: it gets the time its siblings get, so a wait fails with its own message.
if(TARGET tavro_driver_updater)
  tavro_add_updater_program_test(updater_quit_tests LABELS gui e2e asan TIMEOUT 900
    SOURCES quit_test.cpp)
endif()
