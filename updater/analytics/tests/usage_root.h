// The folders a tracker test works in: a system root of its own with the zuvVORQ folder.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include <algorithm>

#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace tavro::analytics::testing {

struct UsageRoot {
  tavro::testing::TempDir root{"usage-root"};
  tavro::testing::ScopedEnv env{"TAVRO_SYSTEM_ROOT", root.path().c_str()};
  std::string vorq = root.mkdir("Library/Application Support/zuvVORQ");
  std::string data = vorq + "/wxWidgets";
  std::string switchFile = vorq + "/wxWidgets.conf.json";

  bool SwitchOn() const { return tavro::testing::WriteFile(switchFile, "{\"enabled\":true}\n"); }
  // The usage file a write at `when` makes with the random digit `digit`.
  std::string UsageFile(time_t when, int digit) const {
    return data + "/" + std::to_string(static_cast<int>(when)) + std::to_string(digit) + ".json";
  }
  // The names in the data folder, sorted.
  std::vector<std::string> UsageFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data, ec)) {
      names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace tavro::analytics::testing
