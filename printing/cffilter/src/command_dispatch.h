// TavroCFFilter: the CUPS filter of the maker's queues for command jobs. The job title
// is a command word, the job file carries the command's data lines; the filter answers
// through "PPD:" messages on standard error and through files in the shared cache folder.
#pragma once

#include <functional>
#include <string>

#include "query_line.h"
#include "serverdata/chunked_data.h"
#include "serverdata/jp_module_session.h"

namespace tavro::cffilter {

// What one run of the filter reaches besides its arguments: the job-properties module it
// queries, the shell and the name resolver. Tests hand in doubles.
struct FilterServices {
  serverdata::JPModuleEntryPoints module = serverdata::LinkedJPModule();
  std::function<int(const std::string& command)> runShell;  // empty: tavro::shell::RunSilently
  HostResolver resolveHostName = ResolveHostNameWithSystem;
};

// One command job as CUPS hands it over.
struct CommandJob {
  std::string word;               // the title, argv[3]
  const char* jobFile = nullptr;  // argv[6]; null when the job has none
  std::string user;               // the job's user, argv[2]
};

// Job data that one entry can never carry is refused before it is read on: the limit in
// bytes of the joined data lines of a wide entry (4 bytes a character) and a narrow one.
constexpr size_t kMaxWideJobDataBytes = serverdata::kChunkMaxPayload / sizeof(wchar_t);
constexpr size_t kMaxNarrowJobDataBytes = serverdata::kChunkMaxPayload;

}  // namespace tavro::cffilter

// The whole filter: argv as CUPS passes it (argv[2] the user, argv[3] the title, argv[6]
// the job file).
int RunCFFilter(
    int argc, char* argv[],
    const tavro::cffilter::FilterServices& services = tavro::cffilter::FilterServices());

// Runs one command job. Returns the exit status: 0, or 1 when an update line has no
// known marker.
int RunCommand(const tavro::cffilter::CommandJob& job,
               const tavro::cffilter::FilterServices& services);

// Reads the query line and runs the full query (full) or the update word / refresh in a
// session of its own. 0 on success, -1 when the address is invalid or the query failed.
int getInfoFromServer(const char* jobFile, bool full,
                      const tavro::cffilter::FilterServices& services);

void writeInvalidPrinterAddressKeyValueToPPD();
