# The product master reader and the config.xml reader (with the prerequisite check
# that reads the same document).
tavro_add_fuzzer(productmaster_fuzz SOURCES productmaster_fuzz.cpp LIBS updater_foundation)
tavro_add_fuzzer(configxml_fuzz SOURCES configxml_fuzz.cpp LIBS updater_foundation)
tavro_fuzz_leaves_nothing(configxml_fuzz)
