// The update checker: its product lists, verdicts, result event and installation data, with
// doubles in place of the update service, the driver inventory and the data reporter, on a
// temporary home and system root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <wx/event.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventids/eventids.h"
#include "foundation/driverbackup.h"
#include "foundation/preferences.h"
#include "foundation/userfolders.h"
#include "foundation/versions.h"
#include "foundation/wzmconstants.h"
#include "pipeline/updatechecker.h"
#include "pipeline/worker_events.h"
#include "pipeline/workerthreads.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/file_util.h"
#include "testsupport/processes.h"
#include "testsupport/scoped_env.h"
#include "testsupport/silent_host.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_base_environment.h"

namespace {

using tavro::pipeline::CheckerServices;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

// Registers the toolkit's base environment with the test framework, which owns the object from
// then on; the static pointer exists only so that the registration runs when the program loads,
// before any test.
static auto* const kWxEnv =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

// Receives the thread events the checker posts and keeps a copy of each.
class Recorder : public wxEvtHandler {
 public:
  // One received event: its id, its extra long (the check's code) and a copy of the
  // UpdateCheckResult payload it carried.
  struct Seen {
    int id;
    long code;
    UpdateCheckResult result;
  };
  // Binding the thread event type is what lets ProcessPendingEvents in Drain reach OnThread;
  // without it the queued events would be handled by nothing and never recorded.
  Recorder() { Bind(wxEVT_THREAD, &Recorder::OnThread, this); }
  // The checker may post from its own thread, so the event only goes into the toolkit's pending
  // queue here. The count tells Drain how many handling calls it may make without asking the
  // toolkit to process an empty queue.
  void QueueEvent(wxEvent* event) override {
    wxEvtHandler::QueueEvent(event);
    ++queued_;
  }
  // Handles what has been queued so far (the toolkit insists that something is).
  std::vector<Seen> Drain() {
    // One call handles one queued event.
    for (int n = queued_.exchange(0); n > 0; --n) ProcessPendingEvents();
    // seen_ is never cleared, so each Drain returns everything recorded since the Recorder was
    // made, not only what this call handled.
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  // Runs on whichever thread calls Drain. It reads the payload as an UpdateCheckResult, so every
  // wxEVT_THREAD posted here must carry that payload type.
  void OnThread(wxThreadEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({event.GetId(), event.GetExtraLong(), event.GetPayload<UpdateCheckResult>()});
  }
  std::atomic<int> queued_{0};
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// One package the service double answers for a product id.
struct Answer {
  // The default url names a file, so a default answer offers a download; tests that need an
  // address without a file pass their own.
  long count = 1;  // what the query answers: items, or a failure value (0 or below)
  std::string version;
  std::string url = "https://127.0.0.1/pkg/Driver_Patch.dmg";
};

// An installed driver as the check's driver reader returns it: short name KR5 with workflow 3, the
// pair that the update verdict looks at (the verdict table below shows that other names and
// workflows are ignored).
Product Driver(const std::string& name, const std::string& installed) {
  Product p;
  p.SetShortName(wxS("KR5"));
  p.SetDisplayName(wxString::FromUTF8(name));
  p.SetInstalledVersion(wxString::FromUTF8(installed));
  p.SetInstallationWorkflow(3);
  return p;
}

// A product master entry; a patch names its main product by short name in `parent`.
ProductMasterNode Entry(const std::string& pid, bool patch = false,
                        const std::string& parent = "") {
  ProductMasterNode n;
  n.PID = wxString::FromUTF8(pid);
  n.IsPatch = patch;
  n.ParentProduct = wxString::FromUTF8(parent);
  return n;
}

// Each test runs with its own temporary home, system root and resources folder, so preferences,
// downloads and the product master file never touch the machine's own.
class CheckerTest : public ::testing::Test {
 protected:
  // Resources go to a temporary folder, and the system root gets a version plist reporting
  // 10.13.6, so anything the check reads about the system comes from here.
  void SetUp() override {
    tavro::paths::OverrideResourcesDirectory(tmp_.mkdir("resources"));
    ASSERT_TRUE(WriteFile(tmp_.mkdir("root/System/Library/CoreServices") + "/SystemVersion.plist",
                          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                          "<key>ProductName</key><string>Mac OS X</string>"
                          "<key>ProductVersion</key><string>10.13.6</string>"
                          "<key>ProductBuildVersion</key><string>17G65</string></dict></plist>"));
    // The preferences folder must exist before a check writes its last-check time or a test plants
    // marker files in it.
    tmp_.mkdir("home/Library/Preferences");
  }
  // Undoes the override made in SetUp: the temporary folder it names is gone once the fixture
  // ends, and a later test must not resolve resources into it.
  void TearDown() override { tavro::paths::OverrideResourcesDirectory(""); }

  // The services of a check: the master answers `masterValue` with `entries`; each pid
  // answers from `answers` (a missing pid fails with -1); `drivers` are installed.
  CheckerServices Services() {
    // Each lambda captures `this`, so a test may change masterValue_, entries_, answers_ and
    // drivers_ between checks and every new checker sees the current values.
    CheckerServices s;
    s.productMaster = [this](const wxString&, const wxString&,
                             std::vector<ProductMasterNode>* entries) {
      // Counted even when the master fails, so a test can tell whether the master was asked at
      // all.
      ++masterCalls_;
      // Only a master value of 1 hands out the entries; -1 or any other value is returned with the
      // list left as it was.
      if (masterValue_ == 1) *entries = entries_;
      return masterValue_;
    };
    s.productQuery = [this](Product* product, const wxString& pid, const wxString& installed) {
      // Records every pid asked, with the installed version the checker sent for it, in the order
      // the checker asked.
      queried_.emplace_back(pid.utf8_string(), installed.utf8_string());
      auto it = answers_.find(pid.utf8_string());
      // The literal is long so that every return of the lambda has the same type.
      if (it == answers_.end()) return -1L;
      const Answer& a = it->second;
      // An answer of 0 or below goes back without filling anything, which is why such products
      // appear in the shapes with an empty available version, for example ":0:[KR5=;]".
      if (a.count < 1) return a.count;
      auto fill = [&a](Product& p) {
        p.SetAvailableVersion(wxString::FromUTF8(a.version));
        p.SetTitle(wxS("Title ") + wxString::FromUTF8(a.version));
        p.SetPkgURL(wxString::FromUTF8(a.url));
        p.SetMd5Signature(wxS("00112233445566778899aabbccddeeff"));
        p.SetPkgSize(wxS("1234"));
      };
      // A container gets the answer copied into each sub-product and keeps no version of its own;
      // a product without subs is filled itself. The extended package shows as ":0:[KR5=5.1.0;]",
      // a standalone one as ":dyn:2.0".
      if (product->SubProducts.empty())
        fill(*product);
      else
        for (Product& sub : product->SubProducts) fill(sub);
      // The positive count is passed through: the case answering 2 for its pid shows that a count
      // above 1 still counts as a found package.
      return a.count;
    };
    // Both driver steps append to one list, so a test can check that recovery happens before the
    // reading.
    s.recoverCutDriverWork = [this] { driverSteps_.push_back("recover"); };
    s.readInstalledDrivers = [this](std::vector<Product>* products) {
      driverSteps_.push_back("read");
      for (const Product& d : drivers_) products->push_back(d);
    };
    // A key the test did not set reads as an empty text, which the additional-data string shows as
    // an empty field.
    s.reportingValue = [this](const wxString& key) {
      auto it = reporting_.find(key.utf8_string());
      return it == reporting_.end() ? wxString() : wxString::FromUTF8(it->second);
    };
    return s;
  }

  // The product master file the checker reads the updater's own entry from.
  void WriteUpdaterEntry(const std::string& version,
                         const std::string& url = "https://127.0.0.1/TavroDriverUpdater.dmg") {
    // The file goes into the user data folder under the temporary home, where the checker reads
    // the updater's own entry. Its size and md5 are the values UpdaterProductFields expects to see
    // again on the updater product.
    const std::string dir = DataDir();
    std::filesystem::create_directories(dir);
    // The version and address are put into the XML as they are, with no escaping, so the version
    // tests can hand in texts with slashes and line feeds.
    ASSERT_TRUE(WriteFile(dir + "/ProductMaster.xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><products>"
                          "<product id=\"10000990\" name=\"Tavro Driver Updater\"><os type=\"mac\">"
                          "<url>" +
                              url +
                              "</url><size>2048</size>"
                              "<md5>0123456789abcdef0123456789abcdef</md5><version>" +
                              version + "</version></os></product></products>"));
  }

  // The user data folder beneath the temporary home (named after the running program).
  std::string DataDir() const { return GetUserDataDirectory().utf8_string(); }

  // Runs one check on this thread (the thread's own body is tested separately) and
  // answers the one event it posted.
  Recorder::Seen Check() {
    // The checker runs on the test's thread through CheckKlovForUpdate instead of Run, so the call
    // returns only after the event has been posted.
    Recorder recorder;
    {
      // The checker is destroyed inside this block before Drain, so an event posted while it is
      // torn down would also be counted and break the expected count of one.
      UpdateChecker checker(&recorder, Services());
      checker.CheckKlovForUpdate();
      EXPECT_EQ(checker.result(), nullptr) << "the result is deleted after the post";
    }
    auto seen = recorder.Drain();
    EXPECT_EQ(seen.size(), 1u);
    // With no event at all the function returns a code of -99 so that the caller's expectations
    // fail readably instead of indexing an empty vector.
    if (seen.empty()) return {0, -99, {}};
    EXPECT_EQ(seen[0].id, ID_UPDATE_CHECK_COMPLETED);
    return seen[0];
  }

  // Declared first because members are built in order of declaration: home_ and root_ below call
  // tmp_.mkdir while they are being made.
  TempDir tmp_{"checker"};
  // HOME points into the temporary folder, so the user data directory resolves beneath
  // home/Library/Application Support (ProductMasterLocation checks that).
  ScopedEnv home_{"HOME", tmp_.mkdir("home").c_str()};
  // The system root the checker reads system files from; SetUp puts the version plist beneath it.
  ScopedEnv root_{"TAVRO_SYSTEM_ROOT", tmp_.mkdir("root").c_str()};
  // No tool of the machine runs: the uninstaller and sw_vers are asked of nobody.
  tavro::process::ScopedRunHook noTools_{
      [](const std::vector<std::string>&, const tavro::process::Options&) {
        // A default Result for every command, which the uninstaller test below reads as a tool
        // that could not start, giving an empty report.
        return tavro::process::Result{};
      }};

  // 1 is a master that answers with entries_; tests set -1 or another value for a master that
  // fails.
  int masterValue_ = 1;
  int masterCalls_ = 0;
  std::vector<ProductMasterNode> entries_;
  std::map<std::string, Answer> answers_;
  std::vector<Product> drivers_;
  // The steps the check took with the installed drivers, in order: "recover", "read".
  std::vector<std::string> driverSteps_;
  std::map<std::string, std::string> reporting_;
  // Pairs of (pid, installed version) as the service double was asked, cleared by a test before
  // each check it counts.
  std::vector<std::pair<std::string, std::string>> queried_;
};

// What a product list looks like in one line: "short:button:available" per top-level
// product, sub-products in brackets.
std::string Shape(const std::vector<Product>& products) {
  // Builds the compact text the table compares, one entry per top-level product.
  std::string out;
  for (const Product& p : products) {
    if (!out.empty()) out += " ";
    // Dynamic button ids are only known to be at or above ID_DYNAMIC_FIRST, so they print as "dyn"
    // and the expected shapes stay fixed. A container with no short name, button 0 and no version
    // prints ":0:" before its brackets.
    out += p.GetShortName().utf8_string() + ":" +
           (p.GetButtonId() >= ID_DYNAMIC_FIRST ? std::string("dyn")
                                                : std::to_string(p.GetButtonId())) +
           ":" + p.GetAvailableVersion().utf8_string();
    // Each sub-product is written "short=available;", so one KR5 at 5.1.0 gives "[KR5=5.1.0;]" and
    // a failed query "[KR5=;]".
    if (!p.SubProducts.empty()) {
      out += "[";
      for (const Product& s : p.SubProducts)
        out += s.GetShortName().utf8_string() + "=" + s.GetAvailableVersion().utf8_string() + ";";
      out += "]";
    }
  }
  return out;
}

// Runs every case through one fixture; the code is 1 when an update is found, 0 when none is, and
// -1 when the check failed.
TEST_F(CheckerTest, ChecksTable) {
  struct Case {
    const char* name;
    int masterValue;
    std::vector<ProductMasterNode> entries;
    std::map<std::string, Answer> answers;
    std::vector<Product> drivers;
    std::optional<std::string> updaterVersion;  // the product master's updater entry
    long code;
    std::string shape;
  };
  // Each case gives the master's value and entries, the service's answers, the installed drivers,
  // an optional updater entry, and the code and list shape expected.
  const Case cases[] = {
      {"extended package, newer driver",
       1,
       {Entry("10000986")},
       {{"10000986", {1, "5.1.0"}}},
       {Driver("Tavro A", "5.0.0")},
       std::nullopt,
       1,
       ":0:[KR5=5.1.0;]"},
      {"extended package, driver current",
       1,
       {Entry("10000986")},
       {{"10000986", {1, "5.0.0"}}},
       {Driver("Tavro A", "5.0.0")},
       std::nullopt,
       0,
       ":0:[KR5=5.0.0;]"},
      {"extended package, driver older than installed",
       1,
       {Entry("10000988")},
       {{"10000988", {2, "4.0"}}},
       {Driver("Tavro A", "5.0.0")},
       std::nullopt,
       0,
       ":0:[KR5=4.0;]"},
      {"no installed driver: the container takes the package",
       1,
       {Entry("10000986")},
       {{"10000986", {1, "5.1.0"}}},
       {},
       std::nullopt,
       0,
       ":0:5.1.0"},
      {"no driver, newer updater",
       1,
       {Entry("10000986")},
       {{"10000986", {1, "5.1.0"}}},
       {},
       std::string("1.3.0.000"),
       1,
       ":0:5.1.0 TRQX:6043:1.3.0.000"},
      {"updater entry at the running version adds nothing",
       1,
       {Entry("10000986")},
       {{"10000986", {1, "5.0.0"}}},
       {Driver("A", "5.0.0")},
       std::string("1.2.0.003"),
       0,
       ":0:[KR5=5.0.0;]"},
      {"updater entry older than running",
       1,
       {Entry("10000986")},
       {{"10000986", {1, "5.0.0"}}},
       {},
       std::string("1.1.9"),
       0,
       ":0:5.0.0"},
      {"two extended entries: the second decides",
       1,
       {Entry("10000986"), Entry("10000988")},
       {{"10000986", {1, "5.1.0"}}, {"10000988", {1, "5.0.0"}}},
       {Driver("A", "5.0.0")},
       std::nullopt,
       0,
       ":0:[KR5=5.1.0;] :0:[KR5=5.0.0;]"},
      {"two extended entries: newer second",
       1,
       {Entry("10000986"), Entry("10000988")},
       {{"10000986", {1, "5.0.0"}}, {"10000988", {1, "5.2"}}},
       {Driver("A", "5.0.0")},
       std::nullopt,
       1,
       ":0:[KR5=5.0.0;] :0:[KR5=5.2;]"},
      {"query with no item fails the check, product still listed",
       1,
       {Entry("10000986")},
       {{"10000986", {0, ""}}},
       {Driver("A", "5.0.0")},
       std::nullopt,
       -1,
       ":0:[KR5=;]"},
      {"query failing status fails the check",
       1,
       {Entry("10000986")},
       {{"10000986", {-7, ""}}},
       {Driver("A", "5.0.0")},
       std::nullopt,
       -1,
       ":0:[KR5=;]"},
      {"failed query of one product does not stop the others",
       1,
       {Entry("10000986"), Entry("10000988")},
       {{"10000988", {1, "6.0"}}},
       {Driver("A", "5.0.0")},
       std::nullopt,
       -1,
       ":0:[KR5=;] :0:[KR5=6.0;]"},
      {"standalone product gets a dynamic id",
       1,
       {Entry("20000001")},
       {{"20000001", {1, "2.0"}}},
       {},
       std::nullopt,
       0,
       ":dyn:2.0"},
      {"standalone product whose query failed keeps no id",
       1,
       {Entry("20000001")},
       {},
       {},
       std::nullopt,
       -1,
       ":0:"},
      {"patch whose parent is not listed adds nothing",
       1,
       {Entry("20000002", true, "NOPE")},
       {{"20000002", {1, "1.1"}}},
       {},
       std::nullopt,
       0,
       ""},
      {"product master -1: manage mode, failed",
       -1,
       {},
       {},
       {Driver("A", "5.0.0")},
       std::nullopt,
       -1,
       "KR5:0:"},
      {"product master positive status: failed, manage mode",
       5,
       {Entry("10000986")},
       {{"10000986", {1, "9.0"}}},
       {Driver("A", "5.0.0")},
       std::nullopt,
       -1,
       "KR5:0:"},
      {"product master without entries: manage mode, verdict",
       1,
       {},
       {},
       {},
       std::string("1.3.0.000"),
       0,
       ""},
  };
  // The fixture's fields are reassigned before each case; the service lambdas read them at call
  // time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    masterValue_ = c.masterValue;
    entries_ = c.entries;
    answers_ = c.answers;
    drivers_ = c.drivers;
    // Cleared so that a later test reading queried_ sees only its own queries.
    queried_.clear();
    // Removes the user data folder of the previous case, its updater entry and download folders
    // included, so a case without an updater entry really has none.
    std::filesystem::remove_all(tmp_.path() + "/home/Library/Application Support");
    // Only a case with an updater version writes the product master file; the others check the
    // list without the updater product.
    if (c.updaterVersion) WriteUpdaterEntry(*c.updaterVersion);
    // Emptied so that the value read afterwards can only have been written by this check.
    SetUpdatePreferences(wxS("LastUpdateCheck"), wxS(""));

    // Taken before the check, so a written time at or after it, and equal to the result's
    // CheckTime, proves that the check wrote its own time.
    const long before = static_cast<long>(wxDateTime::Now().GetTicks());
    Recorder::Seen seen = Check();
    EXPECT_EQ(seen.code, c.code);
    // In "no installed driver", the container itself takes the package (":0:5.1.0"); with a driver
    // it is copied to the driver instead (":0:[KR5=5.1.0;]").
    EXPECT_EQ(Shape(seen.result.Products), c.shape);
    EXPECT_TRUE(seen.result.CheckTime.IsValid());
    // Written after every check, failed ones too.
    long written = 0;
    // ToLong fails on an empty or non-numeric value, so this also checks that a numeric time was
    // written.
    EXPECT_TRUE(GetUpdatePreference(wxS("LastUpdateCheck")).ToLong(&written));
    EXPECT_GE(written, before);
    EXPECT_EQ(written, static_cast<long>(seen.result.CheckTime.GetTicks()));
  }
}

// Marker files in the preferences folder choose the service environment; only the external one
// sends the installed version with a leading minus.
TEST_F(CheckerTest, ExtendedPackageAskedWithItsInstalledVersionPerEnvironment) {
  // The second entry is standalone and has no installed version, so it shows what is sent when
  // nothing is installed.
  entries_ = {Entry("10000986"), Entry("20000001")};
  answers_ = {{"10000986", {1, "5.1"}}, {"20000001", {1, "1.0"}}};
  struct Case {
    const char* marker;
    std::string expected;
  } cases[] = {{nullptr, "4.1.0.00"},
               {"internal_qaklov", "4.1.0.00"},
               {"external_qaklov", "-4.1.0.00"},
               {"oem_partner_qaklov", "4.1.0.00"}};
  // The marker files live beside the preferences file, in the temporary home.
  const std::string prefs = tmp_.path() + "/home/Library/Preferences/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker ? c.marker : "production");
    // All markers go before each case, so at most the case's own marker is present.
    for (const char* m : {"internal_qaklov", "external_qaklov", "oem_partner_qaklov"})
      std::filesystem::remove(prefs + m);
    // A null marker leaves no marker at all, the environment the trace calls production.
    if (c.marker) {
      ASSERT_TRUE(WriteFile(prefs + c.marker, ""));
    }
    queried_.clear();
    Check();
    // One query per entry, in the order of the master's entries.
    ASSERT_EQ(queried_.size(), 2u);
    EXPECT_EQ(queried_[0], std::make_pair(std::string("10000986"), c.expected));
    EXPECT_EQ(queried_[1], std::make_pair(std::string("20000001"), std::string("0.0.0.0")));
  }
}

// The file name is the last path piece of the package address, and each driver's folder is named
// after the available version.
TEST_F(CheckerTest, ContainerDriversGetDownloadFolderAndFileName) {
  entries_ = {Entry("10000986")};
  // The address carries two folders before the file, which must not end up in the file name.
  answers_ = {{"10000986", {1, "5.1.0", "https://127.0.0.1/a/b/KR5_Patch.dmg"}}};
  // Two drivers under one container: both must get the same file name and folder.
  drivers_ = {Driver("A", "5.0.0"), Driver("B", "5.0.0")};
  // An older download of the same name stays: the check runs beside downloads and
  // installations that may be using it, and only the window, once it lists the result,
  // knows which are.
  const std::string downloads = DataDir() + "/Downloads/Patch_Drivers";
  // A folder for the older version 5.0.0 with a file in it, which must survive the check
  // unchanged.
  std::filesystem::create_directories(downloads + "/5.0.0");
  ASSERT_TRUE(WriteFile(downloads + "/5.0.0/KR5_Patch.dmg", "package being written"));
  Recorder::Seen seen = Check();
  ASSERT_EQ(seen.result.Products.size(), 1u);
  for (const Product& sub : seen.result.Products[0].SubProducts) {
    EXPECT_EQ(sub.GetDownloadFileName(), wxS("KR5_Patch.dmg"));
    // Downloads/Patch_Drivers/5.1.0 beneath the user data folder, after the available version, not
    // the installed one.
    EXPECT_EQ(sub.GetPkgSaveDir().utf8_string(), downloads + "/5.1.0");
  }
  // The check makes the new version's folder itself.
  EXPECT_TRUE(std::filesystem::is_directory(downloads + "/5.1.0"));
  EXPECT_EQ(tavro::testing::ReadFile(downloads + "/5.0.0/KR5_Patch.dmg"), "package being written");
}

// The package file an address names, for a driver and for the updater: an address whose path
// names no file (none at all, a folder, "." or "..", whatever its query says) offers nothing to
// download, so no download asks for a folder and retries without end; the query and fragment
// never become part of the file's name.
TEST_F(CheckerTest, PackageAddressesThatNameNoFileOfferNothingTable) {
  // Each address is given to the driver query and written as the updater's address too, so both
  // products are judged by the same text.
  struct Case {
    const char* address;
    // The empty text means that no file name is set and that OffersDownload must say false.
    const char* fileName;  // of the driver; "" none, and nothing offered
  } cases[] = {
      {"https://127.0.0.1/a/b/KR5_Patch.dmg", "KR5_Patch.dmg"},
      {"https://127.0.0.1:8443/KR5_Patch.dmg?token=a/b#c/d", "KR5_Patch.dmg"},
      {"https://127.0.0.1:8443", ""},
      {"https://127.0.0.1:8443?x/KR5_Patch.dmg", ""},
      {"https://127.0.0.1:8443#x/KR5_Patch.dmg", ""},
      {"https://127.0.0.1:8443/", ""},
      {"https://127.0.0.1/pkgs/", ""},
      {"https://127.0.0.1/pkgs/?x", ""},
      {"https://127.0.0.1/pkgs/?x=KR5_Patch.dmg", ""},
      {"https://127.0.0.1/pkgs/..", ""},
      {"https://127.0.0.1/pkgs/.?x", ""},
      {"https://127.0.0.1/..", ""},
      {"/", ""},
      {"/..", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    entries_ = {Entry("10000986")};
    answers_ = {{"10000986", {1, "5.1.0", c.address}}};
    drivers_ = {Driver("A", "5.0.0")};
    // The updater's entry at a version that offers an update, so the updater product is listed
    // whatever its address.
    WriteUpdaterEntry("1.3.0.000", c.address);
    Recorder::Seen seen = Check();
    // Two products: the container and the updater, which comes last.
    ASSERT_EQ(seen.result.Products.size(), 2u);
    ASSERT_EQ(seen.result.Products[0].SubProducts.size(), 1u);
    const Product& driver = seen.result.Products[0].SubProducts[0];
    EXPECT_EQ(driver.GetDownloadFileName(), wxString::FromUTF8(c.fileName));
    // A download is offered exactly when a file name was found: the query and fragment are
    // stripped, and ".", ".." or a trailing slash name no file.
    EXPECT_EQ(tavro::foundation::OffersDownload(driver), *c.fileName != '\0');
    const Product& updater = seen.result.Products.back();
    ASSERT_EQ(updater.GetShortName(), wxS("TRQX"));
    // The updater is judged by the same rule even though its file name is not taken from its
    // address, as UpdaterProductFields shows.
    EXPECT_EQ(tavro::foundation::OffersDownload(updater), *c.fileName != '\0')
        << "the updater's address " << updater.GetPkgURL();
  }
}

// The updater product built from the product master's entry, appended after the service's
// products.
TEST_F(CheckerTest, UpdaterProductFields) {
  entries_ = {Entry("10000986")};
  answers_ = {{"10000986", {1, "5.0"}}};
  WriteUpdaterEntry("1.3.0.000");
  Recorder::Seen seen = Check();
  ASSERT_EQ(seen.result.Products.size(), 2u);
  const Product& u = seen.result.Products.back();
  // A fixed button id, unlike the dynamic ids of standalone products.
  EXPECT_EQ(u.GetButtonId(), ID_SELF_UPDATE_PRODUCT);
  EXPECT_EQ(u.GetShortName(), wxS("TRQX"));
  EXPECT_EQ(u.GetDisplayName(), WZM_APP_NAME);
  EXPECT_EQ(u.GetTitle(), WZM_APP_NAME);
  EXPECT_EQ(u.GetInstalledVersion(), WZM_APP_VERSION);
  EXPECT_EQ(u.GetAvailableVersion(), wxS("1.3.0.000"));
  EXPECT_EQ(u.GetPkgURL(), wxS("https://127.0.0.1/TavroDriverUpdater.dmg"));
  EXPECT_EQ(u.GetPkgSize(), wxS("2048"));
  EXPECT_EQ(u.GetMd5Signature(), wxS("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(u.GetInstallationWorkflow(), 3);
  // Install status 2 and a download name of the application's name plus ".dmg", whatever the
  // address ends with.
  EXPECT_EQ(u.GetInstallStatus(), 2);
  EXPECT_TRUE(u.IsUiVisible());
  EXPECT_EQ(u.GetDownloadFileName(), WZM_APP_NAME + wxS(".dmg"));
  // The icon is taken from the resources folder, not fetched.
  EXPECT_EQ(u.GetIconPath().utf8_string(), tmp_.path() + "/resources/Images/TRX.png");
  // The folder is named after the offered version beneath Downloads/TRQX.
  EXPECT_TRUE(u.GetPkgSaveDir().EndsWith(wxS("/Downloads/TRQX/1.3.0.000")));
}

// The updater's version from the product master names a folder: hostile ones add no
// product and make no folder anywhere.
TEST_F(CheckerTest, HostileUpdaterVersionIsRefused) {
  // A working container entry, so the check succeeds and only the updater product's absence is
  // tested.
  entries_ = {Entry("10000986")};
  answers_ = {{"10000986", {1, "5.0"}}};
  // Versions that climb out of the downloads folder or carry a line feed.
  for (const char* version : {"2.0/../../../escape", "9/..", "3.0\n1"}) {
    SCOPED_TRACE(version);
    WriteUpdaterEntry(version);
    Recorder::Seen seen = Check();
    // Only the container remains; no updater product is listed for such a version.
    EXPECT_EQ(Shape(seen.result.Products), ":0:5.0");
    // The path the first version would reach when it climbs out of the downloads folder.
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() + "/home/Library/escape"));
    // Not even the TRQX parent folder is made, so the version is refused before any folder work.
    EXPECT_FALSE(std::filesystem::exists(DataDir() + "/Downloads/TRQX"));
  }
}

// Fields the product master gives a standalone product pass through to it.
TEST_F(CheckerTest, StandaloneProductFields) {
  ProductMasterNode e = Entry("20000001");
  e.IsUiVisible = false;
  e.HasInstallerPrerequisites = true;
  e.InstallSpace = 512;
  e.InstalledVersion = wxS("0.9");
  entries_ = {e};
  answers_ = {{"20000001", {1, "2.0", "https://127.0.0.1/p/App.pkg"}}};
  Recorder::Seen seen = Check();
  ASSERT_EQ(seen.result.Products.size(), 1u);
  const Product& p = seen.result.Products[0];
  EXPECT_EQ(p.GetPID(), wxS("20000001"));
  EXPECT_FALSE(p.IsUiVisible());
  EXPECT_TRUE(p.HasInstallerPrerequisites());
  EXPECT_EQ(p.GetSpaceRequiredForInstall(), 512);
  // Taken from the last path piece of the address the query filled in.
  EXPECT_EQ(p.GetDownloadFileName(), wxS("App.pkg"));
  // The display name comes from the title the service answered with ("Title 2.0"), not from the
  // entry.
  EXPECT_EQ(p.GetDisplayName(), wxS("Title 2.0"));
  EXPECT_EQ(p.GetAdditionalInfoURL(), wxS(""));
  // A standalone product is given a dynamic button id.
  EXPECT_GE(p.GetButtonId(), ID_DYNAMIC_FIRST);
  // No short name: no download folder, and nothing beneath Downloads was pruned.
  EXPECT_EQ(p.GetPkgSaveDir(), wxS(""));
}

// Icon names come from the product master: only a plain name becomes a file in the
// assets folder; an existing icon is not fetched again.
TEST_F(CheckerTest, IconPathsTable) {
  // The icons folder under the user data folder; an icon already there is used as it is.
  const std::string assets = DataDir() + "/Downloads/assets/icons";
  std::filesystem::create_directories(assets);
  // Present before the check: the address points at a local host with no server, so the expected
  // path can only come from the existing file.
  ASSERT_TRUE(WriteFile(assets + "/app.png", "png"));
  struct Case {
    const char* iconPath;
    std::string expected;
  } cases[] = {
      {"https://127.0.0.1/icons/app.png", assets + "/app.png"},
      {"https://127.0.0.1/icons/..", ""},
      {"https://127.0.0.1/icons/", ""},
      {"", ""},
  };
  // An address that ends in ".." or "/" or an empty icon path gives no icon path at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iconPath);
    ProductMasterNode e = Entry("20000001");
    e.IconPath = wxString::FromUTF8(c.iconPath);
    entries_ = {e};
    answers_ = {{"20000001", {1, "2.0"}}};
    // Each case builds a new checker and a new list, so no icon path carries over.
    Recorder::Seen seen = Check();
    ASSERT_EQ(seen.result.Products.size(), 1u);
    EXPECT_EQ(seen.result.Products[0].GetIconPath().utf8_string(), c.expected);
  }
  // The content is unchanged, so the existing icon was neither fetched again nor overwritten.
  EXPECT_EQ(tavro::testing::ReadFile(assets + "/app.png"), "png");
}

// An icon host that takes the connection and never answers holds the check only for the
// side fetch's limit: the check ends, no icon file, no temporary file, no curl left.
TEST_F(CheckerTest, SilentIconHostEndsWithinItsLimit) {
  // The stall limit is set far above the test's bound and the total limit at 2 seconds, so only
  // the total limit can end a host that never answers.
  ASSERT_TRUE(WriteFile(tmp_.path() + "/resources/Reporting.settings",
                        "SIDE_FETCH_STALL_MS=60000\nSIDE_FETCH_TIMEOUT_MS=2000\n"));
  // A host that accepts the connection and never answers.
  tavro::testing::SilentHost host;
  ASSERT_GT(host.port(), 0);
  ProductMasterNode e = Entry("20000001");
  e.IconPath = wxString::FromUTF8(host.Url("/icons/app.png"));
  entries_ = {e};
  answers_ = {{"20000001", {1, "2.0"}}};
  // Ten seconds leaves room beyond the 2-second limit for the rest of the check, while a stalled
  // fetch would exceed it.
  const auto start = std::chrono::steady_clock::now();
  Recorder::Seen seen = Check();
  EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(seen.result.Products.size(), 1u);
  const std::string assets = DataDir() + "/Downloads/assets/icons";
  // The path is still given even though the fetch failed; the product simply has no icon file.
  EXPECT_EQ(seen.result.Products[0].GetIconPath().utf8_string(), assets + "/app.png");
  // No file is left behind, neither the icon nor a partial download of it.
  EXPECT_TRUE(std::filesystem::is_empty(assets)) << "no icon and no temporary file";
  // No process still running has the icon's address in its command line, so the fetching curl did
  // not outlive the check.
  for (const auto& p : tavro::testing::ProcessCommandLines())
    EXPECT_EQ(p.arguments.find(host.Url("/icons/app.png")), std::string::npos);
}

// A FIFO planted at the preferences file: the check reads it as no file, runs to its end
// without waiting on it, and leaves it as it was.
TEST_F(CheckerTest, FifoAtThePreferencesFileHoldsNothing) {
  // The preferences file the check reads and writes, replaced here by a FIFO, which blocks an open
  // for reading until a writer comes.
  const std::string prefs =
      tmp_.path() + "/home/Library/Preferences/com.zuv.TavroPrinterDriverUpdater";
  // mkfifo fails if a file is already there, so this also proves the path was free.
  ASSERT_EQ(::mkfifo(prefs.c_str(), 0600), 0);
  entries_ = {Entry("10000986")};
  answers_ = {{"10000986", {1, "5.1.0"}}};
  drivers_ = {Driver("A", "5.0.0")};
  Recorder::Seen seen;
  // ReturnsWithoutWaitingOnFifo runs the check and fails if the check stays blocked on the FIFO.
  EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(prefs, [&] { seen = Check(); }));
  // The check still reaches its usual verdict, which shows that the unreadable preferences had no
  // effect on it.
  EXPECT_EQ(seen.code, 1);
  EXPECT_EQ(Shape(seen.result.Products), ":0:[KR5=5.1.0;]");
  // The FIFO is neither replaced by a plain file nor removed.
  EXPECT_TRUE(std::filesystem::is_fifo(prefs));
}

// With the master failing, the list comes from the installed drivers and the package version
// plist, and the code is -1.
TEST_F(CheckerTest, ManageModeProductsFromDriversAndPlist) {
  masterValue_ = -1;
  drivers_ = {Driver("Tavro A", "5.0.0")};
  // This plist entry does not become a product: three are listed, from the driver, Quillom and
  // Bare.
  AddProductInfoToPackageVersionPlist(wxS("Tavro Extended Applications Package"),
                                      {{wxS("version"), wxS("4.1")}});
  // version, sp_version and short_name become installed version, installed patch version and short
  // name.
  AddProductInfoToPackageVersionPlist(wxS("Quillom"), {{wxS("version"), wxS("3.2")},
                                                       {wxS("sp_version"), wxS("1")},
                                                       {wxS("short_name"), wxS("QLM")}});
  // An entry with none of the known keys is still listed, with empty versions and short name.
  AddProductInfoToPackageVersionPlist(wxS("Bare"), {{wxS("other"), wxS("x")}});
  Recorder::Seen seen = Check();
  EXPECT_EQ(seen.code, -1);
  ASSERT_EQ(seen.result.Products.size(), 3u);
  EXPECT_EQ(seen.result.Products[0].GetDisplayName(), wxS("Tavro A"));
  const Product& q = seen.result.Products[1];
  EXPECT_EQ(q.GetDisplayName(), wxS("Quillom"));
  EXPECT_EQ(q.GetInstalledVersion(), wxS("3.2"));
  EXPECT_EQ(q.GetInstalledPatchVersion(), wxS("1"));
  EXPECT_EQ(q.GetShortName(), wxS("QLM"));
  // Products from the plist take workflow 2, and drivers keep their own.
  EXPECT_EQ(q.GetInstallationWorkflow(), 2);
  const Product& b = seen.result.Products[2];
  EXPECT_EQ(b.GetDisplayName(), wxS("Bare"));
  EXPECT_EQ(b.GetInstalledVersion(), wxS(""));
  EXPECT_EQ(b.GetShortName(), wxS(""));
  EXPECT_EQ(b.GetInstallationWorkflow(), 2);
}

// Wherever a check lists the installed drivers (the extended package's drivers, the products
// of a check whose product master failed), what cut work left of them is brought whole first,
// each time: the reading alone would show a driver aside as missing, a half-installed one at a
// version it does not have. The two steps are replaced one by one, so a list of drivers of a
// test's own keeps the recovery before it.
TEST_F(CheckerTest, CutDriverWorkIsRecoveredBeforeTheDriversAreReadTable) {
  // The same order holds when the master answers and when it fails.
  struct Case {
    const char* name;
    int masterValue;
  } cases[] = {
      {"the extended package's drivers", 1},
      {"the installed products, the product master failed", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    masterValue_ = c.masterValue;
    entries_ = {Entry("10000986")};
    answers_ = {{"10000986", {1, "5.1.0", "https://127.0.0.1/a/KR5_Patch.dmg"}}};
    drivers_ = {Driver("Tavro A", "5.0.0")};
    // Cleared per case, so each check must record both steps again.
    driverSteps_.clear();
    Check();
    // Exactly one recovery and one reading, recovery first.
    EXPECT_EQ(driverSteps_, (std::vector<std::string>{"recover", "read"}));
  }
}

// The preference part lists only values that are exactly "true".
TEST_F(CheckerTest, AdditionalDataTable) {
  struct Case {
    std::map<std::string, std::string> values;
    std::string tail;
  } cases[] = {
      {{}, "|trx_pref="},
      {{{"startAtLogin", "true"},
        {"autoDownload", "true"},
        {"showAllNotifications", "true"},
        {"sendUsageInformation", "true"}},
       "|trx_pref=StartAtLogin,AutoDownload,NotifyAll,Analytics"},
      {{{"autoDownload", "true"}, {"sendUsageInformation", "true"}},
       "|trx_pref=AutoDownload,Analytics"},
      {{{"startAtLogin", "True"}, {"autoDownload", "1"}, {"showAllNotifications", "true "}},
       "|trx_pref="},
      {{{"showAllNotifications", "true"}}, "|trx_pref=NotifyAll,"},
  };
  // Each case builds a new checker over the new reporting values.
  for (const Case& c : cases) {
    reporting_ = c.values;
    // The fixed fields every case shares, so that only the tail differs.
    reporting_["uuid"] = "U1";
    reporting_["osVersion"] = "10.13.6";
    reporting_["osType"] = "mac";
    reporting_["osLocale"] = "en_US";
    Recorder recorder;
    UpdateChecker checker(&recorder, Services());
    EXPECT_EQ(checker.GetAdditionalDataStringForKLOVRequest().utf8_string(),
              "trx_version=" + WZM_APP_VERSION.utf8_string() +
                  "|uid=U1|passport_id=|passport_pref=|os_version=10.13.6|os_type=mac"
                  "|os_lang=en_US" +
                  c.tail);
  }
}

// NotifyAll counts only when it reads "1" once trimmed.
TEST_F(CheckerTest, NotifyAllReadExactly) {
  struct Case {
    const char* value;
    bool expected;
  } cases[] = {{"1", true}, {"0", false}, {"", false}, {"true", false}, {" 1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Written before the checker is made, which reads it when asked.
    SetUpdatePreferences(wxS("NotifyAll"), wxString::FromUTF8(c.value));
    Recorder recorder;
    UpdateChecker checker(&recorder, Services());
    // The preferences reader trims blanks, so " 1" is "1".
    EXPECT_EQ(checker.notifyAll(), c.expected);
  }
}

// The verdict walks the top-level products in order: a container's KR5 driver of workflow 3 or a
// TRQX product decides, a newer one ends the walk as true, and a current one makes the verdict
// false until a later product decides again.
TEST(CheckerVerdict, ListsTable) {
  auto make = [](const char* shortName, int workflow, const char* available,
                 const char* installed) {
    Product p;
    p.SetShortName(wxString::FromUTF8(shortName));
    p.SetInstallationWorkflow(workflow);
    p.SetAvailableVersion(wxString::FromUTF8(available));
    p.SetInstalledVersion(wxString::FromUTF8(installed));
    return p;
  };
  // A container has no short name and no version of its own, so only its sub-products count.
  auto container = [](std::vector<Product> subs) {
    Product c;
    c.SubProducts = std::move(subs);
    return c;
  };
  struct Case {
    const char* name;
    std::vector<Product> products;
    bool expected;
  } cases[] = {
      {"empty", {}, false},
      {"newer driver", {container({make("KR5", 3, "2.0", "1.0")})}, true},
      {"driver of another workflow is ignored", {container({make("KR5", 2, "2.0", "1.0")})}, false},
      {"other short name is ignored", {container({make("QLM", 3, "2.0", "1.0")})}, false},
      {"newer then current: the walk ends at the newer",
       {container({make("KR5", 3, "2.0", "1.0"), make("KR5", 3, "1.0", "1.0")})},
       true},
      {"current then newer",
       {container({make("KR5", 3, "1.0", "1.0"), make("KR5", 3, "2", "1")})},
       true},
      {"second container's current driver overrides the first's newer",
       {container({make("KR5", 3, "2.0", "1.0")}), container({make("KR5", 3, "1.0", "1.0")})},
       false},
      {"second container without deciding driver keeps the first's",
       {container({make("KR5", 3, "2.0", "1.0")}), container({make("QLM", 3, "9", "1")})},
       true},
      {"newer updater ends the walk",
       {make("TRQX", 3, "1.3", "1.2"), container({make("KR5", 3, "1.0", "1.0")})},
       true},
      {"updater not newer resets",
       {container({make("KR5", 3, "2", "1")}), make("TRQX", 3, "1.2", "1.2")},
       false},
      {"numeric parts: 1.10 above 1.9", {container({make("KR5", 3, "1.10", "1.9")})}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The verdict is a free function, tested without a checker.
    EXPECT_EQ(tavro::pipeline::ProductListHasUpdate(c.products), c.expected);
  }
}

// Splits at ';', trims each piece and drops only one trailing empty piece: "A;B;;" keeps one empty
// piece, ";" gives one empty piece, and an empty text gives no pieces.
TEST(CheckerPatchTargets, SplitTable) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {"KR5", {"KR5"}},
      {"KR5;", {"KR5"}},
      {" KR5 ; QLM ", {"KR5", "QLM"}},
      {"A;;B", {"A", "", "B"}},
      {";", {""}},
      {"A;B;;", {"A", "B", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    for (const wxString& p : tavro::pipeline::SplitPatchTargets(wxString::FromUTF8(c.text)))
      got.push_back(p.utf8_string());
    EXPECT_EQ(got, c.pieces);
  }
}

// StartResult makes the result list that result() returns, which is null otherwise.
TEST_F(CheckerTest, PatchAttachesToItsMainProduct) {
  Recorder recorder;
  UpdateChecker checker(&recorder, Services());
  // StartResult must come before result() is used.
  checker.StartResult();
  Product main;
  main.SetShortName(wxS("MAIN"));
  main.SetIsStandalone(false);
  // QLM has an installed version; QJP, built with an empty one, does not.
  Product a = Driver("A", "1.0");
  a.SetShortName(wxS("QLM"));
  Product b = Driver("B", "");
  b.SetShortName(wxS("QJP"));
  main.SubProducts = {a, b};
  checker.result()->Products.push_back(main);

  struct Case {
    const char* name;
    const char* description;
    bool attached;
  } cases[] = {
      {"names no sub-product", "XYZ", false},
      {"names only a sub-product without installed version", "QJP", false},
      {"names an installed sub-product", "QLM; QJP", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored before each case, so a patch attached in one case is not seen by the next.
    checker.result()->Products[0] = main;
    Product patch;
    patch.SetShortDescription(wxString::FromUTF8(c.description));
    patch.SetAvailableVersion(wxS("7"));
    // Attaches only when the patch's description names a sub-product of MAIN that has an installed
    // version.
    checker.SetPatchDetailsForMainProduct(&patch, wxS("MAIN"));
    const Product& m = checker.result()->Products[0];
    EXPECT_EQ(m.IsPatchAvailable(), c.attached);
    if (!c.attached) continue;
    EXPECT_EQ(m.GetAvailablePatchVersion(), wxS("7"));
    ASSERT_TRUE(m.PatchRecord);
    EXPECT_EQ(m.PatchRecord->GetShortDescription(), wxString::FromUTF8(c.description));
    // Once attached, every sub-product gets the patch version, the one with no installed version
    // included.
    EXPECT_EQ(m.SubProducts[0].GetAvailablePatchVersion(), wxS("7"));
    EXPECT_EQ(m.SubProducts[1].GetAvailablePatchVersion(), wxS("7"));
  }
  // An unknown parent changes nothing.
  Product patch;
  patch.SetShortDescription(wxS("QLM"));
  // Lower-case "main" finds no product, so names are matched case by case.
  checker.SetPatchDetailsForMainProduct(&patch, wxS("main"));
  EXPECT_EQ(checker.GetProductWithShortName(wxS("main")), nullptr);
}

// Turns the uninstaller's "name:version" lines into a sorted, lower-cased, comma-ended list.
TEST(CheckerInstalledProducts, ReportTable) {
  struct Case {
    const char* name;
    std::string output;
    std::string expected;
  } cases[] = {
      {"empty", "", ""},
      {"sorted by name, lower-cased, trailing blanks cut", "Quillom:3.2 \nDravonel:1.0\t\n",
       "dravonel:1.0,quillom:3.2,"},
      {"blank lines skipped", "\n\nA:1\n\n", "a:1,"},
      {"split at the first colon", "A:b:c\n", "a:b:c,"},
      {"later line wins", "A:1\nA:2\n", "a:2,"},
      {"names differing in case stay apart", "a:1\nA:2\n", "a:2,a:1,"},
      {"line without colon names nothing", "garbage\nB:1\n", "b:1,"},
      {"last line without line feed", "B:1", "b:1,"},
      {"long line is read in 1023-byte pieces", "L:" + std::string(1100, 'x') + "\n",
       "l:" + std::string(1021, 'x') + ","},
      {"empty value", "A:\n", "a:,"},
  };
  // The report is a free function of the uninstaller's output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tavro::pipeline::FormatInstalledProductsReport(c.output).utf8_string(), c.expected);
  }
}

TEST_F(CheckerTest, InstalledProductsAskTheUninstallerWithOneUserArgument) {
  std::vector<std::vector<std::string>> runs;
  // Replaces the fixture's hook for this test and answers as an uninstaller that started, exited
  // with status 0 and listed one product.
  tavro::process::ScopedRunHook hook(
      [&runs](const std::vector<std::string>& argv, const tavro::process::Options&) {
        runs.push_back(argv);
        tavro::process::Result r;
        r.started = true;
        r.rawStatus = 0;
        r.output = "Dravonel:2.0\n";
        return r;
      });
  // A full name with quotes and a command substitution, which must reach the tool unchanged as one
  // argument.
  tavro::foundation::ScopedUserFullName user(wxS("Ann \"O'Brien\" $(rm -rf /)"));
  Recorder recorder;
  UpdateChecker checker(&recorder, Services());
  EXPECT_EQ(checker.GetAllInstalledProductVersionsDataForKLOVRequest(), wxS("dravonel:2.0,"));
  ASSERT_EQ(runs.size(), 1u);
  // The uninstaller inside the resources folder, with the user's name as a single argument after
  // "-s", so no shell ever reads it.
  EXPECT_EQ(runs[0], (std::vector<std::string>{
                         tmp_.path() + "/resources/Tavro Software Uninstaller.app/Contents/MacOS/"
                                       "Tavro Software Uninstaller",
                         "-s", "Ann \"O'Brien\" $(rm -rf /)", "-getAllInstalledProducts"}));
}

// The fixture's hook answers with a default result, as for a tool that could not start, and the
// report is then empty.
TEST_F(CheckerTest, UninstallerThatCannotStartGivesEmptyReport) {
  Recorder recorder;
  UpdateChecker checker(&recorder, Services());
  EXPECT_EQ(checker.GetAllInstalledProductVersionsDataForKLOVRequest(), wxS(""));
}

TEST_F(CheckerTest, ProductMasterLocation) {
  Recorder recorder;
  UpdateChecker checker(&recorder, Services());
  EXPECT_EQ(checker.GetProductMasterFileLocation().utf8_string(), DataDir() + "/ProductMaster.xml");
  // rfind from position 0 checks that the path begins with the temporary home's Application
  // Support folder.
  EXPECT_EQ(DataDir().rfind(tmp_.path() + "/home/Library/Application Support/", 0), 0u);
}

// The thread itself: detached, it posts once to its target and deletes itself. The test ends
// only once the thread has ended, not when its object has gone: the program's end would
// otherwise tear down what the thread still runs on its way out.
TEST_F(CheckerTest, DetachedThreadPostsOnceAndEnds) {
  // Waits first for workers of earlier tests, so that the wait below counts only this checker's
  // thread.
  ASSERT_TRUE(tavro::pipeline::WaitForWorkerThreadsToEnd(std::chrono::seconds(30)));
  entries_ = {Entry("10000986")};
  answers_ = {{"10000986", {1, "5.1.0"}}};
  drivers_ = {Driver("A", "5.0.0")};
  Recorder recorder;
  // The checker's own thread, as the kernel names it, seen from inside the check.
  auto thread = std::make_shared<std::atomic<long>>(0);
  CheckerServices services = Services();
  // Records the kernel's id of the thread that asks for reporting values, which is the checker's
  // thread during its check.
  services.reportingValue = [thread](const wxString&) {
    thread->store(::syscall(SYS_gettid));
    return wxString();
  };
  // Not deleted here: the detached thread deletes itself once its work is done.
  auto* checker = new UpdateChecker(&recorder, std::move(services));
  ASSERT_EQ(checker->Run(), wxTHREAD_NO_ERROR);
  std::vector<Recorder::Seen> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Drain is repeated until the first event arrives or 30 seconds pass.
  while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = recorder.Drain();
  }
  // The count of workers holds the thread until it has run its last destructor.
  EXPECT_TRUE(tavro::pipeline::WaitForWorkerThreadsToEnd(std::chrono::seconds(30)))
      << "the thread did not end";
  // And the kernel lets it go: its task leaves the process.
  ASSERT_NE(thread->load(), 0);
  // On Linux each live thread of the process has an entry under /proc/self/task, named after its
  // id.
  const std::string task = "/proc/self/task/" + std::to_string(thread->load());
  while (std::filesystem::exists(task) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(task)) << "the thread is still in the process";
  // Drain returns everything recorded, so the count of one covers all the thread ever posted.
  seen = recorder.Drain();  // everything it posted, up to its end
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id, ID_UPDATE_CHECK_COMPLETED);
  EXPECT_EQ(seen[0].code, 1);
  EXPECT_EQ(Shape(seen[0].result.Products), ":0:[KR5=5.1.0;]");
}

// A target cut before the post receives nothing; the check still records its time.
TEST_F(CheckerTest, CutTargetReceivesNothing) {
  // A failing master keeps the check short; a failed check still writes its time.
  masterValue_ = -1;
  Recorder recorder;
  UpdateChecker checker(&recorder, Services());
  // Cutting the target before the check means the post reaches no handler.
  checker.target().Set(nullptr);
  SetUpdatePreferences(wxS("LastUpdateCheck"), wxS(""));
  checker.CheckKlovForUpdate();
  EXPECT_TRUE(recorder.Drain().empty());
  // The time was written even though no event was delivered.
  EXPECT_FALSE(GetUpdatePreference(wxS("LastUpdateCheck")).empty());
}

}  // namespace
