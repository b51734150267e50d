/*
 * Tests the updater's preferences store, which is a key=value text file under
 * HOME/Library/Preferences, and the per-product download record kept in a package folder. Each
 * test points HOME at a fresh folder with a non-ASCII name. It then checks the path helpers,
 * table-driven writes and reads, and defaults when no file exists. It also checks that things
 * planted in a file's place are neither followed nor waited on, that a rewrite replaces the file
 * and keeps its mode, that concurrent writers lose nothing, and that download counters accumulate.
 * Log lines on stdout are compared byte for byte, so changing log text breaks these tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/app.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/preferences.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_base_environment.h"

namespace {

using EnvGuard = tavro::testing::ScopedEnv;
using tavro::foundation::GetPreferencesFilePath;
using tavro::foundation::GetUserConfigDirectory;
using tavro::testing::ReadFile;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

// The preferences file's name inside prefsDir(); the rewrite test also expects it to be the only
// entry in that folder.
const char kPrefsName[] = "com.zuv.TavroPrinterDriverUpdater";
// Printed when no preferences file can be read; tests expect a newline before it and none after.
const char kNoFileLog[] = "Preference file does not exist. Will use default preferences.";

// Each test gets its own temporary HOME, so paths built from home() never reach the real user's
// files.
class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // dataDir() ends in this same app name, so the data-folder checks depend on this call running
    // before any path helper.
    wxAppConsole::GetInstance()->SetAppName(wxS("Tavro Driver Updater"));
    // Most tests write the file directly, so its folder must exist first; the bare-home test
    // deletes it again on purpose.
    std::filesystem::create_directories(prefsDir());
  }
  std::string home() const { return home_; }
  std::string prefsDir() const { return home() + "/Library/Preferences"; }
  std::string prefsFile() const { return prefsDir() + "/" + kPrefsName; }
  std::string dataDir() const {
    return home() + "/Library/Application Support/Tavro Driver Updater";
  }

  // Members initialize in declaration order, so tmp_ exists before home_ is made in it and before
  // homeEnv_ points HOME at home_.
  TempDir tmp_;
  std::string home_ = tmp_.mkdir("h\xc3\xb6me");  // a non-ASCII home folder
  EnvGuard homeEnv_{"HOME", home_.c_str()};
};

TEST_F(PreferencesTest, FoldersAndFilePaths) {
  const wxString data = wxString::FromUTF8(dataDir().c_str());
  EXPECT_EQ(GetSelfUpdateFileSavePath(), data + wxS("/com.zuv.trqxselfupdate"));
  // Checked before GetUserDataDirectory runs, because that later call is the one expected to
  // create the folder.
  EXPECT_FALSE(std::filesystem::exists(dataDir())) << "the self-update path creates nothing";
  EXPECT_EQ(GetPreferencesFilePath(), wxString::FromUTF8(prefsFile().c_str()));
  EXPECT_EQ(GetUserConfigDirectory(), wxString::FromUTF8(prefsDir().c_str()));

  // With the mask cleared, the resulting mode is exactly what the code asks for, so 0755 cannot
  // come from the process mask.
  mode_t old = umask(0);
  EXPECT_EQ(GetUserDataDirectory(), data);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(dataDir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "requested with mode 0777, never writable by others";
}

// Each row: the file before (nullptr: no file), one key to set, and what the file
// holds afterwards.
TEST_F(PreferencesTest, SettingKeysTable) {
  struct Case {
    const char* what;
    const char* before;
    const char* key;
    const char* value;
    const char* after;
  };
  // Keys match by line prefix only. In the prefix row, Notify matches NotifyAll=1, so that whole
  // line becomes Notify=0. A replaced line always ends in LF, while untouched CRLF lines keep
  // their endings.
  const Case cases[] = {
      {"new file", nullptr, "NotifyAll", "1", "NotifyAll=1\n"},
      {"replace in place", "A=1\nNotifyAll=0\nB=2\n", "NotifyAll", "1", "A=1\nNotifyAll=1\nB=2\n"},
      {"append", "A=1\n", "StartAtLogin", "0", "A=1\nStartAtLogin=0\n"},
      {"prefix match replaces the first line", "NotifyAll=1\nAutoDownload=0\n", "Notify", "0",
       "Notify=0\nAutoDownload=0\n"},
      {"leading blanks do not match", "  NotifyAll = 1\n", "NotifyAll", "1",
       "  NotifyAll = 1\nNotifyAll=1\n"},
      {"CRLF lines keep their endings", "A=1\r\nB=2\r\n", "C", "3", "A=1\r\nB=2\r\nC=3\n"},
      {"replaced line ends in LF", "A=1\r\nB=2\r\n", "A", "9", "A=9\nB=2\r\n"},
      {"value with equals sign", "", "PkgBaseLocation", "/a=b", "PkgBaseLocation=/a=b\n"},
      {"empty file", "", "UUID", "0123456789abcdef0123456789abcdef",
       "UUID=0123456789abcdef0123456789abcdef\n"},
      {"lines without equals sign are kept", "NotifyAll\nx\n", "NotifyAll", "1",
       "NotifyAll\nx\nNotifyAll=1\n"},
      {"last line without line end", "A=1", "B", "2", "A=1\nB=2\n"},
      {"byte-order mark dropped",
       "\xEF\xBB\xBF"
       "A=1\n",
       "B", "2", "A=1\nB=2\n"},
      {"non-ASCII value", "Name=Jos\xc3\xa9\n", "PkgBaseLocation", "/D\xc3\xa9p\xc3\xb4t",
       "Name=Jos\xc3\xa9\nPkgBaseLocation=/D\xc3\xa9p\xc3\xb4t\n"},
      {"blanks written as given", "", "K", " v ", "K= v \n"},
  };
  // The file is removed before each row so earlier rows cannot leak into later ones; ASSERT stops
  // the loop if the setup write fails.
  for (const auto& c : cases) {
    std::filesystem::remove(prefsFile());
    if (c.before) {
      ASSERT_TRUE(WriteFile(prefsFile(), c.before));
    }
    SetUpdatePreferences(wxString::FromUTF8(c.key), wxString::FromUTF8(c.value));
    EXPECT_EQ(ReadFile(prefsFile()), c.after) << c.what;
  }
}

// Each row: the file, a key, what GetUpdatePreference answers and what the map
// of GetAllUpdatePreferences holds for it (nullptr: no entry).
TEST_F(PreferencesTest, ReadingKeysTable) {
  struct Case {
    const char* what;
    const char* content;
    const char* key;
    const char* one;
    const char* inMap;
  };
  // The two answers differ. The single lookup trims the blank after the equals sign and stops at
  // the first matching line. The map keeps the blank, so AutoDownload= 1 gives "1" but " 1", and a
  // later duplicate line overwrites an earlier one, so UUID gives "" but "ab".
  const Case cases[] = {
      {"plain", "NotifyAll=1\nAutoDownload=0\n", "AutoDownload", "0", "0"},
      {"blanks before the key are not cut", "  NotifyAll = 1\n", "NotifyAll", "", nullptr},
      {"blanks after the key are cut", "NotifyAll \t= 1\n", "NotifyAll", "1", " 1"},
      {"blank after the equals sign", "AutoDownload= 1\n", "AutoDownload", "1", " 1"},
      {"first line wins for one key, last for the map", "UUID=\nUUID=ab\n", "UUID", "", "ab"},
      {"equals sign in the value", "PkgBaseLocation=/a=b\n", "PkgBaseLocation", "/a=b", "/a=b"},
      {"keys are case-sensitive", "notifyall=1\n", "NotifyAll", "", nullptr},
      {"whole key, not a prefix", "NotifyAllX=1\n", "NotifyAll", "", nullptr},
      {"CRLF", "A=1\r\nB=2\r\n", "B", "2", "2"},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "A=1\n",
       "A", "1", "1"},
      {"no line end at the end", "A=1\nB=2", "B", "2", "2"},
      {"empty value", "StartAtLogin=\n", "StartAtLogin", "", ""},
      {"line without equals sign", "StartAtLogin\n", "StartAtLogin", "", nullptr},
  };
  for (const auto& c : cases) {
    // Each row overwrites the whole file, so no row depends on the one before.
    ASSERT_TRUE(WriteFile(prefsFile(), c.content));
    const wxString key = wxString::FromUTF8(c.key);
    EXPECT_EQ(GetUpdatePreference(key), wxString::FromUTF8(c.one)) << c.what;
    const ZuvStringMap all = GetAllUpdatePreferences();
    auto it = all.find(key);
    // nullptr means the key must be absent, which differs from present with an empty value, as in
    // the StartAtLogin= row.
    if (c.inMap == nullptr) {
      EXPECT_TRUE(it == all.end()) << c.what;
    } else {
      ASSERT_TRUE(it != all.end()) << c.what;
      EXPECT_EQ(it->second, wxString::FromUTF8(c.inMap)) << c.what;
    }
  }
}

TEST_F(PreferencesTest, PrefixSetThenReadBack) {
  ASSERT_TRUE(WriteFile(prefsFile(), "NotifyAll=1\nAutoDownload=0\n"));
  // Because matching is by prefix, this rewrites NotifyAll=1 into Notify=0, so NotifyAll then
  // reads as absent.
  SetUpdatePreferences(wxS("Notify"), wxS("0"));
  EXPECT_EQ(GetUpdatePreference(wxS("Notify")), wxS("0"));
  EXPECT_EQ(GetUpdatePreference(wxS("NotifyAll")), wxS(""));
}

TEST_F(PreferencesTest, DefaultsWithoutAFile) {
  // stdout is captured to check the exact missing-file log line printed by the map reader.
  testing::internal::CaptureStdout();
  const ZuvStringMap prefs = GetAllUpdatePreferences();
  const std::string out = testing::internal::GetCapturedStdout();
  // Without a file the map holds only the built-in default AutoDownload=1.
  ASSERT_EQ(prefs.size(), 1u);
  EXPECT_EQ(prefs.at(wxS("AutoDownload")), wxS("1"));
  EXPECT_EQ(out, std::string("\n") + kNoFileLog);
  EXPECT_EQ(GetUpdatePreference(wxS("AutoDownload")), wxS(""))
      << "the default is not a stored value";
  EXPECT_FALSE(std::filesystem::exists(prefsFile())) << "reading creates nothing";
}

TEST_F(PreferencesTest, EmptyFileGivesEmptyMapQuietly) {
  // An empty file that exists is not the missing-file case: it yields no defaults and prints
  // nothing.
  ASSERT_TRUE(WriteFile(prefsFile(), ""));
  testing::internal::CaptureStdout();
  const ZuvStringMap prefs = GetAllUpdatePreferences();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(prefs.empty());
}

// What may be planted where one of the updater's files belongs, and how to tell afterwards
// that it is still there as it was. `outside` is a plain file elsewhere.
struct Planted {
  const char* what;
  // plant creates the object at path and reports success; intact checks afterwards that the same
  // kind of object is still there.
  std::function<bool(const std::string& path, const std::string& outside)> plant;
  std::function<bool(const std::string& path, const std::string& outside)> intact;
};

// Returns four cases: a FIFO, a link to /dev/zero, a link to the outside file, and a folder.
std::vector<Planted> PlantedThings() {
  namespace fs = std::filesystem;
  // An empty target means the link points at outside, which is only known when the case is
  // planted.
  auto linkTo = [](const std::string& target) {
    return [target](const std::string& path, const std::string& outside) {
      return ::symlink((target.empty() ? outside : target).c_str(), path.c_str()) == 0;
    };
  };
  auto linkIntact = [](const std::string& target) {
    return [target](const std::string& path, const std::string& outside) {
      // A link counts as intact only if it still points at the same target and the outside file
      // still holds the text written before planting, so any write through the link would show.
      return fs::is_symlink(path) &&
             fs::read_symlink(path) == (target.empty() ? outside : target) &&
             ReadFile(outside) == "NotifyAll=1\nDldSize=7\n";
    };
  };
  return {
      {"FIFO",
       [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0600) == 0; },
       [](const std::string& p, const std::string&) { return fs::is_fifo(p); }},
      {"link to /dev/zero", linkTo("/dev/zero"), linkIntact("/dev/zero")},
      {"link to a plain file", linkTo(""), linkIntact("")},
      {"folder", [](const std::string& p, const std::string&) { return fs::create_directory(p); },
       [](const std::string& p, const std::string&) { return fs::is_directory(p); }},
  };
}

// Plants each of PlantedThings() at `path` in turn and runs `exercise` on it: the call must
// not wait on it, and it must stay as it was. `outside` is the plain file links point to.
void WithEachPlantedThing(const std::string& path, const std::string& outside,
                          const std::function<void()>& exercise) {
  // Written once before the loop; every link case compares against this exact text.
  ASSERT_TRUE(WriteFile(outside, "NotifyAll=1\nDldSize=7\n"));
  for (const Planted& c : PlantedThings()) {
    SCOPED_TRACE(c.what);
    // The previous case's object may be a folder, so remove_all clears it before the next plant.
    std::filesystem::remove_all(path);
    ASSERT_TRUE(c.plant(path, outside));
    // Opening a FIFO blocks until the other end opens, so the exercise runs through the watchdog
    // helper, which reports whether it returned without waiting.
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(path, exercise));
    EXPECT_TRUE(c.intact(path, outside));
  }
}

// Something planted in the preferences file's place: the readers answer at once as without
// a file, the setter logs that it could not write, and the planted thing stays as it was.
TEST_F(PreferencesTest, SomethingInTheFilesPlaceCountsAsNoFileAndIsLeftAlone) {
  WithEachPlantedThing(prefsFile(), tmp_.file("outside"), [] {
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetUpdatePreference(wxS("NotifyAll")), wxS(""));
    ZuvStringMap prefs = GetAllUpdatePreferences();
    SetUpdatePreferences(wxS("NotifyAll"), wxS("0"));
    // One capture holds all three calls. Only one missing-file line is expected across both
    // readers, followed by the setter's write error with the key=value it could not store.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("\n") + kNoFileLog +
                  "\nERROR: Failed to open file in SetUpdatePreferences(). Failed to write: "
                  "NotifyAll=0");
    // With something planted in the file's place, the map falls back to the default just as if no
    // file existed.
    EXPECT_EQ(prefs.size(), 1u);
    EXPECT_EQ(prefs[wxS("AutoDownload")], wxS("1"));
  });
}

TEST_F(PreferencesTest, PreferencesFolderIsMadeInABareLinuxHome) {
  // Removing Library entirely checks that the setter creates the whole missing folder chain before
  // writing.
  std::filesystem::remove_all(home() + "/Library");
  SetUpdatePreferences(wxS("NotifyAll"), wxS("1"));
  EXPECT_EQ(ReadFile(prefsFile()), "NotifyAll=1\n");
}

TEST_F(PreferencesTest, RewriteReplacesTheFileAndKeepsItsPermissions) {
  ASSERT_TRUE(WriteFile(prefsFile(), "A=1\n"));
  // A non-default mode such as 0600 shows the replacement copies the old permissions instead of
  // taking new ones.
  chmod(prefsFile().c_str(), 0600);
  struct stat before {};
  ASSERT_EQ(stat(prefsFile().c_str(), &before), 0);
  SetUpdatePreferences(wxS("A"), wxS("2"));
  struct stat after {};
  ASSERT_EQ(stat(prefsFile().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "written to a new file that replaced the old one";
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  // Listing the folder catches any helper file the replace step might leave next to the
  // preferences file.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(prefsDir()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{kPrefsName}) << "no temporary file is left behind";
}

TEST_F(PreferencesTest, EightThreadsLoseNoKey) {
  // Anchor is written before any writer starts, so every read from then on must see it. A reader
  // that ever misses it shows that a writer's rewrite was visible half done.
  SetUpdatePreferences(wxS("Anchor"), wxS("1"));
  const int kThreads = 8;
  const int kRounds = 40;
  std::atomic<bool> done{false};
  std::atomic<int> anchorMissing{0};
  // The reader spins until done, counting each read where Anchor is not 1.
  std::thread reader([&] {
    while (!done) {
      if (GetUpdatePreference(wxS("Anchor")) != wxS("1")) ++anchorMissing;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int r = 0; r < kRounds; ++r)
        SetUpdatePreferences(wxString::Format("Key%d", t), wxString::Format("%d", r));
    });
  }
  for (auto& w : writers) w.join();
  // done is set only after all writers join, so the reader runs across every write.
  done = true;
  reader.join();
  EXPECT_EQ(anchorMissing.load(), 0);
  const ZuvStringMap prefs = GetAllUpdatePreferences();
  // Expected entries are eight KeyN keys plus Anchor, 9 in all. Each KeyN must hold its last
  // round, 39, so no writer's update was lost.
  EXPECT_EQ(prefs.size(), static_cast<size_t>(kThreads + 1));
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(prefs.at(wxString::Format("Key%d", t)), wxString::Format("%d", kRounds - 1)) << t;
}

// Gives the product a package save folder under the temporary HOME; its download record file lives
// in that folder.
class DownloadRecordTest : public PreferencesTest {
 protected:
  void SetUp() override {
    PreferencesTest::SetUp();
    pkgDir_ = home() + "/Downloads/KR5/6.3";
    std::filesystem::create_directories(pkgDir_);
    product_.SetButtonId(6070);
    product_.SetPkgSaveDir(wxString::FromUTF8(pkgDir_.c_str()));
  }
  std::string record() const { return pkgDir_ + "/download.info"; }
  std::string pkgDir_;
  Product product_;
};

TEST_F(DownloadRecordTest, KeysAccumulateAcrossRuns) {
  EXPECT_EQ(GetDownloadPreferenceForProduct(&product_, wxS("DldStartTime")), wxS(""));
  // What the downloader does at the end of each run.
  const struct {
    long start;
    long long seconds;
    int mb;
  } runs[] = {{1456837509, 30, 12}, {1456840000, 15, 8}};
  // Run one stores start 1456837509 and totals 30 s and 12 MB. Run two sees a start already stored
  // and keeps it, and raises the totals to 45 and 20.
  for (const auto& run : runs) {
    if (GetDownloadPreferenceForProduct(&product_, wxS("DldStartTime")).empty())
      SetDownloadPreferenceForProduct(&product_, wxS("DldStartTime"),
                                      wxString::Format("%ld", run.start));
    // time starts at 0, so a key that reads as empty adds from zero on the first run.
    long long time = 0;
    GetDownloadPreferenceForProduct(&product_, wxS("DldTime")).ToLongLong(&time);
    SetDownloadPreferenceForProduct(&product_, wxS("DldTime"),
                                    wxString::Format("%lld", time + run.seconds));
    long size = 0;
    GetDownloadPreferenceForProduct(&product_, wxS("DldSize")).ToLong(&size);
    SetDownloadPreferenceForProduct(&product_, wxS("DldSize"),
                                    wxString::Format("%d", int(size) + run.mb));
  }
  EXPECT_EQ(ReadFile(record()), "DldStartTime=1456837509\nDldTime=45\nDldSize=20\n");
  EXPECT_EQ(GetDownloadPreferenceForProduct(&product_, wxS("DldSize")), wxS("20"));
  EXPECT_FALSE(std::filesystem::exists(prefsFile())) << "the record is not the preferences file";
}

TEST_F(DownloadRecordTest, MissingPackageFolderLogsAndCreatesNothing) {
  // Without the package folder, the setter logs the same message as the preferences setter and
  // must not create the folder.
  std::filesystem::remove_all(home() + "/Downloads");
  testing::internal::CaptureStdout();
  SetDownloadPreferenceForProduct(&product_, wxS("DldStartTime"), wxS("1456837509"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nERROR: Failed to open file in SetUpdatePreferences(). Failed to write: "
            "DldStartTime=1456837509");
  EXPECT_FALSE(std::filesystem::exists(home() + "/Downloads"));
  EXPECT_EQ(GetDownloadPreferenceForProduct(&product_, wxS("DldStartTime")), wxS(""));
}

// Something planted in the download record's place: no value, nothing written, at once.
TEST_F(DownloadRecordTest, SomethingInTheRecordsPlaceCountsAsNoRecordAndIsLeftAlone) {
  // Only the setter's output is captured, and it is checked by substring rather than as the whole
  // log.
  WithEachPlantedThing(record(), tmp_.file("outside"), [this] {
    EXPECT_EQ(GetDownloadPreferenceForProduct(&product_, wxS("DldSize")), wxS(""));
    testing::internal::CaptureStdout();
    SetDownloadPreferenceForProduct(&product_, wxS("DldSize"), wxS("1"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to write: DldSize=1"),
              std::string::npos);
  });
}

TEST_F(DownloadRecordTest, NoProductOrNoFolderAnswersEmpty) {
  Product unplaced;
  // A null product and a product with no save folder must both answer empty and log a write
  // failure.
  for (Product* p : {static_cast<Product*>(nullptr), &unplaced}) {
    EXPECT_EQ(GetDownloadPreferenceForProduct(p, wxS("DldSize")), wxS(""));
    testing::internal::CaptureStdout();
    SetDownloadPreferenceForProduct(p, wxS("DldSize"), wxS("1"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to write: DldSize=1"),
              std::string::npos);
  }
}

}  // namespace

// Registering during static initialization makes gtest run WxBaseEnvironment's SetUp before any
// test, so wx is started before the fixture calls wxAppConsole::GetInstance.
static ::testing::Environment* const g_wx =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);
