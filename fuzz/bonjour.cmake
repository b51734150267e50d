# The Bonjour TXT reader of the installer's discovery and the line it builds from it.
tavro_add_fuzzer(bonjour_txt_fuzz SOURCES bonjour_txt_fuzz.cpp LIBS installer_core)
