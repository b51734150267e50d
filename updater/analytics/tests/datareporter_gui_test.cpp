// The data reporter on a running GUI application: only its GUI thread reads the screen.
#include <wx/gdicmn.h>

#include <thread>

#include "reporter_fixture.h"
#include "testsupport/wx_gui_environment.h"

namespace {

auto* const kToolkit = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

using tavro::testing::ReporterTest;
class ReporterGuiTest : public ReporterTest {};

TEST_F(ReporterGuiTest, ScreenResolutionComesFromTheGuiThreadOnly) {
  const wxSize screen = wxGetDisplaySize();
  ASSERT_GT(screen.GetWidth(), 0);
  const wxString expected = wxString::Format(wxS("%dx%d"), screen.GetWidth(), screen.GetHeight());

  DataReporter::InitDataReporter();
  EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("screenResolution")), expected);

  // The update checker's call keeps the GUI thread's reading.
  DataReporter::AddReportingDataValue(wxS("screenResolution"), wxS("1x1"));
  std::thread([] { DataReporter::InitDataReporter(); }).join();
  EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("screenResolution")), wxS("1x1"));

  DataReporter::CollectStaticData();
  EXPECT_EQ(DataReporter::GetReportingDataValue(wxS("screenResolution")), expected);
}

}  // namespace
