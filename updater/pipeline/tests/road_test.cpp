// The pipeline's headless road: the driver program plays the main window over the real
// update-service bundle, the sample update and analytics services on 127.0.0.1, curl, the
// hdiutil and installer stand-ins and the privilege double, beneath a temporary system root
// and home: check, list, download, verify, install, receipt, then the self-update; and the
// ways it must fail, on the same bed, with nothing reported as a success.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/md5.h"
#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/sample_service.h"
#include "testsupport/temp_dir.h"
#include "testsupport/updater_bed.h"
#include "testsupport/wait.h"

namespace fs = std::filesystem;

namespace {

// The mounts of the driver's patch below "/Volumes": its fixed name or a run's name for it.
std::vector<std::string> PatchMounts(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root + "/Volumes", ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("Tavro Printer Driver patch", 0) == 0) found.push_back(e.path().string());
  }
  return found;
}

using tavro::testing::ReadFile;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

const std::string kApp = "Tavro Driver Updater.app";
const std::string kDriverPid = "10000986";
const std::string kPluginRel = "/Library/Printers/Tavro/PDEs/ZU731406.plugin";

std::string InfoPlist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleVersion</key><string>" +
         version + "</string></dict></plist>\n";
}

bool Tar(const std::string& archive, const std::string& dir, const std::string& member) {
  return tavro::process::Run({"tar", "-cf", archive, "-C", dir, member}).succeeded();
}

std::string Md5(const std::string& path) { return tavro::md5::OfFile(path).value_or(""); }

std::string Size(const std::string& path) { return std::to_string(fs::file_size(path)); }

// A fresh bed: root, home, the updater bundle copied (its settings pointing at the sample
// analytics service), an installed driver 6.3.0, the catalogue with the driver patch 6.3.1
// and the updater 1.3.0.000, the two services and the analytics service.
class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_->mkdir("root");
    home_ = tmp_->mkdir("home");
    fs::create_directories(home_ + "/Library/Preferences");
    fs::create_directories(root_ + "/Applications");
    fs::create_directories(root_ + "/Volumes");
    ASSERT_TRUE(WriteFile(tmp_->mkdir("root/System/Library/CoreServices") + "/SystemVersion.plist",
                          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                          "<key>ProductName</key><string>Mac OS X</string>"
                          "<key>ProductVersion</key><string>10.13.6</string>"
                          "<key>ProductBuildVersion</key><string>17G65</string></dict></plist>"));
    // The system's package installer, where the updater runs it.
    fs::create_directories(root_ + "/usr/sbin");
    fs::copy_file(std::string(TAVRO_TOOLS_DIR) + "/installer", root_ + "/usr/sbin/installer");

    // The installed driver.
    plugin_ = root_ + kPluginRel;
    fs::create_directories(plugin_ + "/Contents");
    ASSERT_TRUE(WriteFile(plugin_ + "/Contents/Info.plist", InfoPlist("6.3.0")));
    // The tool reports the macOS path; it lies beneath the system root.
    ASSERT_TRUE(WriteFile(tmp_->file("installed.json"),
                          "{\"installedApps\": [], \"installedDrivers\": [{\"name\": \"Tavro Press "
                          "7\", \"plugins\": \"" +
                              kPluginRel + "\", \"models\": \"Tavro Press 7\"}]}\n"));

    // The updater's bundle, with its own analytics settings.
    app_ = tmp_->path() + "/app/" + kApp;
    fs::create_directories(tmp_->path() + "/app");
    fs::copy(TAVRO_UPDATER_APP, app_, fs::copy_options::recursive);
    resources_ = app_ + "/Contents/Resources";

    ASSERT_TRUE(tavro::testing::MakeTestCertificate(tmp_->mkdir("tls"), cert_));
    catalogue_ = tmp_->mkdir("catalogue");
    fs::create_directories(catalogue_ + "/pkgs");
    fs::create_directories(catalogue_ + "/updateinfo");
  }

  // Builds the packages and the catalogue, starts the services. `preinstallStatus` is the
  // exit status of the driver package's preinstall script (run before any file is copied).
  void StartBed(int preinstallStatus = 0) {
    const std::string work = tmp_->mkdir("work");
    // The driver patch: a package folder inside a tar image.
    const std::string pkg = work + "/image/Tavro_Printer_Driver_patch.pkg";
    fs::create_directories(pkg + "/Payload" + kPluginRel + "/Contents");
    fs::create_directories(pkg + "/Payload/Applications/Tavro/zuv_pkg_version");
    fs::create_directories(pkg + "/Scripts");
    ASSERT_TRUE(
        WriteFile(pkg + "/PackageInfo", "identifier=com.zuv.driver.ZU731406\nversion=6.3.1\n"));
    ASSERT_TRUE(
        WriteFile(pkg + "/Payload" + kPluginRel + "/Contents/Info.plist", InfoPlist("6.3.1")));
    ASSERT_TRUE(WriteFile(pkg + "/Payload/Applications/Tavro/zuv_pkg_version/6.3.1", ""));
    ASSERT_TRUE(WriteFile(pkg + "/Scripts/preinstall",
                          "#!/bin/sh\nexit " + std::to_string(preinstallStatus) + "\n"));
    fs::permissions(pkg + "/Scripts/preinstall", fs::perms::owner_all);
    // Enough bytes that a transfer is still running when the service stalls it.
    std::string filler(1 << 20, '\0');
    for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 7919) >> 5);
    ASSERT_TRUE(WriteFile(pkg + "/Payload" + kPluginRel + "/Contents/Resources.bin", filler));
    driverImage_ = catalogue_ + "/pkgs/KR5_Patch.dmg";
    ASSERT_TRUE(Tar(driverImage_, work + "/image", "Tavro_Printer_Driver_patch.pkg"));

    // The new updater: its application with the update tool inside.
    const std::string newApp = work + "/updater/" + kApp + "/Contents/Resources";
    fs::create_directories(newApp);
    ASSERT_TRUE(WriteFile(newApp + "/ZuvUpdateHelper", "#!/bin/sh\nexit 0\n"));
    fs::permissions(newApp + "/ZuvUpdateHelper",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    updaterImage_ = catalogue_ + "/pkgs/TavroDriverUpdater.dmg";
    ASSERT_TRUE(Tar(updaterImage_, work + "/updater", kApp));

    files_ = std::make_unique<tavro::testing::SampleService>(
        TAVRO_UPDATESERVICE_SCRIPT,
        std::vector<std::string>{"--root", catalogue_, "--tls", cert_.certFile, cert_.keyFile},
        tmp_->file("files.log"));
    ASSERT_TRUE(files_->Start()) << files_->error();
    klov_ = std::make_unique<tavro::testing::SampleService>(
        TAVRO_UPDATESERVICE_SCRIPT, std::vector<std::string>{"--root", catalogue_},
        tmp_->file("klov.log"));
    ASSERT_TRUE(klov_->Start()) << klov_->error();
    analytics_ = std::make_unique<tavro::testing::SampleService>(
        TAVRO_ANALYTICSSERVICE_SCRIPT,
        std::vector<std::string>{"--tls", cert_.certFile, cert_.keyFile},
        tmp_->file("analytics.log"));
    ASSERT_TRUE(analytics_->Start()) << analytics_->error();

    const std::string settings = ReadFile(resources_ + "/Reporting.settings");
    std::string hash;
    std::istringstream lines(settings);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("REPORTING_AUTHORIZATION_HASH=", 0) == 0) hash = line;
    ASSERT_TRUE(WriteFile(resources_ + "/Reporting.settings",
                          "REPORTING_URL=" + analytics_->Url("/api/v1/analytics/driver/", true) +
                              "\n" + hash + "\n"));

    const std::string files = files_->Url("", true);
    ASSERT_TRUE(WriteFile(catalogue_ + "/ProductMaster.xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n"
                          "<product id=\"" +
                              kDriverPid +
                              "\" name=\"Tavro Extended Applications\">"
                              "<system_type>client</system_type><os type=\"mac\"/></product>\n"
                              "<product id=\"10000990\" name=\"Tavro Driver Updater\">"
                              "<system_type>self</system_type><os type=\"mac\"><url>" +
                              files + "/pkgs/TavroDriverUpdater.dmg</url><size>" +
                              Size(updaterImage_) + "</size><md5>" + Md5(updaterImage_) +
                              "</md5><version>1.3.0.000</version></os></product>\n</products>\n"));
    WriteUpdateInfo("10000984", "1.0", files + "/ProductMaster.xml", "", "");
    WriteUpdateInfo(kDriverPid, "6.3.1", files + "/pkgs/KR5_Patch.dmg", Md5(driverImage_),
                    Size(driverImage_));

    // What no run may touch: another product's download, the self-update file.
    other_ = home_ + "/Library/Application Support/" + "Tavro Driver Updater" +
             "/Downloads/Other/1.0/other.pkg";
    fs::create_directories(fs::path(other_).parent_path());
    ASSERT_TRUE(WriteFile(other_, "other"));
  }

  void WriteUpdateInfo(const std::string& pid, const std::string& version, const std::string& url,
                       const std::string& md5, const std::string& size) {
    ASSERT_TRUE(WriteFile(catalogue_ + "/updateinfo/" + pid + ".json",
                          "{\"items\": [{\"version\": \"" + version +
                              "\", \"title\": \"T\", \"infoUrl\": \"\", \"action\": \"\", "
                              "\"md5\": \"" +
                              md5 + "\", \"size\": \"" + size +
                              "\", \"params\": \"\", \"urls\": [\"" + url + "\"]}]}\n"));
  }

  struct Outcome {
    int exitCode = -1;
    std::vector<std::string> lines;
    std::string text;
  };

  Outcome Drive(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{PIPELINE_DRIVER, "--resources", resources_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    tavro::process::Options options;
    options.environment = tavro::testing::UpdaterBedEnvironment(
        {home_, root_, TAVRO_TOOLS_DIR, cert_.caFile, klov_->Url(""), tmp_->file("installed.json"),
         tmp_->file("uninstaller.log")});
    options.mergeError = false;
    Outcome out;
    auto r = tavro::process::Run(argv, options);
    out.exitCode = r.exitCode();
    out.text = r.output;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("EVENT ", 0) == 0 || line.rfind("PRODUCT ", 0) == 0 ||
          line.rfind("PRIV", 0) == 0 || line.rfind("DONE ", 0) == 0)
        out.lines.push_back(line);
    }
    return out;
  }

  static bool Has(const Outcome& o, const std::string& prefix) {
    for (const std::string& l : o.lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  static std::vector<std::string> Starting(const Outcome& o, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& l : o.lines)
      if (l.rfind(prefix, 0) == 0) found.push_back(l);
    return found;
  }
  // The long field of every 6054 line, in order.
  static std::vector<long> InstallPercents(const Outcome& o) {
    std::vector<long> out;
    for (const std::string& l : Starting(o, "EVENT 6054 ")) {
      EXPECT_NE(l.find(" int=-1 "), std::string::npos) << l;
      out.push_back(std::atol(l.c_str() + l.find("long=") + 5));
    }
    return out;
  }

  std::string BackupFolder() const {
    return root_ + "/Library/Application Support/ZUV/Tavro Driver Updater/Backup";
  }

  std::unique_ptr<TempDir> tmp_ = std::make_unique<TempDir>("road");
  std::string root_, home_, app_, resources_, catalogue_, plugin_, driverImage_, updaterImage_,
      other_;
  tavro::testing::TestCertificate cert_;
  std::unique_ptr<tavro::testing::SampleService> files_, klov_, analytics_;
};

TEST_F(Road, CheckDownloadInstallThenSelfUpdate) {
  StartBed();
  Outcome o = Drive();
  SCOPED_TRACE(o.text);
  SCOPED_TRACE(ReadFile(tmp_->file("uninstaller.log")));
  // The demo shows the road's lines: it names a file for them.
  if (const char* transcript = std::getenv("TAVRO_ROAD_TRANSCRIPT")) {
    std::string lines;
    for (const std::string& l : o.lines) lines += l + "\n";
    WriteFile(transcript, lines);
  }
  EXPECT_EQ(o.exitCode, 0);

  // Check: updates, the updater's own product listed last.
  EXPECT_TRUE(Has(o, "DONE check 1"));
  const auto products = Starting(o, "PRODUCT ");
  ASSERT_FALSE(products.empty());
  EXPECT_EQ(products.back().rfind("PRODUCT TRQX id=6043 available=1.3.0.000", 0), 0u);
  EXPECT_TRUE(Has(o, "PRODUCT  KR5 "));

  // Download: started, progress, completed 0, thread ended 0 (driver first, then updater).
  std::vector<std::string> kinds;
  for (const std::string& l : o.lines)
    if (l.rfind("EVENT 60", 0) == 0 && l.substr(6, 4) >= "6041" && l.substr(6, 4) <= "6055")
      kinds.push_back(l.substr(6, 4));
  const auto firstEnd = std::find(kinds.begin(), kinds.end(), "6053");
  ASSERT_NE(firstEnd, kinds.end());
  EXPECT_EQ(kinds.front(), "6041");
  EXPECT_NE(std::find(kinds.begin(), firstEnd, "6052"), firstEnd);
  const auto completed = Starting(o, "EVENT 6045 ");
  ASSERT_GE(completed.size(), 1u);
  EXPECT_NE(completed[0].find("STATUS=0"), std::string::npos);
  EXPECT_NE(Starting(o, "EVENT 6053 ")[0].find(" int=0 "), std::string::npos);

  // Install: started, the progress of the driver-patch path, completed 0, thread ended 0.
  EXPECT_TRUE(Has(o, "EVENT 6042 "));
  EXPECT_EQ(InstallPercents(o),
            (std::vector<long>{-1, 0, 5, 10, 15, 25, 25, 30, 40, 50, 80, 90, 100}));
  ASSERT_EQ(Starting(o, "EVENT 6046 ").size(), 1u);
  EXPECT_NE(Starting(o, "EVENT 6046 ")[0].find("STATUS=0"), std::string::npos);
  ASSERT_EQ(Starting(o, "EVENT 6055 ").size(), 1u);
  EXPECT_NE(Starting(o, "EVENT 6055 ")[0].find(" long=0 "), std::string::npos);

  // What the install left: a backup with its status file, the receipt, the new driver, the
  // analytics report; no patch folder note, nothing mounted. The backup's folder is given to
  // root (only a backup nobody but root could have written is ever restored), which the
  // privilege double can do only for a test run as root: otherwise no backup is kept, and the
  // patch is installed all the same.
  if (::geteuid() == 0) {
    EXPECT_TRUE(fs::exists(BackupFolder() + "/RESULT_PDEs")) << "backup status file";
    EXPECT_TRUE(fs::exists(BackupFolder() + "/PDEs/ZU731406.plugin/Contents/Info.plist"));
  } else {
    EXPECT_FALSE(fs::exists(BackupFolder() + "/RESULT_PDEs")) << "backup status file";
  }
  EXPECT_TRUE(fs::exists(root_ + "/private/var/db/receipts/com.zuv.driver.ZU731406.plist"));
  EXPECT_NE(ReadFile(plugin_ + "/Contents/Info.plist").find("6.3.1"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ + "/Applications/.dpatch.log"));
  EXPECT_EQ(PatchMounts(root_), std::vector<std::string>{});
  tavro::testing::WaitUntil(
      [&] {
        return ReadFile(tmp_->file("analytics.log")).find("/api/v1/analytics/driver/") !=
               std::string::npos;
      },
      tavro::testing::kSignBound);
  EXPECT_NE(ReadFile(tmp_->file("analytics.log")).find("/api/v1/analytics/driver/"),
            std::string::npos)
      << "the analytics service saw: " << ReadFile(tmp_->file("analytics.log"));

  // Self-update: the update tool with its vector, then the quit request.
  bool toolSeen = false;
  for (const std::string& l : Starting(o, "PRIV\t")) {
    if (l.find("/ZuvUpdateHelper\t-update\t") == std::string::npos) continue;
    toolSeen = true;
    const std::string tail = l.substr(l.find("\t-update\t") + 9);
    const std::string pidAndRest = tail.substr(tail.find('\t') + 1);
    EXPECT_EQ(pidAndRest, root_ + "/Volumes/zuv_WZMPackage/" + kApp + "\t" + root_ +
                              "/Applications/" + kApp + "\t1.2.0.003");
  }
  EXPECT_TRUE(toolSeen);
  EXPECT_TRUE(Has(o, "EVENT 6010 menu"));
  EXPECT_TRUE(Has(o, "DONE selfupdate true quit"));
  EXPECT_EQ(ReadFile(other_), "other");
}

// The ways the road must fail. Each row is a bed of its own (and a test of its own, so that
// the slow rows run side by side); none may report success, and the installed driver, other
// downloads and the self-update file stay as they were, with nothing left mounted.
enum class Setup { None, Fault, ScriptFails, BundleFails };
struct FailureCase {
  const char* name;
  Setup setup;
  std::string fault;  // faults.json content for the driver patch
  std::vector<std::string> args;
  std::vector<std::string> expect;  // lines that must appear
  bool packageDeleted;              // the downloaded patch is gone afterwards
  bool driverInstalled = false;     // the failure comes after a good driver install
};

std::vector<FailureCase> FailureCases() {
  const std::string patch = "/pkgs/KR5_Patch.dmg";
  return {
      {"stall",
       Setup::Fault,
       "{\"" + patch + "\": {\"stallAfter\": 200000, \"stallMs\": 120000}}",
       {},
       {"DONE download -3"},
       false},
      {"404",
       Setup::Fault,
       "{\"" + patch + "\": {\"status\": 404}}",
       {},
       {"DONE download 22"},
       true},
      {"dropped body",
       Setup::Fault,
       "{\"" + patch + "\": {\"dropAfter\": 1000}}",
       {},
       {"DONE download 18"},
       true},
      {"size mismatch",
       Setup::Fault,
       "{\"" + patch + "\": {\"wrongSize\": true}}",
       {},
       {"DONE download -5"},
       true},
      {"MD5 mismatch",
       Setup::Fault,
       "{\"" + patch + "\": {\"wrongChecksum\": true}}",
       {},
       {"DONE download -5"},
       true},
      {"image swapped before install",
       Setup::None,
       "",
       {"--swap-image", "@swap"},
       {"DONE download 0", "DONE install -1"},
       false},
      {"installer script fails", Setup::ScriptFails, "", {}, {"DONE install -1"}, false},
      {"install rights refused",
       Setup::None,
       "",
       {"--deny-install"},
       {"DONE rights refused"},
       false},
      {"self-update rights refused",
       Setup::None,
       "",
       {"--deny-selfupdate"},
       {"DONE install 0", "DONE selfupdate true noquit"},
       false,
       true},
      {"bundle fails", Setup::BundleFails, "", {}, {"DONE check -1"}, false},
  };
}

class RoadFailure : public Road, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RoadFailure, EndsWithoutSuccessAndLeavesEverythingAsItWas) {
  const FailureCase& c = GetParam();
  StartBed(c.setup == Setup::ScriptFails ? 1 : 0);
  if (c.setup == Setup::Fault) {
    ASSERT_TRUE(WriteFile(catalogue_ + "/faults.json", c.fault));
  }
  if (c.setup == Setup::BundleFails) {
    ASSERT_TRUE(WriteFile(catalogue_ + "/updateinfo/10000984.json", "{\"status\": -7}"));
  }
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (a == "@swap") {
      a = tmp_->file("swapped.dmg");
      ASSERT_TRUE(WriteFile(a, "not the package"));
    }
  }
  const std::string infoBefore = ReadFile(plugin_ + "/Contents/Info.plist");

  Outcome o = Drive(args);
  SCOPED_TRACE(o.text);
  EXPECT_NE(o.exitCode, 0) << "reported as a success";
  for (const std::string& e : c.expect) EXPECT_TRUE(Has(o, e)) << e;
  if (!c.driverInstalled) {
    for (const std::string& l : Starting(o, "EVENT 6046 ")) {
      EXPECT_EQ(l.find("STATUS=0"), std::string::npos) << l;
    }
  }
  EXPECT_FALSE(Has(o, "DONE selfupdate true quit"));
  if (!c.driverInstalled) {
    EXPECT_EQ(ReadFile(plugin_ + "/Contents/Info.plist"), infoBefore) << "driver changed";
  }
  EXPECT_EQ(ReadFile(other_), "other");
  EXPECT_FALSE(fs::exists(home_ + "/Library/Application Support/Tavro Driver Updater/"
                                  "com.zuv.trqxselfupdate"));
  // Nothing mounted.
  EXPECT_EQ(PatchMounts(root_), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(root_ + "/Volumes/zuv_WZMPackage/" + kApp));
  EXPECT_FALSE(fs::exists(root_ + "/Applications/.dpatch.log"));
  EXPECT_TRUE(tavro::testing::CurlsMentioning(tmp_->path()).empty()) << "a curl is left running";
  if (c.packageDeleted) {
    for (const auto& e : fs::recursive_directory_iterator(
             home_ + "/Library/Application Support/Tavro Driver Updater/Downloads"))
      EXPECT_NE(e.path().filename(), "KR5_Patch.dmg") << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RoadFailure, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
