# Bonjour discovery: the second half of each discovery pass.
target_sources(installer_core PRIVATE src/bonjour_discovery.cpp)

if(TAVRO_BUILD_TESTS)
  # The pass against the scripted backend: the cases of a pass, hostile TXT records, the
  # watchdog's stop from another thread.
  tavro_add_gtest(installer_bonjour_tests LABELS unit tsan
    SOURCES tests/bonjour_discovery_test.cpp
    LIBS installer_core tavro_test_support)
  # The pass against an avahi-daemon of the test's own in a network namespace.
  tavro_add_gtest(installer_bonjour_avahi_tests LABELS net GUARDED
    SOURCES tests/bonjour_discovery_avahi_test.cpp
    LIBS installer_core tavro_test_support)
endif()
