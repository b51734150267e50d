// What the sample services recorded, as the program's tests read it: one JSON object a line
// for each request, with the path asked for, the answer's status, a held answer's "fault",
// and when the service received the request by its clock (the machine's monotonic clock, in
// seconds), the clock the program's timers run on.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testsupport/file_util.h"

namespace tavro::application::testing {

// The records of the log file `log` about `path` (the path asked for begins with it) that
// also hold `field` (e.g. "\"status\": 404"; empty: any); none when the file is missing.
inline std::vector<std::string> ServiceRecords(const std::string& log, const std::string& path,
                                               const std::string& field = {}) {
  std::vector<std::string> found;
  std::istringstream lines(tavro::testing::ReadFile(log));
  const std::string asked = "\"path\": \"" + path;
  for (std::string line; std::getline(lines, line);)
    if (line.find(asked) != std::string::npos &&
        (field.empty() || line.find(field) != std::string::npos))
      found.push_back(line);
  return found;
}

// When the service received the request of `record`, by its clock; 0 when it does not say.
inline double ReceivedAt(const std::string& record) {
  const std::string field = "\"received\": ";
  const size_t at = record.find(field);
  return at == std::string::npos ? 0 : std::atof(record.c_str() + at + field.size());
}

// The latest time among `records` by the service's clock; 0 when none says.
inline double LatestOf(const std::vector<std::string>& records) {
  double latest = 0;
  for (const std::string& record : records)
    if (ReceivedAt(record) > latest) latest = ReceivedAt(record);
  return latest;
}

// The service's clock now: the time it received a request the caller makes to `url`, whose
// path `path` is asked nowhere else, read back from the service's log file `log`. 0 when the
// request was not recorded (the service gone).
inline double ServiceClockNow(const std::string& url, const std::string& path,
                              const std::string& log) {
  tavro::process::Run({"curl", "-s", "--max-time", "10", "-o", "/dev/null", url});
  return LatestOf(ServiceRecords(log, path + "\""));
}

}  // namespace tavro::application::testing
