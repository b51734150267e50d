# --- zip extraction of the package installer ---
tavro_add_fuzzer(zip_fuzz SOURCES zip_fuzz.cpp LIBS updater_pipeline)
if(TAVRO_FUZZ)
  target_compile_options(updater_pipeline PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()
