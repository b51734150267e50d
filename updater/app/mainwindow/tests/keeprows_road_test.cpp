// The product list across real update checks: the checker against the sample services and
// the installed drivers through the uninstaller stand-in, on the road's bed, under Xvfb.
// Each check numbers the products anew; the rows of drivers that stayed as they were are
// the same rows afterwards, and a driver whose installed version changed gets a new one.
// The display and the toolkit are the test program's (overlap_road_test.cpp sets them up).
#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analytics/datareporter.h"
#include "controls/ZUVListRowPanel.h"
#include "eventids/eventids.h"
#include "mainwindow/updaterwindow.h"
#include "platform/paths.h"
#include "platform/privilege.h"
#include "shell/zutaskbaricon.h"
#include "statusitem/recordingstatusitem.h"
#include "testsupport/scoped_env.h"
#include "testsupport/wx_gui_environment.h"
// Last: it brings Xlib, whose macros would change the headers above.
#include "road_bed.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavro::testing::PumpEvents;
using tavro::testing::WaitFor;

const std::vector<std::string> kDrivers = {"Tavro Press 1", "Tavro Press 2", "Tavro Press 3"};

class KeptRows : public tavro::mainwindow::testing::WindowRoad<::testing::Test> {
 protected:
  KeptRows() : WindowRoad("updater-kept-rows") {}

  void SetUp() override {
    ASSERT_TRUE(road_.Open()) << bed_.error();
    // Three drivers at 6.3.0, as the uninstaller stand-in reports them.
    std::string listed;
    for (size_t i = 0; i < kDrivers.size(); ++i) {
      ASSERT_TRUE(InstallDriver(i, "6.3.0"));
      listed += std::string(i == 0 ? "" : ", ") + "{\"name\": \"" + kDrivers[i] +
                "\", \"plugins\": \"" + PluginRel(i) + "\", \"models\": \"" + kDrivers[i] + "\"}";
    }
    ASSERT_TRUE(tavro::testing::WriteFile(
        bed_.temp().file("installed.json"),
        "{\"installedApps\": [], \"installedDrivers\": [" + listed + "]}\n"));
    OpenWindow(nullptr);
  }

  static std::string PluginRel(size_t i) {
    return "/Library/Printers/Tavro/PDEs/ZU" + std::to_string(700 + i) + ".plugin";
  }
  bool InstallDriver(size_t i, const std::string& version) {
    const std::string contents = bed_.root() + PluginRel(i) + "/Contents";
    std::error_code ec;
    fs::create_directories(contents, ec);
    return !ec && tavro::testing::WriteFile(contents + "/Info.plist",
                                            tavro::testing::RoadInfoPlist(version));
  }

  // A check as the refresh button starts it, its result listed. The rows by driver name,
  // looked up by the ids the check gave the drivers.
  std::map<std::string, ZUVListRowPanel*> Check() {
    const int before = delivered_;
    window_->CheckIfUpdatesAvailable(false);
    EXPECT_TRUE(WaitFor([&] { return delivered_ > before; }, tavro::testing::kSignBound))
        << "no check result";
    PumpEvents(100);
    std::map<std::string, ZUVListRowPanel*> rows;
    for (const Product& top : result_.Products)
      for (const Product& sub : top.SubProducts)
        if (ZUVListRowPanel* row = window_->GetRowListItemForPackage(sub.GetButtonId()))
          rows[sub.GetPCFileName().utf8_string()] = row;
    return rows;
  }
};

TEST_F(KeptRows, ACheckKeepsTheRowsOfUnchangedDriversAndRebuildsAChangedOne) {
  const std::map<std::string, ZUVListRowPanel*> first = Check();
  ASSERT_EQ(first.size(), kDrivers.size()) << "every driver listed";
  std::map<std::string, wxWeakRef<ZUVListRowPanel>> alive;
  std::map<std::string, int> firstIds;
  for (const auto& [name, row] : first) {
    alive[name] = row;
    firstIds[name] = row->GetProductId();
  }

  // The same drivers: the checker gives them new ids, the rows stay and answer to those.
  const std::map<std::string, ZUVListRowPanel*> second = Check();
  ASSERT_EQ(second.size(), kDrivers.size());
  for (const auto& [name, row] : second) {
    SCOPED_TRACE(name);
    EXPECT_EQ(row, first.at(name)) << "the row is kept";
    EXPECT_NE(row->GetProductId(), firstIds.at(name)) << "the check numbered it anew";
    EXPECT_EQ(window_->GetRowListItemForPackage(firstIds.at(name)), nullptr);
  }
  tavro::testing::SaveScreenArea(window_->GetScreenRect(), "mainwindow/kept_rows_1_same");

  // One driver found at another version: only its row is built again.
  ASSERT_TRUE(InstallDriver(1, "6.2.0"));
  const std::map<std::string, ZUVListRowPanel*> third = Check();
  ASSERT_EQ(third.size(), kDrivers.size());
  // The old row goes when the toolkit next idles.
  EXPECT_TRUE(
      WaitFor([&] { return alive.at(kDrivers[1]).get() == nullptr; }, tavro::testing::kSignBound))
      << "the changed driver's old row is gone";
  EXPECT_NE(third.at(kDrivers[1])->GetInstalledVersionText()->GetLabel().Find("6.2.0"),
            wxNOT_FOUND);
  for (size_t i : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(kDrivers[i]);
    EXPECT_EQ(third.at(kDrivers[i]), first.at(kDrivers[i])) << "an unchanged driver keeps its row";
    EXPECT_NE(alive.at(kDrivers[i]).get(), nullptr);
  }
  tavro::testing::SaveScreenArea(window_->GetScreenRect(), "mainwindow/kept_rows_2_one_changed");
}

}  // namespace
