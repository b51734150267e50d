// TavroCFFilter: the CUPS filter of the maker's queues for command jobs. The job title
// is a command word, the job file carries the command's data lines; the filter answers
// through "PPD:" messages on standard error and through files in the shared cache folder.
#pragma once

#include <string>

// The whole filter: argv as CUPS passes it (argv[3] the title, argv[6] the job file).
int RunCFFilter(int argc, char* argv[]);

// Runs one command word on a job file (null when the job has none). Returns the exit
// status: 0, or 1 when an update line has no known marker.
int RunCommand(const std::string& word, const char* jobFile);

// Reads the query line and runs the full query (full) or the update word / refresh.
// 0 on success, -1 when the address is invalid or the query failed.
int getInfoFromServer(const char* jobFile, bool full);

void writeInvalidPrinterAddressKeyValueToPPD();
