# Two users' updaters on one system root and one driver, each with a home and an X server of
# its own, one of them held in the middle of its work on the driver by a tool bound over in a
# mount namespace of its own; each box's text read through the accessibility service.
if(TARGET tavro_driver_updater)
  tavro_add_updater_program_test(updater_two_updaters_tests LABELS gui e2e net TIMEOUT 1200
    ACCESSIBLE SOURCES two_updaters_test.cpp DEPENDS updater_catalogue)
  target_link_libraries(updater_two_updaters_tests PRIVATE X11::Xtst)
endif()
