// A newer updater that the catalogue lists at an address ending in no plain file name ("/",
// "/.."), with the real workers against the sample services and the stand-ins on the road's
// bed, under Xvfb: the updater is listed without a package, as a driver is, so the driver's
// Update takes its own road (its in-use question, its download, its installation) instead of
// the self-update's, and nothing asks the service for the address. The display and the
// toolkit are the test program's (overlap_road_test.cpp sets them up).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analytics/datareporter.h"
#include "controls/ZUVListRowPanel.h"
#include "eventids/eventids.h"
#include "mainwindow/updaterwindow.h"
#include "platform/privilege.h"
#include "shell/zutaskbaricon.h"
#include "statusitem/recordingstatusitem.h"
#include "testsupport/wait.h"
#include "testsupport/wx_gui_environment.h"
// Last: it brings Xlib, whose macros would change the headers above.
#include "road_bed.h"

namespace {

using tavro::mainwindow::testing::ClickControl;
using tavro::mainwindow::testing::ConfirmingUser;
using tavro::mainwindow::testing::EndTheWindow;
using tavro::mainwindow::testing::ShownWarning;
using tavro::testing::kSignBound;
using tavro::testing::PumpEvents;
using tavro::testing::WaitFor;

// The service file log's records of GETs of exactly `path`.
size_t GetsOf(const std::string& log, const std::string& path) {
  size_t n = 0;
  const std::string field = "\"path\": \"" + path + "\"";
  for (size_t at = log.find(field); at != std::string::npos; at = log.find(field, at + 1)) ++n;
  return n;
}

class OwnPackage
    : public tavro::mainwindow::testing::WindowRoad<::testing::TestWithParam<const char*>> {
 protected:
  OwnPackage() : WindowRoad("updater-own-package") {}

  void SetUp() override {
    ASSERT_TRUE(road_.Open()) << bed_.error();
    bed_.listedUpdater = "1.2.0.004";
    bed_.listedUpdaterPath = GetParam();
    ASSERT_TRUE(bed_.PackUpdaterImage(bed_.installedApp())) << bed_.error();
    OpenWindow(&user_);
  }

  // The row of the product with this short name in the last result, or null.
  ZUVListRowPanel* RowOf(const wxString& shortName) {
    for (const Product& top : result_.Products) {
      if (top.GetShortName() == shortName) return window_->GetRowListItemForPackage(top.GetButtonId());
      for (const Product& sub : top.SubProducts)
        if (sub.GetShortName() == shortName)
          return window_->GetRowListItemForPackage(sub.GetButtonId());
    }
    return nullptr;
  }

  ConfirmingUser user_;
};

TEST_P(OwnPackage, TheDriversUpdateTakesItsOwnRoad) {
  window_->CheckIfUpdatesAvailable(false);
  ASSERT_TRUE(WaitFor([this] { return delivered_ == 1; }, kSignBound)) << "the check";
  PumpEvents(300);
  ZUVListRowPanel* updater = RowOf(wxS("TRQX"));
  ASSERT_NE(updater, nullptr) << "the newer updater is listed";
  EXPECT_FALSE(updater->GetActionButton()->IsShown()) << "the updater's row offers its update";
  ASSERT_NE(RowOf(wxS("KR5")), nullptr) << "the driver is listed";

  std::string seen;
  ASSERT_TRUE(ClickControl(
      [this] {
        ZUVListRowPanel* row = RowOf(wxS("KR5"));
        return row == nullptr ? nullptr : row->GetActionButton();
      },
      &seen))
      << "the driver's Update: " << seen;
  ASSERT_TRUE(WaitFor([this] { return !downloadEnds_.empty() && !window_->IsDownloadInProgress(); },
                      kSignBound))
      << "the driver's download";
  ASSERT_TRUE(WaitFor([this] { return !installEnds_.empty() && !window_->IsInstallInProgress(); },
                      kSignBound))
      << "the driver's installation";
  PumpEvents(500);
  tavro::testing::SaveScreenArea(window_->GetScreenRect(),
                                 std::string("mainwindow/own_package_") +
                                     (std::string(GetParam()) == "/" ? "root" : "parent"));
  ASSERT_FALSE(user_.texts.empty());
  EXPECT_EQ(user_.texts.front(), "Confirm")
      << "the first box is the driver's in-use question, not the self-update's";
  EXPECT_EQ(downloadEnds_, std::vector<int>{0}) << "the driver's patch downloaded once";
  EXPECT_EQ(installEnds_, std::vector<long>{0});
  EXPECT_EQ(tavro::testing::ReadFile(bed_.pluginInfo()), tavro::testing::RoadInfoPlist("6.3.1"));
  EXPECT_EQ(GetsOf(tavro::testing::ReadFile(bed_.filesLog()), GetParam()), 0u)
      << "the address was asked for";
  EXPECT_EQ(ShownWarning(), nullptr) << "a warning is up";
  ZUVListRowPanel* driver = RowOf(wxS("KR5"));
  ASSERT_NE(driver, nullptr);
  EXPECT_TRUE(driver->IsShown()) << "the driver's row is hidden";
}

INSTANTIATE_TEST_SUITE_P(Addresses, OwnPackage, ::testing::Values("/", "/.."),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "/" ? std::string("root")
                                                                 : std::string("parent");
                         });

}  // namespace
