# Work that rows and roads share, on the real program in each shipped language: two drivers'
# rows of one package file, a check finding a newer version while the old one's folder is in
# use, and the self-update whose download ends during a driver's installation.
if(TARGET tavro_driver_updater)
  tavro_add_updater_program_test(updater_shared_work_tests LABELS gui e2e net TIMEOUT 900
    ACCESSIBLE SOURCES shared_work_test.cpp
    DEPENDS updater_catalogue updater_road_newer_program
    DEFINITIONS TAVRO_NEWER_PROGRAM="$<TARGET_FILE:updater_road_newer_program>")
endif()
