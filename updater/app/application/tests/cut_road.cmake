# The program cut at each step of its work on the driver (held there by a preloaded library,
# then killed with all it started) and started again, under Xvfb with a tray against the
# sample services; the next start's window is read through the accessibility service.
if(TARGET tavro_driver_updater)
  tavro_add_updater_program_test(updater_cut_road_tests LABELS gui e2e net TIMEOUT 900
    ACCESSIBLE SOURCES cut_road_test.cpp DEPENDS tavro_hold_change
    DEFINITIONS TAVRO_HOLD_CHANGE_LIBRARY="$<TARGET_FILE:tavro_hold_change>")
endif()
