// What the data reporter's and the post helper's tests share: a home and a resources folder
// of their own, the sample analytics service, its request log.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <wx/app.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analytics/datareporter.h"
#include "platform/paths.h"
#include "testsupport/file_util.h"
#include "testsupport/sample_service.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace tavro::testing {

// "Basic " and a 64-character Base64 credential, as the shipped setting has it.
inline const char kCredential[] =
    "Basic dGF2cm8tdGVzdDpzZWNyZXQtMDEyMzQ1Njc4OS1hYmNkZWZnaGlqa2xtbm9wcQ==";
inline const char kReportPath[] = "/api/v1/analytics/driver/";


class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wxAppConsole::GetInstance()->SetAppName(wxS("Tavro Driver Updater"));
    tavro::paths::OverrideResourcesDirectory(resources_);
    std::filesystem::create_directories(home_ + "/Library/Preferences");
  }
  void TearDown() override {
    EXPECT_TRUE(tavro::analytics::WaitForReportPosts(std::chrono::seconds(60)));
    tavro::paths::OverrideResourcesDirectory("");
  }

  // Reporting.settings in the test's resources folder.
  void WriteSettings(const std::string& url, const std::string& credential = kCredential) {
    ASSERT_TRUE(
        WriteFile(resources_ + "/Reporting.settings",
                  "REPORTING_URL=" + url + "\nREPORTING_AUTHORIZATION_HASH=" + credential + "\n"));
  }

  // Starts the sample service with the knobs (over HTTPS with a test certificate unless
  // `tls` is false) and points the settings at it. With `trustCa` curl trusts the test's
  // authority through CURL_CA_BUNDLE.
  void StartService(std::vector<std::string> knobs, bool tls = true, bool trustCa = true) {
    if (tls) {
      ASSERT_TRUE(MakeTestCertificate(tmp_.mkdir("certs"), cert_));
      knobs.insert(knobs.end(), {"--tls", cert_.certFile, cert_.keyFile});
      if (trustCa) caBundle_.emplace("CURL_CA_BUNDLE", cert_.caFile.c_str());
    }
    service_ = std::make_unique<SampleService>(TAVRO_ANALYTICSSERVICE_SCRIPT, knobs, log_);
    ASSERT_TRUE(service_->Start()) << service_->error();
    WriteSettings(service_->Url(kReportPath, tls));
  }

  // The requests the service has logged so far.
  std::vector<nlohmann::json> Requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(ReadFile(log_));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }
  bool WaitForRequests(size_t count) {
    return WaitUntil([&] { return Requests().size() >= count; });
  }

  std::string DataDir() const {
    return home_ + "/Library/Application Support/Tavro Driver Updater";
  }
  // The names in the user data folder that begin with "zuv_tmp_".
  std::vector<std::string> ReportFiles() const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(DataDir().c_str())) {
      while (dirent* e = ::readdir(dir)) {
        if (std::string(e->d_name).rfind("zuv_tmp_", 0) == 0) names.emplace_back(e->d_name);
      }
      ::closedir(dir);
    }
    return names;
  }

  TempDir tmp_;
  std::string home_ = tmp_.mkdir("home");
  std::string resources_ = tmp_.mkdir("resources");
  std::string log_ = tmp_.file("requests.log");
  ScopedEnv homeEnv_{"HOME", home_.c_str()};
  // Every post goes straight to 127.0.0.1, whatever proxy the machine names.
  ScopedEnv noProxy1_{"https_proxy", nullptr}, noProxy2_{"HTTPS_PROXY", nullptr},
      noProxy3_{"http_proxy", nullptr}, noProxy4_{"HTTP_PROXY", nullptr},
      noProxy5_{"all_proxy", nullptr}, noProxy6_{"ALL_PROXY", nullptr},
      noCa_{"CURL_CA_BUNDLE", nullptr};
  TestCertificate cert_;
  std::optional<ScopedEnv> caBundle_;
  std::unique_ptr<SampleService> service_;
};

}  // namespace tavro::testing
