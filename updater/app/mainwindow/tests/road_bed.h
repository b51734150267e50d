// The road's bed for a main window run in the test's own process, with the real workers:
// prepared and started, this process's environment pointing at it and the updater's
// resources read from its installed bundle, for as long as the object lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "testsupport/scoped_env.h"
// Last: it brings Xlib, whose macros would change the headers above.
#include "testsupport/updater_road.h"

namespace tavro::mainwindow::testing {

class InProcessBed {
 public:
  explicit InProcessBed(const std::string& prefix)
      : bed_(tavro::testing::UpdaterRoadPaths{TAVRO_UPDATER_APP, TAVRO_TOOLS_DIR,
                                              TAVRO_UPDATESERVICE_SCRIPT,
                                              TAVRO_ANALYTICSSERVICE_SCRIPT},
             prefix) {}
  ~InProcessBed() {
    tavro::paths::OverrideResourcesDirectory("");
    env_.clear();
  }

  // False, with the bed's error(), when the bed cannot be made or its services not started.
  bool Open() {
    if (!bed_.Prepare() || !bed_.Start()) return false;
    for (const std::string& entry : bed_.Environment()) {
      const size_t eq = entry.find('=');
      env_.push_back(std::make_unique<tavro::testing::ScopedEnv>(entry.substr(0, eq).c_str(),
                                                                 entry.substr(eq + 1).c_str()));
    }
    tavro::paths::OverrideResourcesDirectory(bed_.installedApp() + "/Contents/Resources");
    return true;
  }

  tavro::testing::UpdaterRoadBed& bed() { return bed_; }

 private:
  tavro::testing::UpdaterRoadBed bed_;
  std::vector<std::unique_ptr<tavro::testing::ScopedEnv>> env_;
};

}  // namespace tavro::mainwindow::testing
