// The download thread against the sample update service on 127.0.0.1 with the real curl:
// outcomes, aborts, the order of its events, the slot it clears, and no curl left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventids/eventids.h"
#include "foundation/preferences.h"
#include "pipeline/zudownloader.h"
#include "pipeline/workerthreads.h"
#include "platform/md5.h"
#include "testsupport/file_util.h"
#include "testsupport/processes.h"
#include "platform/paths.h"
#include "testsupport/sample_service.h"
#include "testsupport/scoped_env.h"
#include "testsupport/silent_host.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/wx_base_environment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavro::testing::ReadFile;
using tavro::testing::SampleService;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WaitUntil;
using tavro::testing::WriteFile;

auto* const kWx = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// One posted event, copied out of the toolkit's types on the posting thread.
struct Posted {
  int id = 0;
  long extraLong = 0;
  int intValue = 0;
  std::string text;
  std::map<std::string, int> map;
};

// Stands for the main window: keeps every event queued to it, in order, from any thread.
class RecordingHandler : public wxEvtHandler {
 public:
  void QueueEvent(wxEvent* event) override {
    std::unique_ptr<wxEvent> owned(event);
    Posted p;
    p.id = event->GetId();
    if (auto* te = dynamic_cast<wxThreadEvent*>(event)) {
      p.extraLong = te->GetExtraLong();
      p.intValue = te->GetInt();
      p.text = te->GetString().utf8_string();
      if (p.id == ID_DOWNLOAD_COMPONENT_STARTED || p.id == ID_DOWNLOAD_COMPONENT_COMPLETED) {
        for (const auto& [key, value] : te->GetPayload<ZuvRequestMap>())
          p.map[key.utf8_string()] = value;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(p));
  }
  std::vector<Posted> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool Has(int id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(events_.begin(), events_.end(),
                       [id](const Posted& p) { return p.id == id; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Posted> events_;
};

// Processes whose arguments name `needle` (a package path): a curl left running shows here.
std::vector<int> ProcessesNaming(const std::string& needle) {
  std::vector<int> pids;
  for (const tavro::testing::ProcessCommandLine& process : tavro::testing::ProcessCommandLines()) {
    // A zombie has an empty command line; one that is still there would show its path.
    if (process.arguments.find(needle) != std::string::npos) pids.push_back(process.pid);
  }
  return pids;
}

// A joinable thread that asks for its log state, so that the toolkit sets up its
// per-thread records.
class FirstToolkitThread : public wxThread {
 public:
  FirstToolkitThread() : wxThread(wxTHREAD_JOINABLE) {}

 protected:
  ExitCode Entry() override {
    wxLog::IsEnabled();
    return nullptr;
  }
};

// What the main window holds for one download: the product, the slot, the lock.
struct Download {
  Product product;
  RecordingHandler handler;
  ZUDownloader* slot = nullptr;
  wxCriticalSection lock;

  bool Start() {
    wxCriticalSectionLocker hold(lock);
    auto* thread = new ZUDownloader(&handler, &product);
    thread->SetCurrentInstanceAndCriticalSectionLocker(&slot, &lock);
    slot = thread;
    if (thread->Create() != wxTHREAD_NO_ERROR) {
      delete thread;
      return false;
    }
    return thread->Run() == wxTHREAD_NO_ERROR;
  }
  void Abort(int code) {
    wxCriticalSectionLocker hold(lock);
    if (slot != nullptr) slot->AbortCurrentDownload(code);
  }
  // 6053 has arrived and the thread has let go of the lock it posted it under (the
  // window's lock outlives its downloads; this one ends with the test).
  bool Finished(std::chrono::seconds timeout = 60s) {
    if (!WaitUntil([this] { return handler.Has(ID_DOWNLOAD_THREAD_COMPLETED); }, timeout))
      return false;
    wxCriticalSectionLocker hold(lock);
    return true;
  }
  bool SlotCleared() {
    wxCriticalSectionLocker hold(lock);
    return slot == nullptr;
  }
  // A thread that is still running when its test ends (a failed assertion, a wait that ran
  // out) is told the application quits and waited for: it uses this object. One that does not
  // end even so ends the test program, saying so, rather than run on freed memory.
  ~Download() {
    if (SlotCleared()) return;
    Abort(-4);
    if (!Finished(60s)) {
      ADD_FAILURE() << "the download thread of " << product.GetPkgURL().utf8_string()
                    << " did not end within 60 s of the application's quit; events: "
                    << EventsText();
      std::abort();
    }
  }
  // The thread's events so far, in order, a run of progress events as one.
  std::string EventsText() const {
    std::string text;
    const std::vector<Posted> events = handler.Events();
    for (std::size_t i = 0; i < events.size();) {
      std::size_t run = i + 1;
      while (run < events.size() && events[run].id == events[i].id) ++run;
      if (!text.empty()) text += ", ";
      text += std::to_string(events[i].id);
      if (run - i > 1) text += " x" + std::to_string(run - i);
      if (events[run - 1].id == ID_DOWNLOAD_THREAD_UPDATE)
        text += " (last \"" + events[run - 1].text + "\")";
      if (events[i].id == ID_DOWNLOAD_COMPONENT_COMPLETED && events[i].map.count("STATUS") != 0)
        text += " (status " + std::to_string(events[i].map.at("STATUS")) + ")";
      i = run;
    }
    return text.empty() ? "none" : text;
  }
  std::string File() const {
    return (product.GetPkgSaveDir() + wxS("/") + product.GetDownloadFileName()).utf8_string();
  }
};

// Checks the order 6041, 6052..., 6045, 6053 with the product's id and the result.
void ExpectEventOrder(const std::vector<Posted>& events, int buttonId, int result,
                      bool progressExpected) {
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().id, ID_DOWNLOAD_COMPONENT_STARTED);
  EXPECT_EQ(events.front().map, (std::map<std::string, int>{{"PKG_ID", buttonId}}));
  const Posted& completed = events[events.size() - 2];
  EXPECT_EQ(completed.id, ID_DOWNLOAD_COMPONENT_COMPLETED);
  EXPECT_EQ(completed.map, (std::map<std::string, int>{{"PKG_ID", buttonId}, {"STATUS", result}}));
  EXPECT_EQ(events.back().id, ID_DOWNLOAD_THREAD_COMPLETED);
  EXPECT_EQ(events.back().extraLong, buttonId);
  EXPECT_EQ(events.back().intValue, result);
  std::size_t progress = 0;
  for (std::size_t i = 1; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i].id, ID_DOWNLOAD_THREAD_UPDATE);
    EXPECT_EQ(events[i].extraLong, buttonId);
    EXPECT_GE(events[i].intValue, 0);
    EXPECT_LE(events[i].intValue, 100);
    ++progress;
  }
  if (!progressExpected) {
    EXPECT_EQ(progress, 0u);
  }
}

// One catalogue and one service for the whole suite; each test works in its own HOME.
class Downloader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The toolkit keeps its per-thread records under a lock that the first thread to
    // need one makes. Made by a thread that has ended before any download starts, the
    // toolkit's (uninstrumented) lazy start cannot look like a race between two download
    // threads to the thread checker.
    FirstToolkitThread first;
    if (first.Run() == wxTHREAD_NO_ERROR) first.Wait();
    tmp_ = new TempDir("tavro-downloader");
    catalogue_ = tmp_->mkdir("catalogue");
    fs::create_directories(catalogue_ + "/pkgs");
    // Three whole megabytes and a little more, so that the meter shows real progress.
    package_.resize(3 * 1048576 + 4321);
    for (size_t i = 0; i < package_.size(); ++i)
      package_[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (const char* name : {"ok.dmg", "stall.dmg", "hang.dmg", "dropped.dmg", "big.dmg",
                             "changed.dmg", "missing-by-fault.dmg", "g{a,b}[1-2].dmg",
                             "endless.dmg"})
      WriteFile(catalogue_ + "/pkgs/" + name, package_);
    WriteFile(catalogue_ + "/pkgs/config.xml", "<config/>");
    WriteFile(catalogue_ + "/faults.json",
              "{\"/pkgs/stall.dmg\": {\"stallAfter\": 1000, \"stallMs\": 120000},"
              " \"/pkgs/hang.dmg\": {\"stallAfter\": 200000, \"stallMs\": 120000},"
              " \"/pkgs/endless.dmg\": {\"stallAfter\": 200000, \"stallMs\": 3600000},"
              " \"/pkgs/dropped.dmg\": {\"dropAfter\": 100000},"
              " \"/pkgs/missing-by-fault.dmg\": {\"status\": 404},"
              " \"/pkgs/big.dmg\": {\"wrongSize\": true},"
              " \"/pkgs/changed.dmg\": {\"wrongChecksum\": true}}");
    service_ = new SampleService(TAVRO_UPDATESERVICE_SCRIPT, {"--root", catalogue_},
                                 tmp_->file("service.log"));
    ASSERT_TRUE(service_->Start()) << service_->error();
  }
  static void TearDownTestSuite() {
    delete service_;
    delete tmp_;
  }
  void SetUp() override {
    ASSERT_TRUE(service_ != nullptr && service_->port() > 0);
    wxAppConsole::GetInstance()->SetAppName(wxS("Tavro Driver Updater"));
  }

  // A product whose package is `name` on the service, saved into a fresh folder.
  void Prepare(Download& d, const std::string& name, int buttonId) {
    d.product.SetButtonId(buttonId);
    d.product.SetShortName(wxS("PKG"));
    d.product.SetAvailableVersion(wxS("1.0"));
    d.product.SetPkgSaveDir(W(work_.mkdir("pkg" + std::to_string(buttonId))));
    d.product.SetDownloadFileName(wxS("package.dmg"));
    d.product.SetPkgURL(W(service_->Url("/pkgs/" + name)));
    d.product.SetPkgSize(wxString::Format(wxS("%zu"), package_.size()));
    d.product.SetMd5Signature(W(tavro::md5::OfBytes(package_)));
  }

  static TempDir* tmp_;
  static std::string catalogue_, package_;
  static SampleService* service_;

  TempDir work_{"tavro-downloader-work"};
  ScopedEnv home_{"HOME", work_.mkdir("home").c_str()};
  // The environment's proxies would carry the requests elsewhere.
  ScopedEnv p1_{"http_proxy", nullptr}, p2_{"https_proxy", nullptr}, p3_{"HTTP_PROXY", nullptr},
      p4_{"HTTPS_PROXY", nullptr}, p5_{"ALL_PROXY", nullptr}, p6_{"all_proxy", nullptr};
};

TempDir* Downloader::tmp_ = nullptr;
std::string Downloader::catalogue_, Downloader::package_;
SampleService* Downloader::service_ = nullptr;

// Every outcome against the service, all downloads running at once (one thread each, as
// the main window runs them). An abort is asked once the transfer shows progress.
TEST_F(Downloader, OutcomesAgainstTheService) {
  struct Case {
    const char* name;
    const char* path;
    int abortCode;  // 0: none
    int result;
    const char* file;  // "package": the catalogue's bytes; "none": no file
  };
  const Case cases[] = {
      {"success", "ok.dmg", 0, 0, "package"},
      {"stall after a length header", "stall.dmg", 0, -3, "any"},
      {"not found by fault", "missing-by-fault.dmg", 0, 22, "none"},
      {"not in the catalogue", "not-there.dmg", 0, 22, "none"},
      {"body dropped", "dropped.dmg", 0, 18, "none"},
      {"size differs", "big.dmg", 0, -5, "none"},
      {"MD5 differs", "changed.dmg", 0, -5, "none"},
      {"cancel", "hang.dmg", -1, -1, "any"},
      {"pause", "hang.dmg", -2, -2, "any"},
      {"application exit", "hang.dmg", -4, -4, "any"},
  };
  std::vector<std::unique_ptr<Download>> downloads;
  int id = 7000;
  for (const auto& c : cases) {
    downloads.push_back(std::make_unique<Download>());
    Prepare(*downloads.back(), c.path, ++id);
  }
  for (auto& d : downloads) ASSERT_TRUE(d->Start());

  // One bound for every wait on the downloads: they run at once, so it is not summed per
  // download, and a run that does not come to its end fails within CTest's time-out, naming
  // what did not come, instead of being cut off without a word.
  const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kSignBound;
  const auto left = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  // What each download that has not ended had done, and what the service logged of its path.
  const auto unfinished = [&] {
    std::string text;
    const std::string log = ReadFile(tmp_->file("service.log"));
    for (size_t i = 0; i < downloads.size(); ++i) {
      const Download& d = *downloads[i];
      if (d.handler.Has(ID_DOWNLOAD_THREAD_COMPLETED)) continue;
      text += std::string("\n") + cases[i].name + " (/pkgs/" + cases[i].path + "): events " +
              d.EventsText() + "; its curl " +
              (ProcessesNaming(d.File()).empty() ? "has ended" : "still runs") +
              "; the service logged ";
      std::string requests;
      std::istringstream lines(log);
      for (std::string line; std::getline(lines, line);)
        if (line.find("\"/pkgs/" + std::string(cases[i].path) + "\"") != std::string::npos)
          requests += "\n  " + line;
      text += requests.empty() ? "no request for it" : requests;
    }
    return text;
  };

  for (size_t i = 0; i < downloads.size(); ++i) {
    if (cases[i].abortCode == 0) continue;
    Download& d = *downloads[i];
    ASSERT_TRUE(WaitUntil([&] { return d.handler.Has(ID_DOWNLOAD_THREAD_UPDATE); }, left()))
        << cases[i].name << ": no progress within " << tavro::testing::kSignBound.count()
        << " s, so its abort was never asked" << unfinished();
    d.Abort(cases[i].abortCode);
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        return std::all_of(downloads.begin(), downloads.end(), [](const auto& d) {
          return d->handler.Has(ID_DOWNLOAD_THREAD_COMPLETED);
        });
      },
      left()))
      << "downloads without an end within " << tavro::testing::kSignBound.count()
      << " s:" << unfinished();

  for (size_t i = 0; i < downloads.size(); ++i) {
    const Case& c = cases[i];
    Download& d = *downloads[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(d.Finished());
    EXPECT_TRUE(d.SlotCleared());
    ExpectEventOrder(d.handler.Events(), d.product.GetButtonId(), c.result, true);
    EXPECT_EQ(d.product.GetDownloadStatus(), 1);
    const std::string file = c.file;
    if (file == "package") {
      EXPECT_EQ(ReadFile(d.File()), package_);
    } else if (file == "none") {
      EXPECT_FALSE(fs::exists(d.File()));
    }
    // The whole process group is gone, not just the first process.
    EXPECT_TRUE(WaitUntil([&] { return ProcessesNaming(d.File()).empty(); }, 5s));
  }
}

// The updater killed outright while it downloads: its curl ends with it, so that the next
// start's download of the same package never runs beside one still writing into it.
TEST_F(Downloader, TransferEndsWithAKilledUpdater) {
  Download d;
  // A transfer that outlasts every bound of the test: only its end with the updater ends it.
  Prepare(d, "endless.dmg", 7301);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t updater = ::fork();
  ASSERT_GE(updater, 0);
  if (updater == 0) {
    ::close(ready[0]);
    const char started = d.Start() ? 1 : 0;
    (void)!::write(ready[1], &started, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char started = 0;
  const bool answered = ::read(ready[0], &started, 1) == 1;
  ::close(ready[0]);
  const bool transferRan =
      answered && started == 1 &&
      WaitUntil([&] { return !ProcessesNaming(d.File()).empty(); }, tavro::testing::kSignBound);
  ::kill(updater, SIGKILL);
  int status;
  ::waitpid(updater, &status, 0);
  ASSERT_TRUE(transferRan) << "no curl ran for the package";
  EXPECT_TRUE(WaitUntil([&] { return ProcessesNaming(d.File()).empty(); },
                        tavro::testing::kSignBound))
      << "curl outlived the killed updater";
  for (int pid : ProcessesNaming(d.File())) ::kill(pid, SIGKILL);
}

// Progress lines reach the window while the transfer runs: a stalled transfer shows its
// received bytes before the stall ends it.
TEST_F(Downloader, ProgressTextWhileTheTransferRuns) {
  Download d;
  Prepare(d, "hang.dmg", 7100);
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& e : d.handler.Events())
          if (e.id == ID_DOWNLOAD_THREAD_UPDATE && e.text.rfind("0.2 MB", 0) == 0) return true;
        return false;
      },
      30s));
  d.Abort(-1);
  ASSERT_TRUE(d.Finished());
  // The service sends 200000 bytes of the 3 MB package, then nothing: 0.2 MB, 6 percent.
  std::string last;
  long percent = -1;
  for (const auto& e : d.handler.Events()) {
    if (e.id != ID_DOWNLOAD_THREAD_UPDATE || e.text.empty()) continue;
    last = e.text;
    percent = e.intValue;
  }
  EXPECT_EQ(last.rfind("0.2 MB of 3 MB, approximately ", 0), 0u) << last;
  EXPECT_EQ(percent, 6);
}

// The existing-file paths run no transfer: the address answers 404, so a curl that ran
// would turn the result into 22.
TEST_F(Downloader, ExistingFiles) {
  struct Case {
    const char* name;
    int downloadStatus;
    std::string content;  // written at the package path first; "-" for none
    int result;
    std::vector<int> progress;  // percentages of 6052, in order
    bool configFetched;
    bool reportingSkipped;  // the log says no transfer ran
  };
  const Case cases[] = {
      {"marked downloaded and present: taken as it is", 4, "anything", 0, {}, false, true},
      {"complete file: one 100 percent line", 0, package_, 0, {100}, true, true},
      {"marked downloaded but missing: fetched", 4, "-", 22, {}, true, false},
  };
  int id = 7200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Download d;
    Prepare(d, "not-there.dmg", ++id);
    d.product.SetDownloadStatus(c.downloadStatus);
    d.product.SetConfigFileURL(W(service_->Url("/pkgs/config.xml")));
    if (c.content != "-") {
      ASSERT_TRUE(WriteFile(d.File(), c.content));
    }
    tavro::testing::StderrCapture output(1);
    ASSERT_TRUE(d.Start());
    ASSERT_TRUE(d.Finished());
    const std::string log = output.Finish();
    EXPECT_EQ(
        log.find("REPORTING: Skipped. The packages were already downloaded.") != std::string::npos,
        c.reportingSkipped)
        << log;
    const auto events = d.handler.Events();
    ExpectEventOrder(events, id, c.result, !c.progress.empty() || c.result != 0);
    if (c.result == 0) {
      std::vector<int> progress;
      for (const auto& e : events) {
        if (e.id != ID_DOWNLOAD_THREAD_UPDATE) continue;
        progress.push_back(e.intValue);
        EXPECT_EQ(e.text, "");
      }
      EXPECT_EQ(progress, c.progress);
      if (c.content != "-") {
        EXPECT_EQ(ReadFile(d.File()), c.content);
      }
    }
    EXPECT_EQ(fs::exists(d.product.GetPkgSaveDir().utf8_string() + "/config.xml"), c.configFetched);
  }
}

// A file that is there but not the package is fetched again and replaced; the record
// gets its start time.
TEST_F(Downloader, WrongExistingFileIsFetchedAgain) {
  const std::vector<std::string> contents = {"short", package_.substr(1) + "x",
                                             package_ + package_};
  int id = 7300;
  for (const auto& content : contents) {
    Download d;
    Prepare(d, "ok.dmg", ++id);
    ASSERT_TRUE(WriteFile(d.File(), content));
    ASSERT_TRUE(d.Start());
    ASSERT_TRUE(d.Finished());
    ExpectEventOrder(d.handler.Events(), id, 0, true);
    EXPECT_EQ(ReadFile(d.File()), package_);
    EXPECT_FALSE(GetDownloadPreferenceForProduct(&d.product, wxS("DldStartTime")).empty());
  }
}

// Aborts asked before the transfer starts: a cancel or a pause is dropped when the
// transfer begins, an application exit is kept and no curl starts.
TEST_F(Downloader, AbortBeforeTheTransferStarts) {
  struct Case {
    int code;
    int result;
    bool file;
  };
  const Case cases[] = {{-1, 0, true}, {-2, 0, true}, {-4, -4, false}};
  int id = 7400;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Download d;
    Prepare(d, "ok.dmg", ++id);
    {
      wxCriticalSectionLocker hold(d.lock);
      auto* thread = new ZUDownloader(&d.handler, &d.product);
      thread->SetCurrentInstanceAndCriticalSectionLocker(&d.slot, &d.lock);
      d.slot = thread;
      thread->AbortCurrentDownload(c.code);
      ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
      ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    }
    ASSERT_TRUE(d.Finished());
    ExpectEventOrder(d.handler.Events(), id, c.result, c.file);
    EXPECT_EQ(fs::exists(d.File()), c.file);
  }
}

// Hostile values from the service or the environment: a clear failure, nothing written
// outside the package folder, nothing reported as success.
TEST_F(Downloader, HostileInputs) {
  const std::string emptyPath = work_.mkdir("empty-path");
  struct Case {
    const char* name;
    std::function<void(Product&)> change;
    int result;
    bool emptyPathVariable;
  };
  const Case cases[] = {
      {"file name climbing out", [](Product& p) { p.SetDownloadFileName(wxS("../escape.dmg")); },
       -7, false},
      {"file name with a folder", [](Product& p) { p.SetDownloadFileName(wxS("a/b.dmg")); }, -7,
       false},
      {"empty file name", [](Product& p) { p.SetDownloadFileName(wxString()); }, -7, false},
      {"dot-dot file name", [](Product& p) { p.SetDownloadFileName(wxS("..")); }, -7, false},
      {"no package address", [](Product& p) { p.SetPkgURL(wxString()); }, -7, false},
      {"file address", [](Product& p) { p.SetPkgURL(wxS("file:///etc/passwd")); }, 1, false},
      // Read as an option, it would name an output outside the folder.
      {"address that reads as an option",
       [](Product& p) { p.SetPkgURL(wxS("-o/tmp/tavro-downloader-escape http://127.0.0.1:1/x")); },
       3, false},
      {"size text not a number", [](Product& p) { p.SetPkgSize(wxS("a lot")); }, -5, false},
      {"no MD5", [](Product& p) { p.SetMd5Signature(wxString()); }, -5, false},
      {"curl cannot be started", [](Product&) {}, -6, true},
  };
  int id = 7500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Download d;
    Prepare(d, "ok.dmg", ++id);
    c.change(d.product);
    const std::string folder = d.product.GetPkgSaveDir().utf8_string();
    std::unique_ptr<ScopedEnv> path;
    if (c.emptyPathVariable) path = std::make_unique<ScopedEnv>("PATH", emptyPath.c_str());
    ASSERT_TRUE(d.Start());
    ASSERT_TRUE(d.Finished());
    ExpectEventOrder(d.handler.Events(), id, c.result, true);
    EXPECT_FALSE(fs::exists(work_.file("escape.dmg")));
    EXPECT_FALSE(fs::exists("/tmp/tavro-downloader-escape"));
    // Nothing but the record may be left in the folder after a failure.
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_EQ(e.path().filename(), "download.info");
  }
}

// An address with braces and brackets fetches exactly the file it names.
TEST_F(Downloader, AddressWithBracesAndBracketsIsTakenLiterally) {
  Download d;
  Prepare(d, "g{a,b}[1-2].dmg", 7650);
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(d.Finished());
  ExpectEventOrder(d.handler.Events(), 7650, 0, true);
  EXPECT_EQ(ReadFile(d.File()), package_);
}

// Something other than a plain file at the package's path is gone before curl starts: the
// package arrives, and what a link points to stays as it was.
TEST_F(Downloader, NoPlainFileAtThePackagePath) {
  const std::string outside = work_.file("outside");
  ASSERT_TRUE(WriteFile(outside, "keep"));
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> plant;
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"link to /dev/zero",
       [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
      {"link to a file",
       [&](const std::string& p) { return ::symlink(outside.c_str(), p.c_str()) == 0; }},
  };
  int id = 7660;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Download d;
    Prepare(d, "ok.dmg", ++id);
    ASSERT_TRUE(c.plant(d.File()));
    ASSERT_TRUE(d.Start());
    ASSERT_TRUE(d.Finished(60s));
    ExpectEventOrder(d.handler.Events(), id, 0, true);
    EXPECT_EQ(ReadFile(d.File()), package_);
  }
  EXPECT_EQ(ReadFile(outside), "keep");
}

// A config.xml host that takes the connection and never answers holds the download only
// for the side fetch's limit: the package counts, no config.xml, no curl left.
TEST_F(Downloader, SilentConfigHostEndsWithinItsLimit) {
  const std::string resources = work_.mkdir("resources");
  ASSERT_TRUE(WriteFile(resources + "/Reporting.settings",
                        "SIDE_FETCH_STALL_MS=60000\nSIDE_FETCH_TIMEOUT_MS=2000\n"));
  tavro::paths::OverrideResourcesDirectory(resources);
  tavro::testing::SilentHost host;
  ASSERT_GT(host.port(), 0);
  Download d;
  Prepare(d, "ok.dmg", 7670);
  d.product.SetConfigFileURL(W(host.Url("/config.xml")));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(d.Start());
  const bool finished = d.Finished(30s);
  tavro::paths::OverrideResourcesDirectory("");
  ASSERT_TRUE(finished);
  EXPECT_LE(std::chrono::steady_clock::now() - start, 15s);
  ExpectEventOrder(d.handler.Events(), 7670, 0, true);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d.product.GetPkgSaveDir().utf8_string()))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"download.info", "package.dmg"}));
  EXPECT_TRUE(ProcessesNaming(host.Url("/config.xml")).empty());
}

// A package folder that is gone is made anew below HOME, and the file lands there.
TEST_F(Downloader, MissingPackageFolderIsMadeAgainWhereItWas) {
  Download d;
  Prepare(d, "ok.dmg", 7600);
  const std::string gone = work_.file("gone");
  d.product.SetPkgSaveDir(W(gone));
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(d.Finished());
  ExpectEventOrder(d.handler.Events(), 7600, 0, true);
  // The folder is the window's choice, made on its thread: the downloader only makes it
  // again where it was and never changes the product's record.
  EXPECT_TRUE(fs::is_directory(gone));
  EXPECT_EQ(d.product.GetPkgSaveDir().utf8_string(), gone);
  EXPECT_EQ(ReadFile(d.File()), package_);
}

// The record after a failed transfer: time and size added to what it held; values that
// are not whole numbers count as absent. A successful download leaves both alone.
TEST_F(Downloader, DownloadRecord) {
  struct Case {
    const char* name;
    const char* path;
    const char* heldTime;
    const char* heldSize;
    std::function<bool(const wxString& time, const wxString& size)> check;
  };
  const Case cases[] = {
      {"failure adds to whole numbers", "missing-by-fault.dmg", "100", "7",
       [](const wxString& t, const wxString& s) {
         long long v = 0;
         return t.ToLongLong(&v) && v >= 100 && v < 200 && s == wxS("7");
       }},
      {"failure over damaged values", "missing-by-fault.dmg", "12abc", "99999999999999999999",
       [](const wxString& t, const wxString& s) {
         long long v = 0;
         return t.ToLongLong(&v) && v >= 0 && v < 100 && s == wxS("0");
       }},
      {"failure over the largest values", "missing-by-fault.dmg", "9223372036854775807",
       "2147483647",
       [](const wxString& t, const wxString& s) {
         return t == wxS("9223372036854775807") && s == wxS("2147483647");
       }},
      {"success leaves the record", "ok.dmg", "100", "7",
       [](const wxString& t, const wxString& s) { return t == wxS("100") && s == wxS("7"); }},
  };
  int id = 7700;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Download d;
    Prepare(d, c.path, ++id);
    SetDownloadPreferenceForProduct(&d.product, wxS("DldTime"), W(c.heldTime));
    SetDownloadPreferenceForProduct(&d.product, wxS("DldSize"), W(c.heldSize));
    ASSERT_TRUE(d.Start());
    ASSERT_TRUE(d.Finished());
    const wxString time = GetDownloadPreferenceForProduct(&d.product, wxS("DldTime"));
    const wxString size = GetDownloadPreferenceForProduct(&d.product, wxS("DldSize"));
    EXPECT_TRUE(c.check(time, size)) << time << " / " << size;
    long long start = 0;
    EXPECT_TRUE(
        GetDownloadPreferenceForProduct(&d.product, wxS("DldStartTime")).ToLongLong(&start));
    EXPECT_GT(start, 1600000000);
  }
}

// A thread without a product reports a failure, never a success.
TEST_F(Downloader, NoProduct) {
  RecordingHandler handler;
  ZUDownloader* slot = nullptr;
  wxCriticalSection lock;
  {
    wxCriticalSectionLocker hold(lock);
    auto* thread = new ZUDownloader(&handler, nullptr);
    thread->SetCurrentInstanceAndCriticalSectionLocker(&slot, &lock);
    slot = thread;
    ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
  }
  ASSERT_TRUE(WaitUntil([&] { return handler.Has(ID_DOWNLOAD_THREAD_COMPLETED); }, 30s));
  const auto events = handler.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].intValue, 0);
  wxCriticalSectionLocker hold(lock);
  EXPECT_EQ(slot, nullptr);
}

// The product's download status belongs to the thread that makes the downloader: it is set
// to "downloading" there, and a value the owner sets afterwards (a pause, a cancel) is not
// overwritten by the download thread.
TEST_F(Downloader, TheDownloadStatusIsTheOwners) {
  struct Case {
    const char* name;
    int before;  // the status when the downloader is made
    int after;   // what the owner sets once it is made, before it runs
  };
  const Case cases[] = {
      {"new download, then paused by the owner", 0, 2},
      {"failed before, then cancelled by the owner", 5, 3},
  };
  int id = 7600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Download d;
    Prepare(d, "ok.dmg", ++id);
    d.product.SetDownloadStatus(c.before);
    {
      wxCriticalSectionLocker hold(d.lock);
      auto* thread = new ZUDownloader(&d.handler, &d.product);
      EXPECT_EQ(d.product.GetDownloadStatus(), 1) << "set on the owner's thread";
      d.product.SetDownloadStatus(c.after);
      thread->SetCurrentInstanceAndCriticalSectionLocker(&d.slot, &d.lock);
      d.slot = thread;
      ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
      ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    }
    ASSERT_TRUE(d.Finished());
    ExpectEventOrder(d.handler.Events(), id, 0, true);
    EXPECT_EQ(d.product.GetDownloadStatus(), c.after);
  }
}

// A downloader counts as a live worker from its construction until its destructor has
// posted its last event: the program's wait at its end cannot return while it runs.
TEST_F(Downloader, CountsAsALiveWorkerUntilItsLastEvent) {
  ASSERT_TRUE(tavro::pipeline::WaitForWorkerThreadsToEnd(30s));
  Download d;
  Prepare(d, "hang.dmg", 7700);
  ASSERT_TRUE(d.Start());
  ASSERT_TRUE(WaitUntil([&] { return d.handler.Has(ID_DOWNLOAD_THREAD_UPDATE); }, 30s));
  EXPECT_EQ(tavro::pipeline::LiveWorkerThreads(), 1);
  EXPECT_FALSE(tavro::pipeline::WaitForWorkerThreadsToEnd(200ms)) << "the transfer still runs";
  d.Abort(-4);
  ASSERT_TRUE(tavro::pipeline::WaitForWorkerThreadsToEnd(60s));
  EXPECT_TRUE(d.handler.Has(ID_DOWNLOAD_THREAD_COMPLETED)) << "6053 came before the end";
  EXPECT_TRUE(d.SlotCleared());
}

// When the wait says that no worker is left, nothing of a downloader still runs: its
// toolkit parts, whose destructors take the toolkit's locks, have gone too, so a program
// may tear the toolkit down right after the wait. The downloader's event handler part
// takes itself out of a chain of handlers as it goes; a neighbour in the chain sees that.
TEST_F(Downloader, NothingOfItRunsOnceTheWaitHasEnded) {
  ASSERT_TRUE(tavro::pipeline::WaitForWorkerThreadsToEnd(30s));
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    RecordingHandler handler;
    wxEvtHandler neighbour;
    auto* thread = new ZUDownloader(&handler, nullptr);
    thread->SetNextHandler(&neighbour);
    neighbour.SetPreviousHandler(thread);
    ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(tavro::pipeline::WaitForWorkerThreadsToEnd(30s));
    ASSERT_EQ(neighbour.GetPreviousHandler(), nullptr) << "the downloader was still going";
  }
}

}  // namespace
