// A tavrobidi run in-process: a temporary system root with the extension folder, the
// sample print servers of the module stand-in, and the program's output.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bidi/tavrobidi.h"
#include "platform/console_user.h"
#include "platform/reachability.h"
#include "platform/sysinfo.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace tavro::bidi::testing {

// PPD copy whose "Dynamic" lines name PageSize and ZUColorMode.
std::string OfficePpd();

class BidiFixture {
 public:
  // `fixtures`: the fixture root of the module stand-in (the sample servers by default).
  explicit BidiFixture(const std::string& fixtures = TAVRO_SAMPLE_PRINTSERVERS);

  const std::string& root() const { return dir_.path(); }
  const std::string& folder() const { return folder_; }
  std::string file(const std::string& name) const { return folder_ + "/" + name; }
  std::string cacheFolder() const;
  BidiEnvironment& env() { return env_; }

  // Runs tavrobidi with the arguments; answers what it printed on standard output.
  std::string Run(const std::vector<std::string>& args);

 private:
  tavro::testing::TempDir dir_;
  tavro::testing::ScopedEnv root_;
  tavro::testing::ScopedEnv fixtures_;
  tavro::testing::ScopedEnv language_;
  tavro::testing::ScopedEnv lcAll_;
  tavro::reachability::ScopedReachability reachable_{true};
  tavro::sysinfo::ScopedSystemVersion version_;
  tavro::console_user::ScopedConsoleUser consoleUser_{std::nullopt};
  std::string folder_;
  BidiEnvironment env_;
};

// The entries of a data file, name → wide text; false when the file does not decode.
bool DecodeDataFile(const std::string& fileText, std::map<std::string, std::wstring>& entries);

}  // namespace tavro::bidi::testing
