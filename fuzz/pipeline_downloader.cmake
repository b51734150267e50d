# --- curl's progress meter as the downloader reads it ---
tavro_add_fuzzer(meterline_fuzz SOURCES meterline_fuzz.cpp LIBS updater_pipeline)
