# The discovery's attribute-line readers, sort key and table sort.
tavro_add_fuzzer(discovery_fuzz SOURCES discovery_fuzz.cpp LIBS installer_core)
