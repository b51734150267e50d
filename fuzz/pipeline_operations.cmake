# --- zip extraction of the package installer ---
tavro_add_fuzzer(zip_fuzz SOURCES zip_fuzz.cpp LIBS updater_pipeline)
tavro_fuzz_leaves_nothing(zip_fuzz)
