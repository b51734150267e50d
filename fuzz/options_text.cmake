# The installable-options sheet's text: glyph widths, label wrapping and the sheet layout.
tavro_add_fuzzer(options_text_fuzz SOURCES options_text_fuzz.cpp LIBS installer_core)
