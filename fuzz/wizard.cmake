# The wizard's reading of a chosen server's attribute line (doChosenPrinter).
tavro_add_fuzzer(wizard_chosen_printer_fuzz SOURCES wizard_chosen_printer_fuzz.cpp LIBS installer_core)
