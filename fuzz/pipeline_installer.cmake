# --- what package installers print (updater/pipeline) ---
tavro_add_fuzzer(installeroutput_fuzz SOURCES installeroutput_fuzz.cpp LIBS updater_pipeline)
