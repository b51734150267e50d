// The simulated print servers: one folder per server address beneath a fixture root,
// shared by the job-properties module and the server-communication frameworks stand-ins.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tavro::printserver {

using Json = nlohmann::ordered_json;

// Fixture root and call log as configured for a library at `libraryPath`: the environment
// variables TAVRO_PRINTSERVER_FIXTURES and TAVRO_PRINTSERVER_LOG, else the lines
// "fixtures=" and "log=" of printservers.conf in the library's folder.
struct Settings {
  std::string fixturesRoot;
  std::string logPath;
};
Settings LoadSettings(const std::string& libraryPath);

// The folder of the library that contains `symbol` (dladdr), or "".
std::string LibraryPathOf(const void* symbol);

// A server address names a folder directly beneath the root: empty names, "/" and names
// beginning with "." are refused.
bool IsSafeServerName(const std::string& address);

struct Server {
  std::string folder;  // <root>/<address>
  Json data;           // server.json
  Json faults;         // "faults" of server.json, overridden entry by entry by faults.json
};

// false when the folder or its server.json is missing or server.json does not parse.
bool LoadServer(const std::string& root, const std::string& address, Server& server);

// A fault knob of one query: fail with a status, answer with nothing, or sleep first.
struct Fault {
  bool fail = false;
  long long status = -1;
  bool empty = false;
  long long sleepMs = 0;
};
Fault FaultFor(const Server& server, const std::string& query);

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
// The whole file when it is a plain file of at most 64 MiB (a FIFO or folder is refused).
bool ReadFile(const std::string& path, std::string& contents);

// Appends one line to the call log (no log configured: nothing).
void AppendLog(const std::string& logPath, const std::string& line);

}  // namespace tavro::printserver
