// The downloader's driver copy, which has no folders to copy between on this system: it
// reports its progress text to the window and leaves every file alone, whatever it is given.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/event.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "eventids/eventids.h"
#include "pipeline/zudownloader.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tree_snapshot.h"

namespace {

// One ID_DOWNLOAD_THREAD_UPDATE or other event as the window would get it.
struct DriverCopyEvent {
  int id = 0;
  long extraLong = 0;
  int intValue = 0;
  std::string text;
};

class DriverCopyWindow : public wxEvtHandler {
 public:
  void QueueEvent(wxEvent* event) override {
    std::unique_ptr<wxEvent> owned(event);
    DriverCopyEvent e;
    e.id = event->GetId();
    if (auto* te = dynamic_cast<wxThreadEvent*>(event)) {
      e.extraLong = te->GetExtraLong();
      e.intValue = te->GetInt();
      e.text = te->GetString().utf8_string();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  std::vector<DriverCopyEvent> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<DriverCopyEvent> events_;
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
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(work.path().c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = tavro::testing::TreeSnapshot(work.path());
    Product product;
    product.SetButtonId(4104);
    DriverCopyWindow window;
    {
      // Never run: the copy is called on the object, as its owner would.
      auto* downloader = new ZUDownloader(&window, &product);
      downloader->DownloadDriver(wxString::FromUTF8(c.driver), wxString::FromUTF8(c.from),
                                 wxString::FromUTF8(c.to));
      const std::vector<DriverCopyEvent> events = window.Events();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].id, ID_DOWNLOAD_THREAD_UPDATE);
      EXPECT_EQ(events[0].extraLong, 4104);
      EXPECT_EQ(events[0].intValue, 0);
      EXPECT_EQ(events[0].text, "Driver downloading ..");
      delete downloader;
    }
    EXPECT_EQ(tavro::testing::TreeSnapshot(work.path()), before);
  }
  ASSERT_EQ(::chdir(here), 0);
}

}  // namespace
