// The tracker's files without a display: the switch file, usage files, the application's
// name and version, and hostile links in the data folder's place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analytics/internal.h"
#include "analytics/vorq_switch.h"
#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_base_environment.h"
#include "tracker_clock.h"
#include "usage_root.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavro::testing::ReadFile;
using tavro::testing::WriteFile;
using ZUV::Analytic::InternalTracker;

// Registering at namespace scope makes gtest set up the toolkit's base environment before any test
// runs; the variable exists so that the call happens during static initialisation.
auto* const kToolkit = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

// 2018-09-06 10:11:12 UTC.
constexpr time_t kStart = 1536228672;

// Each test gets its own usage root of temporary folders plus a second folder outside it, and a
// fixed clock and random digit, so the names of the files the tracker writes can be predicted
// exactly.
class TrackerFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads now_ through this at each call, so a test moves the tracker's clock just by
    // adding seconds to now_ between calls.
    tavro::analytics::SetClockForTesting([this] { return now_; });
    // UsageFile below passes the same digit 7, so the names it builds match the ones the tracker
    // writes.
    tavro::analytics::SetRandomDigitForTesting([] { return 7; });
  }
  void TearDown() override {
    // Empty functions are passed so the seams stop reading this fixture's now_, which is destroyed
    // with the fixture.
    tavro::analytics::SetClockForTesting({});
    tavro::analytics::SetRandomDigitForTesting({});
  }

  // An ASSERT inside a void helper returns only from the helper, so a test calling SwitchOn keeps
  // running after a failure here.
  void SwitchOn() { ASSERT_TRUE(paths_.SwitchOn()); }
  // The usage file a write at `when` makes with the digit 7.
  std::string UsageFile(time_t when) const { return paths_.UsageFile(when, 7); }
  // Starts at kStart; tests add seconds to it, e.g. kStart + 60 as the second count's time.
  time_t now_ = kStart;
  tavro::analytics::testing::UsageRoot paths_;
  // These references are declared after paths_, and members are built in declaration order, so
  // paths_ already exists when they are bound.
  const tavro::testing::TempDir& root_ = paths_.root;
  const std::string& vorq_ = paths_.vorq;
  const std::string& data_ = paths_.data;
  const std::string& switch_ = paths_.switchFile;
  // A temporary folder outside the usage root, used for link targets and for a loose copy of the
  // probe program.
  tavro::testing::TempDir outside_{"usage-outside"};
};

// Both a missing switch file and one saying enabled false must leave the tracker off, count
// nothing and create no data folder.
TEST_F(TrackerFilesTest, WithoutASwitchFileNothingIsCountedOrWritten) {
  // The cast gives both list elements the type const char*, which a braced list needs to deduce
  // one element type from nullptr and a string literal.
  for (const char* content : {static_cast<const char*>(nullptr), "{\"enabled\":false}"}) {
    if (content != nullptr) {
      ASSERT_TRUE(WriteFile(switch_, content));
    }
    {
      // The inner scope destroys the tracker before the folder is checked, so a write made during
      // destruction would also be caught.
      InternalTracker tracker;
      EXPECT_FALSE(tracker.enabled());
      tracker.count("Refresh");
      EXPECT_TRUE(tracker.document()->usages.empty());
      tracker.flush();
    }
    // Neither count, flush nor destruction created the data folder.
    EXPECT_FALSE(fs::exists(data_));
  }
}

// Two counts 60 seconds apart, then shutdown, must produce exactly one file with count 2 in a
// folder of mode 0755.
TEST_F(TrackerFilesTest, ANamedCounterIsWrittenAtShutdownIntoAFolderOfMode0755) {
  SwitchOn();
  // A zero umask means the folder's mode is exactly what the tracker asks for; the old mask is put
  // back after the tracker is gone.
  const mode_t oldMask = umask(0);
  {
    InternalTracker tracker;
    ASSERT_TRUE(tracker.enabled());
    EXPECT_EQ(tracker.get_path(), vorq_ + "/wxWidgets");
    tracker.count("Refresh");
    // Sixty seconds is far past the one-second window that drops repeated counts, so the second
    // count raises the total to 2 and this time becomes the session's end.
    now_ += 60;
    tracker.count("Refresh");
    // Shutdown writes the counts and releases the document, which is why document() returns null
    // after it.
    tracker.shutdown();
    EXPECT_EQ(tracker.document(), nullptr);
  }
  umask(oldMask);
  struct stat st;
  // lstat rather than stat, so a link at the data path is not taken for the folder it points to.
  ASSERT_EQ(lstat(data_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The only file is named after the shutdown time and the digit: now_ = 1536228672 + 60 =
  // 1536228732, followed by 7, gives 15362287327.json, so neither count wrote a file of its own.
  ASSERT_EQ(paths_.UsageFiles(), std::vector<std::string>{"15362287327.json"});
  const json doc = json::parse(ReadFile(UsageFile(now_)));
  EXPECT_EQ(doc["revision"], 8);
  ASSERT_EQ(doc["usages"].size(), 1u);
  EXPECT_EQ(doc["usages"][0]["eventName"], "Refresh");
  EXPECT_EQ(doc["usages"][0]["count"], 2);
  EXPECT_EQ(doc["usages"][0]["elementId"], 0);
  EXPECT_EQ(doc["application"]["name"], "updater_analytics_tests");
  // The same version the loose copy of the probe program reports in the bundle test below.
  EXPECT_EQ(doc["application"]["version"], "UNKNOWN");
  // The first file a tracker writes in a run is marked as not the same session.
  EXPECT_EQ(doc["session"]["sameSession"], false);
  // Start and end are the two count times, kStart and kStart + 60, in UTC.
  EXPECT_EQ(doc["session"]["sessionStartTime"], "2018-09-06T10:11:12Z");
  EXPECT_EQ(doc["session"]["sessionEndTime"], "2018-09-06T10:12:12Z");
}

// Flushing writes a file but keeps the counts, so a second flush five seconds later still holds
// count 1 and is marked the same session.
TEST_F(TrackerFilesTest, FlushingAloneKeepsTheCountsAndLaterFilesAreTheSameSession) {
  SwitchOn();
  InternalTracker tracker;
  tracker.count("Refresh");
  tracker.flush();
  now_ += 5;
  tracker.flush();
  // The two files differ only in the time in their names, kStart and kStart + 5, with the same
  // digit.
  const json first = json::parse(ReadFile(UsageFile(kStart)));
  const json second = json::parse(ReadFile(UsageFile(now_)));
  EXPECT_EQ(first["session"]["sameSession"], false);
  EXPECT_EQ(second["session"]["sameSession"], true);
  EXPECT_EQ(second["usages"][0]["count"], 1);
}

// Counts are capped at 2000001 upward; downward, -2000000 is accepted and -2000001 is not.
TEST_F(TrackerFilesTest, CountsStopAtTwoMillionAndOne) {
  SwitchOn();
  InternalTracker tracker;
  tracker.set_count("Big", 2000000);
  // The pointer is kept to watch the same element through later calls, which relies on the element
  // staying at one address.
  const auto* element = tracker.document()->usages.at(0);
  EXPECT_EQ(element->count, 2000000);
  for (int i = 0; i < 3; ++i) {
    // Each count is two seconds after the last so the one-second window drops none of them; three
    // counts on 2000000 still stop at 2000001.
    now_ += 2;
    tracker.count("Big");
  }
  EXPECT_EQ(element->count, 2000001);
  now_ += 2;
  tracker.set_count("Big", 2000001);
  tracker.set_count("Big", -2000001);
  // Setting -2000001 left the count at 2000001.
  EXPECT_EQ(element->count, 2000001);
  tracker.set_count("Big", -2000000);
  EXPECT_EQ(element->count, -2000000);
}

// The probe program runs twice, from its build location and as a loose copy, and only the bundled
// one reports a version.
TEST_F(TrackerFilesTest, ApplicationNameAndVersionComeFromTheBundleOfTheProgram) {
  SwitchOn();
  // The build supplies the probe's path through this macro.
  const std::string bundled = USAGE_PROBE_PATH;
  const std::string loose = outside_.file("usage_probe");
  fs::copy_file(bundled, loose);
  // copy_file does not make the copy runnable here; owner read, write and execute lets the copy be
  // started.
  fs::permissions(loose, fs::perms::owner_all);
  struct Case {
    std::string program;
    const char* version;
  };
  for (const Case& c : {Case{bundled, "4.5.6.789"}, Case{loose, "UNKNOWN"}}) {
    // The data folder is removed each round so exactly one usage file belongs to this run.
    fs::remove_all(data_);
    tavro::process::Options options;
    // The child's system root is this test's temporary root, so its switch file and data folder
    // are the ones checked here.
    options.environment = {"TAVRO_SYSTEM_ROOT=" + root_.path()};
    const auto result = tavro::process::Run({c.program}, options);
    ASSERT_TRUE(result.succeeded()) << c.program << " exit " << result.exitCode();
    // The child has no fixed clock, so its file name is unknown and is found by listing the
    // folder.
    const auto files = paths_.UsageFiles();
    ASSERT_EQ(files.size(), 1u) << c.program;
    const json doc = json::parse(ReadFile(data_ + "/" + files[0]));
    // The name is the program's file name in both cases, bundled or not.
    EXPECT_EQ(doc["application"]["name"], "usage_probe");
    EXPECT_EQ(doc["application"]["version"], c.version) << c.program;
  }
}

// --- links planted where the tracker writes ---

TEST_F(TrackerFilesTest, ADataFolderThatIsALinkGetsNothing) {
  // A link in place of the data folder must receive nothing through any of the tracker's writes.
  SwitchOn();
  const std::string elsewhere = outside_.mkdir("folder");
  // The data folder's path becomes a link to a folder outside the usage root.
  fs::create_directory_symlink(elsewhere, data_);
  {
    InternalTracker tracker;
    tracker.count("Refresh");
    tracker.flush();
    // Turning off writes the counts, and turning on again lets the last count be written at
    // destruction, so three writes meet the link.
    tracker.set_enabled(false);
    tracker.set_enabled(true);
    tracker.count("Refresh");
  }
  // Nothing arrived in the linked folder, and the link itself was left in place.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_symlink(data_));
}

// A link planted under the name of the first usage file is replaced by a regular file; its target
// is not written.
TEST_F(TrackerFilesTest, ALinkAtTheNextUsageFileIsReplacedNotFollowed) {
  SwitchOn();
  ASSERT_EQ(mkdir(data_.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(outside_.file("victim"), "untouched"));
  // The link's name is the file a write at kStart with digit 7 produces.
  fs::create_symlink(outside_.file("victim"), UsageFile(kStart));
  {
    InternalTracker tracker;
    // Destroying the tracker at the end of this scope writes the file.
    tracker.count("Refresh");
  }
  EXPECT_EQ(ReadFile(outside_.file("victim")), "untouched");
  EXPECT_FALSE(fs::is_symlink(UsageFile(kStart)));
  EXPECT_EQ(json::parse(ReadFile(UsageFile(kStart)))["usages"][0]["eventName"], "Refresh");
}

// A switch file that is a link is not read as enabled, is not rewritten by the toggle, and is
// replaced by a regular file when the tracker turns itself on.
TEST_F(TrackerFilesTest, ALinkAtTheSwitchFileIsNeitherReadNorWrittenThrough) {
  ASSERT_TRUE(WriteFile(outside_.file("switch"), "{\"enabled\":true}\n"));
  fs::create_symlink(outside_.file("switch"), switch_);
  {
    InternalTracker tracker;
    // The link's target says enabled, but the tracker stays off.
    EXPECT_FALSE(tracker.enabled());
  }
  EXPECT_FALSE(GetZUVVorqAnalyticsFlag());
  // The toggle reports its failure on standard output, so the output is captured to look for the
  // message.
  testing::internal::CaptureStdout();
  ToggleZUVVorqAnalyticsFlag(false);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Failed to open wxWidgets.conf.json file"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(switch_));
  {
    InternalTracker tracker;
    // set_enabled(true) replaces the link with a new regular file rather than writing through it.
    tracker.set_enabled(true);
  }
  EXPECT_EQ(ReadFile(outside_.file("switch")), "{\"enabled\":true}\n");
  EXPECT_FALSE(fs::is_symlink(switch_));
  // The tracker writes a pretty-printed form with three-space indentation, unlike the one-line
  // form the toggle writes.
  EXPECT_EQ(ReadFile(switch_), "{\n   \"enabled\": true\n}\n");
}

// Names containing a slash, a bare "..", or an empty name are refused and the name stays
// wxWidgets; an accepted name moves the path to that name.
TEST_F(TrackerFilesTest, ANameThatWouldLeaveTheFolderIsRefused) {
  SwitchOn();
  InternalTracker tracker;
  for (const char* name : {"../escape", "a/b", "..", ""}) {
    tracker.set_name(name);
    EXPECT_EQ(tracker.name(), "wxWidgets") << name;
  }
  tracker.set_name("Other");
  EXPECT_EQ(tracker.get_path(), vorq_ + "/Other");
  EXPECT_FALSE(tracker.enabled());  // Other.conf.json does not exist
}

// --- the updater's own switch functions ---

TEST_F(TrackerFilesTest, ToggleAndFlagFunctions) {
  // Each case gives the switch file's content before the toggle, the value toggled to, the content
  // expected after, and the flag expected.
  struct Case {
    const char* name;
    const char* before;  // null: no switch file
    bool on;
    const char* after;  // null: still no switch file
    bool flag;
  };
  const Case cases[] = {
      {"off without a file makes none", nullptr, false, nullptr, false},
      {"on without a file makes one", nullptr, true, "{\"enabled\":true}\n", true},
      {"off replaces every line", "{\n   \"enabled\": true\n}\n", false, "{\"enabled\":false}\n",
       false},
      {"on replaces every line", "// x\n{\"enabled\":false}\n", true, "{\"enabled\":true}\n", true},
  };
  for (const Case& c : cases) {
    // Each case starts with no switch file, then writes the case's starting content if it has one.
    fs::remove(switch_);
    if (c.before != nullptr) {
      ASSERT_TRUE(WriteFile(switch_, c.before));
    }
    ToggleZUVVorqAnalyticsFlag(c.on);
    if (c.after == nullptr) {
      EXPECT_FALSE(fs::exists(switch_)) << c.name;
    } else {
      EXPECT_EQ(ReadFile(switch_), c.after) << c.name;
    }
    // The flag and a freshly constructed tracker must agree, since both read the same switch file.
    EXPECT_EQ(GetZUVVorqAnalyticsFlag(), c.flag) << c.name;
    InternalTracker tracker;
    EXPECT_EQ(tracker.enabled(), c.flag) << c.name;
  }
  struct FlagCase {
    const char* content;
    bool flag;
  };
  // Spaces around the colon still read as on; a key and value outside an object, or a key and
  // value in other letter cases, read as off.
  for (const FlagCase& f :
       {FlagCase{"{\n   \"enabled\" : true\n}\n", true}, FlagCase{"\"enabled\"\ntrue\n", false},
        FlagCase{"{\"Enabled\":TRUE}", false}}) {
    ASSERT_TRUE(WriteFile(switch_, f.content));
    EXPECT_EQ(GetZUVVorqAnalyticsFlag(), f.flag) << f.content;
  }
}

// With the whole folder removed, the toggle does not create it, the flag reads off and nothing
// counts as installed.
TEST_F(TrackerFilesTest, ToggleNeverCreatesTheFolder) {
  fs::remove_all(vorq_);
  ToggleZUVVorqAnalyticsFlag(true);
  EXPECT_FALSE(fs::exists(vorq_));
  EXPECT_FALSE(GetZUVVorqAnalyticsFlag());
  EXPECT_FALSE(CheckIfZuvVorqInstalled());
  // Static because a lambda with no captures converts to the plain function pointer the assert
  // handler needs, and such a lambda can reach only static storage.
  static std::vector<wxString> asserts;
  asserts.clear();
  const auto previous =
      wxSetAssertHandler([](const wxString&, int, const wxString&, const wxString&,
                            const wxString& msg) { asserts.push_back(msg); });
  {
    InternalTracker tracker;
    tracker.set_enabled(true);  // its folder cannot be made: nothing is written
    EXPECT_TRUE(tracker.enabled());
  }
  // The previous handler is restored before the checks, so a failing check cannot leave this one
  // installed.
  wxSetAssertHandler(previous);
  EXPECT_FALSE(fs::exists(vorq_));
  // Exactly one assertion was raised, when the tracker could not create its folder.
  EXPECT_EQ(asserts, std::vector<wxString>{"cannot create the usage data folder"});
}

// Only a regular file named zuvVORQ in the folder counts as installed; a directory of that name
// does not.
TEST_F(TrackerFilesTest, InstalledMeansAFileNamedZuvVorqInTheFolder) {
  EXPECT_FALSE(CheckIfZuvVorqInstalled());
  fs::create_directory(vorq_ + "/zuvVORQ");
  EXPECT_FALSE(CheckIfZuvVorqInstalled());
  fs::remove(vorq_ + "/zuvVORQ");
  ASSERT_TRUE(WriteFile(vorq_ + "/zuvVORQ", ""));
  EXPECT_TRUE(CheckIfZuvVorqInstalled());
  // Once installed, the install folder reported is the folder holding that file.
  EXPECT_EQ(GetZuvVorqInstallDir(), vorq_);
}

}  // namespace
