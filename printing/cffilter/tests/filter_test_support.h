// Shared fixture of the filter's unit tests: a system root of its own (so that the cache
// folder lives in a temporary folder), standard error captured around a call, and the
// entries of the captured "PPD:" lines.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_dispatch.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/stderr_capture.h"
#include "testsupport/temp_dir.h"

bool FileExists(const std::string& path);  // lstat: links count

// Runs fn with descriptor 2 captured and returns what was written.
template <class Fn>
std::string CaptureStderr(Fn&& fn) {
  tavro::testing::StderrCapture capture;
  fn();
  return capture.Finish();
}

// Every entry of the "PPD:" lines, reassembled: entry name (without "ZU") -> payload.
std::map<std::string, std::string> EntriesOf(const std::string& stderrText);
std::string Wide(const std::wstring& text);  // a wide text as its entry payload

// The name of the user running the tests, as CUPS passes a job's user to the filter.
std::string CurrentUserName();

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::optional<tavro::testing::TempDir> base_;
  std::string root_;
  std::string cache_;    // mapped cache folder
  std::string outside_;  // a folder beside the system root that jobs must never touch
  // The run's services: the real module unless a test puts a double in; names resolve
  // only for "printserver.example", so no test ever asks a name server.
  tavro::cffilter::FilterServices services_;
  std::string user_;  // the job's user passed to the filter

  std::string WriteJob(const std::vector<std::string>& dataLines,
                       const std::string& header = "#CUPS-COMMAND");
  std::string CachePath(const std::string& name) const { return cache_ + "/" + name; }
  void PutCacheFile(const std::string& name, const std::string& content);
  // Runs the filter's main flow with the title and a job file; stderr captured.
  std::string RunFilter(const std::string& title, const std::string& jobFile,
                        int* exitStatus = nullptr);

 private:
  std::optional<tavro::testing::ScopedEnv> rootEnv_;
  int jobCount_ = 0;
};
