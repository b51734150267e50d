# The updater's own package listed at an address that names no file, and the driver's pending
# retry beside the self-update's question and beside a check, on the real program in each
# shipped language.
if(TARGET tavro_driver_updater)
  tavro_add_updater_program_test(updater_own_package_road_tests LABELS gui e2e net TIMEOUT 900
    ACCESSIBLE SOURCES own_package_road_test.cpp
    DEPENDS updater_catalogue updater_road_newer_program
    DEFINITIONS TAVRO_NEWER_PROGRAM="$<TARGET_FILE:updater_road_newer_program>")
endif()
