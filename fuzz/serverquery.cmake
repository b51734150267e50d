# The server query through the frameworks' stand-ins, fed a simulated server's answers.
tavro_add_fuzzer(serverquery_fuzz SOURCES serverquery_fuzz.cpp LIBS installer_core)
