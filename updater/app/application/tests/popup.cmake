# The program's notification popup under Xvfb with a tray, against the sample services: a
# start at login while a newer updater is offered shows the popup (size and place read back
# from the X server) and a click on it the main window.
if(TARGET tavro_driver_updater)
  tavro_add_updater_program_test(updater_popup_road_tests LABELS gui e2e net TIMEOUT 900
    SOURCES popup_test.cpp
    DEPENDS updater_test_catalogue
    DEFINITIONS TAVRO_TEST_CATALOGUES="${CMAKE_BINARY_DIR}/updater/app/catalogue/tests/mo")
endif()
