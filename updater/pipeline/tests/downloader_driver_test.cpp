// The downloader's driver copy, which has no folders to copy between on this system: it
// reports its progress text to the window and leaves every file alone, whatever it is given.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/event.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "eventids/eventids.h"
#include "pipeline/zudownloader.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tree_snapshot.h"

namespace {

// An event as the window would handle it.
struct DriverCopyEvent {
  int id;
  long extraLong;
  int intValue;
  std::string text;
};

TEST(DownloaderDriverCopy, ReportsItsTextAndTouchesNoFile) {
  tavro::testing::TempDir work("tavro-driver-copy");
  const std::string spool = work.mkdir("spool");
  tavro::testing::WriteFile(work.file("driver.ppd"), "*PPD-Adobe: \"4.3\"\n");
  struct Case {
    const char* what;
    std::string driver, from, to;
  };
  const std::vector<Case> cases = {
      {"a driver into a spool folder", "driver.ppd", work.path(), spool},
      {"nothing named", "", "", ""},
      {"climbing out of the folders", "../../../etc/passwd", work.path() + "/../..", "/"},
      {"shell text", "x; touch pwned", "$(touch pwned)", "`touch pwned`"},
      {"a folder that does not exist", "driver.ppd", work.path() + "/none", work.path() + "/new"},
  };
  // A relative name would land in the working folder: make it the watched one.
  struct InFolder {
    char before[4096] = {};
    explicit InFolder(const std::string& dir) {
      if (::getcwd(before, sizeof before) == nullptr || ::chdir(dir.c_str()) != 0) std::abort();
    }
    ~InFolder() {
      if (::chdir(before) != 0) std::abort();
    }
  } inWork(work.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = tavro::testing::TreeSnapshot(work.path());
    Product product;
    product.SetButtonId(4104);
    wxEvtHandler window;
    std::vector<DriverCopyEvent> events;
    window.Bind(wxEVT_THREAD, [&events](wxThreadEvent& e) {
      events.push_back({e.GetId(), e.GetExtraLong(), e.GetInt(), e.GetString().utf8_string()});
    });
    // Never run: the copy is called on the object, as its owner would.
    auto* downloader = new ZUDownloader(&window, &product);
    downloader->DownloadDriver(wxString::FromUTF8(c.driver), wxString::FromUTF8(c.from),
                               wxString::FromUTF8(c.to));
    window.ProcessPendingEvents();
    delete downloader;  // its last event stays queued: only the copy's are looked at
    EXPECT_EQ(tavro::testing::TreeSnapshot(work.path()), before);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, ID_DOWNLOAD_THREAD_UPDATE);
    EXPECT_EQ(events[0].extraLong, 4104);
    EXPECT_EQ(events[0].intValue, 0);
    EXPECT_EQ(events[0].text, "Driver downloading ..");
  }
}

}  // namespace
