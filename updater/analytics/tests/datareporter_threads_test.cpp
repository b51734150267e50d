// The reporting values under threads: the main window, the update checker and the installer
// thread set and read them while report posts run.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "reporter_fixture.h"
#include "testsupport/wx_base_environment.h"

namespace {

using tavro::testing::ReporterTest;

auto* const wxEnvironment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

class ReporterThreadsTest : public ReporterTest {};

TEST_F(ReporterThreadsTest, ThreeThreadsShareTheValuesWhilePostsRun) {
  // Nothing listens there: each post's curl fails at once, so many posts run meanwhile.
  WriteSettings("https://127.0.0.1:1/api/v1/analytics/driver/");
  DataReporter::AddReportingDataValue(wxS("screenResolution"), wxS("1440x900"));
  std::atomic<bool> wrong{false};
  auto worker = [&wrong](int id) {
    const wxString key = wxString::Format(wxS("thread%d"), id);
    for (int i = 0; i < 40; ++i) {
      const wxString value = wxString::Format(wxS("%d-%d"), id, i);
      DataReporter::AddReportingDataValue(key, value);
      if (DataReporter::GetReportingDataValue(key) != value) wrong = true;
      DataReporter::AddReportingDataValue(wxS("shared"), value);
      DataReporter::GetReportingDataValue(wxS("shared"));
      switch (id) {
        case 0:  // the main window collects values before an installation
          DataReporter::AddReportingDataValue(wxS("driverNameUpdated"), value);
          if (i % 10 == 0) DataReporter::SendInstallationDataToServer();
          break;
        case 1:  // the update checker reports drivers
          if (i % 10 == 0) {
            DataReporter::InitDataReporter();
            DataReporter::SendDriverInstallationDataToServer(wxS("D"), value, wxS("S"));
          }
          break;
        default:  // the installer thread
          DataReporter::driverShortNameForAnalytics = value;
          if (DataReporter::driverShortNameForAnalytics.Get().empty()) wrong = true;
          if (i % 10 == 0) DataReporter::SendSelfUpdateInstallationDataToServer(wxS("A"), value);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < 3; ++id) threads.emplace_back(worker, id);
  for (auto& t : threads) t.join();
  EXPECT_FALSE(wrong);
  EXPECT_TRUE(tavro::analytics::WaitForReportPosts(std::chrono::seconds(120)));
  for (int id = 0; id < 3; ++id)
    EXPECT_EQ(DataReporter::GetReportingDataValue(wxString::Format(wxS("thread%d"), id)),
              wxString::Format(wxS("%d-39"), id));
  EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("screenResolution")), wxS("1440x900"));
  EXPECT_TRUE(ReportFiles().empty());
}

}  // namespace
