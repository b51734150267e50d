# --- installed-drivers report of the uninstaller tool (updater/analytics) ---
tavro_add_fuzzer(driverreport_fuzz SOURCES driverreport_fuzz.cpp LIBS updater_analytics)
# The reader is private to its module.
target_include_directories(driverreport_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/updater/analytics/src)
